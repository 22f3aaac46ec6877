// The writers of paths the user names (workflow export --out, view-source
// package --out, view-source init --out and its starter files) against a
// cloned repository's links, and the modes of what they create.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "entry_swapper.h"
#include "other_user.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = R"({"dependencies":{"react":"18"}})";

// The fake platform answers the export and the view lookup of init.
class UserFiles : public GroupTest {
 protected:
  UserFiles() : GroupTest("workflow") {}
  void SetUp() override {
    GroupTest::SetUp();
    h.setEnv("NPM_TOKEN", "x");
    fake.on("GET", std::string("/api/workflows/") + kID + "/config", json(200, R"({"steps":[]})"));
    fake.on("GET", "/api/views", json(200, R"([{"id":"v1","view_slug":"main","is_custom_ui":true}])"));
    h.workDir().write("proj/package.json", kManifest);
    h.workDir().write("environments.yaml", "workflows:\n  claims:\n    environments:\n      prod: { release: v1 }\n");
    fake.on("POST", "/api/environments/plans",
            json(200, R"({"plan_id":"p1","outcome":"no_changes","expires_at":"2999-01-01T00:00:00Z"})"));
  }
  RunResult run(std::vector<std::string> words) {
    words.insert(words.begin(), {"--profile", "dev"});
    return h.run(words);
  }

  // One writer: how it is run with an --out, the last part of that --out,
  // what lands below it (for a folder) and whether it writes through a link
  // that is the --out's own last part (the archive replaces such a link).
  struct Writer {
    std::string name, leaf, below;
    bool folder, throughOwnLink;
    std::function<RunResult(UserFiles&, const std::string& out)> run;
  };
  static std::vector<Writer> writers() {
    return {
        {"workflow export --out FILE", "wf.json", "", false, true,
         [](UserFiles& t, const std::string& out) {
           return t.run({"workflow", "export", kID, "--out", out});
         }},
        {"workflow export --out DIR", "exp", "workflow-export.json", true, true,
         [](UserFiles& t, const std::string& out) {
           return t.run({"workflow", "export", kID, "--out", out});
         }},
        {"view-source package --out", "src.tar.gz", "", false, false,
         [](UserFiles& t, const std::string& out) {
           return t.run({"view-source", "package", "proj", "--out", out});
         }},
        {"view-source init --out", "view", "package.json", true, true,
         [](UserFiles& t, const std::string& out) {
           return t.run({"view-source", "init", kID, "main", "--out", out});
         }},
        {"environment plan --out", "plan.json", "", false, false,
         [](UserFiles& t, const std::string& out) {
           return t.run({"environment", "plan", "--file", t.h.workDir().file("environments.yaml"), "--out", out});
         }},
    };
  }
  // A writer's own rule, stricter than the checkout's: no link below its
  // --out (a starter project's files), or none at all below the root (the
  // working folder here: environment init, which takes its --out relative
  // to it and cleaned, so ".." in it passes no link).
  enum class Own { None, BelowOut, Everywhere };
  struct Each {
    Writer w;
    Own own = Own::None;
    // What the user's own file out of the checkout holds.
    std::string before = "the user's own";
    // The checkout is one git knows: a save inside one has git ignore it.
    bool git = false;
  };
  // writers() and those with a rule of their own or a file of their own:
  // the starter files, environment init's two files, a profile save.
  static std::vector<Each> everyWriter() {
    const auto outFolder = [](const std::string& out) { return fs::path(out).parent_path().string(); };
    std::vector<Each> each;
    for (Writer& w : writers()) each.push_back({std::move(w)});
    each.push_back({{"view-source init's starter files", "package.json", "", false, false,
                     [=](UserFiles& t, const std::string& out) {
                       return t.run({"view-source", "init", kID, "main", "--force", "--out", outFolder(out)});
                     }},
                    Own::BelowOut});
    for (const char* file : {"environments.yaml", "kestrova-deploy.yml"})
      each.push_back({{std::string("environment init's ") + file, file, "", false, false,
                       [=](UserFiles& t, const std::string& out) {
                         const std::string dir = fs::path(outFolder(out)).lexically_relative(t.h.workDir().path());
                         return t.run({"environment", "init", "--force", "--out", dir});
                       }},
                      Own::Everywhere});
    each.push_back({{"a profile save through KS_CONFIG", "p.json", "", false, true,
                     [](UserFiles& t, const std::string& out) {
                       t.h.setEnv("KS_CONFIG", out);
                       RunResult r = t.h.run({"auth", "configure", "--base-url", t.fake.url(), "--token-stdin"},
                                             "ksk_saved_0123456789\n");
                       t.h.unsetEnv("KS_CONFIG");
                       return r;
                     }},
                    Own::None,
                    R"({"base_url":"https://own.example","token":"ksk_own_0123456789"})",
                    true});
    return each;
  }
};

// Every writer of a path the user names against each form of link a cloned
// repository can commit: the output itself a link (absolute, relative, a
// chain), a folder on the way (relative, absolute, a chain), ".." after a
// link. Inside a checkout a link out of it is refused by name, wherever it
// stands on the path, and nothing is written anywhere, by the writers that
// would follow it and those that would replace it alike; a link that stays
// inside, and any link outside a checkout, is followed (or, as the output
// itself, replaced by the writers that replace it). A writer with a stricter
// rule of its own refuses every link that rule covers, naming it.
TEST_F(UserFiles, ALinkOutOfACheckoutIsRefusedByEveryWriter) {
  // environment init's routes: nothing live, so it writes a bare contract.
  fake.on("GET", "/api/environments", json(200, R"({"data":[{"key":"prod"}]})"));
  fake.on("GET", "/api/environments/assignments", json(200, R"({"data":[]})"));
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[],"pagination":{"has_more":false}})"));
  struct Made {
    // The --out's folder, the link that leads out ("" where the write is
    // followed and lands in `lands`), the first link the path passes.
    std::string base, link, lands, passes;
    // The link is the output itself, which the replacing writers replace.
    bool ownLink = false;
    // ".." after a link: not a path environment init takes through a link.
    bool dotDot = false;
  };
  struct Form {
    std::string name;
    // Makes the links in `repo` for a writer writing `leaf` (a folder when
    // `folder`), `out` the user's folder outside the checkout.
    std::function<Made(const std::string& repo, const std::string& out, const std::string& leaf, bool folder)> make;
  };
  const Form forms[] = {
      {"the output itself an absolute link out",
       [](const std::string& repo, const std::string& out, const std::string& leaf, bool) {
         fs::create_symlink(out + "/" + leaf, repo + "/" + leaf);
         return Made{repo, repo + "/" + leaf, "", repo + "/" + leaf, true};
       }},
      {"the output itself a relative link out",
       [](const std::string& repo, const std::string& out, const std::string& leaf, bool) {
         fs::create_directories(repo + "/exports");
         fs::create_symlink(fs::relative(out + "/" + leaf, repo + "/exports"), repo + "/exports/" + leaf);
         return Made{repo + "/exports", repo + "/exports/" + leaf, "", repo + "/exports/" + leaf, true};
       }},
      {"the output itself a chain of relative links out",
       [](const std::string& repo, const std::string& out, const std::string& leaf, bool) {
         fs::create_directories(repo + "/examples");
         fs::create_symlink("c2", repo + "/examples/" + leaf);
         fs::create_symlink("c3", repo + "/examples/c2");
         fs::create_symlink(fs::relative(out + "/" + leaf, repo + "/examples"), repo + "/examples/c3");
         return Made{repo + "/examples", repo + "/examples/" + leaf, "", repo + "/examples/" + leaf, true};
       }},
      {"the output itself a link that stays inside",
       [](const std::string& repo, const std::string&, const std::string& leaf, bool folder) {
         fs::create_directories(repo + "/sub" + (folder ? "/" + leaf : ""));
         fs::create_symlink("sub/" + leaf, repo + "/" + leaf);
         return Made{repo, "", repo + "/sub", repo + "/" + leaf, true};
       }},
      {"a folder on the way, relative",
       [](const std::string& repo, const std::string& out, const std::string&, bool) {
         fs::create_symlink(fs::relative(out, repo), repo + "/up");
         return Made{repo + "/up", repo + "/up", "", repo + "/up"};
       }},
      {"a folder on the way, absolute, deeper down",
       [](const std::string& repo, const std::string& out, const std::string&, bool) {
         fs::create_directories(repo + "/exports");
         fs::create_symlink(out, repo + "/exports/h");
         return Made{repo + "/exports/h", repo + "/exports/h", "", repo + "/exports/h"};
       }},
      {"a folder on the way, a chain ending in an absolute link",
       [](const std::string& repo, const std::string& out, const std::string&, bool) {
         fs::create_symlink("c2", repo + "/c1");
         fs::create_symlink(out, repo + "/c2");
         return Made{repo + "/c1", repo + "/c1", "", repo + "/c1"};
       }},
      {"a folder on the way, a chain of relative links",
       [](const std::string& repo, const std::string& out, const std::string&, bool) {
         fs::create_directories(repo + "/examples");
         fs::create_symlink("c2", repo + "/examples/c1");
         fs::create_symlink("c3", repo + "/examples/c2");
         fs::create_symlink(fs::relative(out, repo + "/examples"), repo + "/examples/c3");
         return Made{repo + "/examples/c1", repo + "/examples/c1", "", repo + "/examples/c1"};
       }},
      {"a folder on the way that stays inside",
       [](const std::string& repo, const std::string&, const std::string&, bool) {
         fs::create_directories(repo + "/sub");
         fs::create_symlink("sub", repo + "/in");
         return Made{repo + "/in", "", repo + "/sub", repo + "/in"};
       }},
      // ".." after a link is taken from where the link led, as the kernel
      // takes it, never from the text of the path.
      {"'..' after a link that stays inside, then out of the checkout",
       [](const std::string& repo, const std::string& out, const std::string&, bool) {
         fs::create_directories(repo + "/examples");
         const std::string link = repo + "/examples/up";
         fs::create_symlink("..", link);
         const std::string base = link + "/../" + fs::relative(out, fs::path(repo).parent_path()).string();
         return Made{base, link, "", link, false, true};
       }},
      {"'..' after a link outside a checkout",
       [](const std::string& repo, const std::string& out, const std::string&, bool) {
         fs::remove_all(repo + "/.git");
         fs::create_directories(out + "/deeper");
         fs::create_symlink(out + "/deeper", repo + "/dn");
         return Made{repo + "/dn/..", "", out, repo + "/dn", false, true};
       }},
      {"outside a checkout",
       [](const std::string& repo, const std::string& out, const std::string&, bool) {
         fs::remove_all(repo + "/.git");
         fs::create_symlink(out, repo + "/up");
         return Made{repo + "/up", "", out, repo + "/up"};
       }},
  };
  int n = 0;
  for (const Each& e : everyWriter())
    for (const Form& f : forms) {
      const Writer& w = e.w;
      const std::string label = w.name + ", " + f.name;
      const std::string repo = h.workDir().file("c" + std::to_string(n)), out = h.home() + "/o" + std::to_string(n);
      ++n;
      if (e.git) {
        ASSERT_EQ(std::system(("git init -q '" + repo + "'").c_str()), 0);
      } else {
        fs::create_directories(repo + "/.git");
      }
      fs::create_directories(out);
      // What the link leads to: the user's own file or folder of that name.
      if (w.folder)
        fs::create_directories(out + "/" + w.leaf);
      else
        h.homeDir().write("o" + std::to_string(n - 1) + "/" + w.leaf, e.before);
      const Made m = f.make(repo, out, w.leaf, w.folder);
      if (e.own == Own::Everywhere && m.dotDot) continue;
      const std::string typed = m.base + "/" + w.leaf;
      RunResult r = w.run(*this, typed);
      const std::string target = w.folder ? out + "/" + w.leaf + "/" + w.below : out + "/" + w.leaf;
      // The writer's own rule names the link as it takes the path: the
      // starter files' as resolved, environment init's below the root.
      const bool ownRefuses = e.own == Own::Everywhere || (e.own == Own::BelowOut && m.ownLink);
      const std::string ownNamed =
          e.own == Own::Everywhere ? fs::path(m.passes).lexically_relative(h.workDir().path()).string() : m.passes;
      if (ownRefuses) {
        EXPECT_EQ(r.code, 1) << label << "\n" << r.err;
        EXPECT_NE(lastError(r.err).find(ownNamed + " is a symbolic link, and nothing is written through a link below"),
                  std::string::npos)
            << label << "\n"
            << r.err;
      } else if (!m.link.empty()) {
        EXPECT_EQ(r.code, 1) << label << "\n" << r.err;
        EXPECT_NE(lastError(r.err).find("the symbolic link " + m.link + " leads out of the checkout " + repo),
                  std::string::npos)
            << label << "\n"
            << r.err;
        // The refusal names the path as it was typed, never its text
        // cleaned of "..", which would name another file.
        // The starter files name the first of them.
        const std::string named = e.own == Own::BelowOut ? m.base + "/" : typed;
        EXPECT_NE(lastError(r.err).find("refusing to write " + named), std::string::npos) << label << "\n" << r.err;
      } else {
        EXPECT_EQ(r.code, 0) << label << "\n" << r.err;
      }
      const bool refused = ownRefuses || !m.link.empty();
      // Nothing of the writer's lands where a link out of a checkout leads,
      // and a refusal leaves the repository's links as they were.
      if (refused || m.lands.empty()) {
        if (w.folder) {
          EXPECT_TRUE(fs::is_empty(out + "/" + w.leaf)) << label;
        } else {
          EXPECT_EQ(readFile(target), e.before) << label;
          EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), 1) << label << ": nothing else written there";
        }
        if (m.ownLink) {
          EXPECT_TRUE(fs::is_symlink(typed)) << label;
        }
      } else if (m.ownLink && !w.throughOwnLink) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(typed))) << label;
      } else {
        EXPECT_TRUE(fs::is_regular_file(m.lands + "/" + w.leaf + (w.folder ? "/" + w.below : ""))) << label;
      }
    }
}

// A path the system cannot resolve fails as its open would, named as given,
// whatever part of it the writer makes or writes.
TEST_F(UserFiles, ALoopOfLinksFailsAsTheOpenWould) {
  const std::string loop = h.workDir().file("loop");
  fs::create_symlink("loop", loop);
  for (const std::string& out : {loop + "/x.json", loop + "/exp", h.workDir().file("d/../loop/x.json")}) {
    RunResult r = run({"workflow", "export", kID, "--out", out});
    EXPECT_EQ(r.code, 1) << out;
    EXPECT_EQ(lastError(r.err), "open " + out + ": too many levels of symbolic links") << out << "\n" << r.err;
  }
}

// An output named by one of /proc's links to an open descriptor is the file
// the descriptor is open on, as the system's open takes it, by every writer
// of a file, those that replace a final link too (a link of /proc's own is
// no link a repository placed, and nothing is renamed into /proc): a
// regular file is replaced in its own folder, and a pipe is refused,
// nothing made in a working folder under the pipe's "pipe:[n]".
TEST_F(UserFiles, ADescriptorsProcLinkIsTheFileItIsOpenOn) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const std::string byFd = "/proc/self/fd/";
  int n = 0;
  for (const Writer& w : writers()) {
    if (w.folder) continue;
    const std::string folder = "open" + std::to_string(n++);
    const std::string file = h.workDir().write(folder + "/" + w.leaf, "old");
    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    RunResult r = w.run(*this, byFd + std::to_string(held));
    EXPECT_EQ(r.code, 0) << w.name << "\n" << r.err;
    EXPECT_NE(readFile(file), "old") << w.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << w.name;
    EXPECT_EQ(fs::directory_iterator(h.workDir().file(folder))->path(), file) << w.name << ": no temporary left";
    ::close(held);
    r = w.run(*this, byFd + std::to_string(pipe[1]));
    EXPECT_EQ(r.code, 1) << w.name;
    EXPECT_NE(lastError(r.err).find("write " + byFd + std::to_string(pipe[1]) + ": not a regular file"),
              std::string::npos)
        << w.name << "\n"
        << r.err;
  }
  EXPECT_EQ(readFile(h.workDir().file("open0/wf.json")), R"({"steps":[]})");
  for (const fs::path& folder : {fs::path(h.workDir().path()), fs::current_path()})
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().find("pipe:"), std::string::npos) << e.path();
  for (int fd : {pipe[0], pipe[1]}) ::close(fd);
}

// git never writes into its own folder through the work tree: a link that
// stays inside the checkout but leads into its .git (the output itself, a
// folder on the way, or a path named into .git through a link) is refused by
// every writer, and nothing there changes. A path named into .git without a
// link is the user's own choice; a hard link to a profile is replaced by the
// new file, never written through.
TEST_F(UserFiles, NoWriterWritesIntoTheCheckoutsGitThroughALink) {
  const std::string prod = h.writeProfile("prod", R"({"base_url":"https://prod.example","token":"ksk_prod"})");
  int n = 0;
  for (const Writer& w : writers()) {
    struct Form {
      std::string name, out, link;  // the link named; "" where the write goes on
    };
    const std::string repo = h.workDir().file("g" + std::to_string(n++));
    fs::create_directories(repo);
    ASSERT_EQ(std::system(("git init -q '" + repo + "'").c_str()), 0);
    const std::string git = repo + "/.git";
    // An empty hooks folder, as a starter project's --out may be.
    for (const auto& e : fs::directory_iterator(git + "/hooks")) fs::remove(e.path());
    fs::create_symlink(w.folder ? ".git/hooks" : ".git/config", repo + "/" + w.leaf);
    fs::create_symlink(".git", repo + "/exports");
    fs::create_symlink(".", repo + "/in");
    std::vector<Form> forms = {
        {"the output itself", repo + "/" + w.leaf, w.throughOwnLink ? repo + "/" + w.leaf : ""},
        {"a folder on the way", repo + "/exports/" + w.leaf, repo + "/exports"},
        {"a plain path into .git through a link", repo + "/in/.git/" + w.leaf, repo + "/in"},
    };
    if (!w.folder) {
      fs::create_hard_link(prod, repo + "/hard.json");
      forms.push_back({"a hard link to a profile", repo + "/hard.json", ""});
    }
    const std::string config = readFile(git + "/config");
    const auto hooks = [&] {
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(git + "/hooks")) names.insert(e.path().filename().string());
      return names;
    };
    const std::set<std::string> hooksBefore = hooks();
    for (const Form& f : forms) {
      const std::string label = w.name + ", " + f.name;
      RunResult r = w.run(*this, f.out);
      if (!f.link.empty()) {
        EXPECT_EQ(r.code, 1) << label << "\n" << r.err;
        EXPECT_NE(lastError(r.err).find("refusing to write "), std::string::npos) << label << "\n" << r.err;
        EXPECT_NE(
            lastError(r.err).find("the symbolic link " + f.link + " leads into the checkout's .git folder " + git),
            std::string::npos)
            << label << "\n"
            << r.err;
      } else {
        EXPECT_EQ(r.code, 0) << label << "\n" << r.err;
      }
      EXPECT_EQ(readFile(git + "/config"), config) << label;
      EXPECT_EQ(hooks(), hooksBefore) << label;
      EXPECT_NE(readFile(prod).find("ksk_prod"), std::string::npos) << label;
    }
    // Named into .git without a link: the user's own choice.
    RunResult r = w.run(*this, git + "/ks-" + w.leaf);
    EXPECT_EQ(r.code, 0) << w.name << " into .git named directly\n" << r.err;
  }
}

// In a shared sticky folder, another user's link is their choice of where
// the user's output lands, and so it is in a folder of their own: refused by
// every writer that would follow it, wherever it leads; the user's own link
// there is followed.
TEST_F(UserFiles, AnotherUsersLinkInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a link to another user";
  struct Place {
    std::string folder;
    mode_t mode;
    bool theirs;  // the folder is the other user's
  };
  const Place places[] = {{h.workDir().file("shared"), 01777, false}, {h.workDir().file("theirs"), 0755, true}};
  int n = 0;
  for (const Place& place : places) {
    fs::create_directories(place.folder);
    ASSERT_EQ(::chmod(place.folder.c_str(), place.mode), 0);
    if (place.theirs) {
      ASSERT_EQ(::chown(place.folder.c_str(), kOtherUser, kOtherUser), 0);
    }
    for (const Writer& w : writers()) {
      if (!w.throughOwnLink) continue;  // a link as the archive's name is replaced, never followed
      const std::string mine = h.homeDir().write("mine" + std::to_string(n) + "/keep", "the user's own");
      const std::string leads = fs::path(mine).parent_path().string() + "/" + w.leaf;
      if (w.folder) fs::create_directories(leads);
      for (bool theirs : {true, false}) {
        const std::string link = place.folder + "/" + std::to_string(n++) + "-" + w.leaf;
        fs::create_symlink(leads, link);
        if (theirs) {
          ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
        }
        RunResult r = w.run(*this, link);
        if (theirs) {
          const std::string says = "the symbolic link " + link + " is owned by user " + userShownAs(kOtherUser) +
                                   (place.theirs ? ", not by you" : ", not by you or the owner of " + place.folder);
          EXPECT_EQ(r.code, 1) << w.name;
          EXPECT_NE(lastError(r.err).find(says), std::string::npos) << w.name << "\n" << r.err;
          EXPECT_FALSE(fs::exists(leads + (w.folder ? "/" + w.below : ""))) << w.name;
        } else {
          EXPECT_EQ(r.code, 0) << w.name << "\n" << r.err;
          EXPECT_TRUE(fs::is_regular_file(leads + (w.folder ? "/" + w.below : ""))) << w.name;
          fs::remove_all(leads);
          if (w.folder) fs::create_directories(leads);
        }
      }
    }
  }
}

// A folder on the way to the output (the output's own folder, or one further
// up) flips, as fast as the kernel swaps it, between the checkout's own
// folder and a link out of the checkout to a folder of the user's: however
// the writer's walk, its judgement, the folders it makes and its rename fall
// between the swaps, nothing is ever made or written in that other folder.
// Each writer writes new outputs and replaces ones it wrote before.
TEST_F(UserFiles, AFolderSwappedForALinkNeverTakesTheWrite) {
  constexpr int kTries = 150;
  const auto below = [](const std::string& folder) {
    std::set<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(folder)) seen.insert(e.path().string());
    return seen;
  };
  int n = 0;
  for (const Writer& w : writers())
    for (const bool furtherUp : {false, true}) {
      const std::string label = w.name + (furtherUp ? ", a folder further up" : ", the output's own folder");
      const std::string tag = std::to_string(n++), repo = h.workDir().file("race" + tag);
      const std::string swapped = repo + (furtherUp ? "/up" : "/sw"), at = repo + (furtherUp ? "/up/sw" : "/sw");
      const std::string other = repo + "/.other", elsewhere = h.home() + "/elsewhere" + tag;
      fs::create_directories(repo + "/.git");
      fs::create_directories(at);
      // Through the link the whole way is there: a write that followed it
      // would land without making anything.
      fs::create_directories(furtherUp ? elsewhere + "/sw" : elsewhere);
      fs::create_symlink(elsewhere, other);
      const std::set<std::string> before = below(elsewhere);
      {
        EntrySwapper swapper(swapped, other);
        for (int i = 0; i < kTries; ++i) {
          // Starter projects are written into new folders only (init refuses
          // one that is not empty).
          const std::string out = at + "/t" + std::to_string(w.folder ? i : i % 8) + "-" + w.leaf;
          (void)w.run(*this, out);
        }
      }
      EXPECT_EQ(below(elsewhere), before) << label;
      // Once the swaps stop with the checkout's folder in place, the write
      // lands where its path says: the tries above were writes, not refusals.
      ASSERT_FALSE(fs::is_symlink(swapped)) << label;
      const std::string out = at + "/last-" + w.leaf;
      RunResult r = w.run(*this, out);
      EXPECT_EQ(r.code, 0) << label << "\n" << r.err;
      EXPECT_TRUE(fs::is_regular_file(w.folder ? out + "/" + w.below : out)) << label;
    }
  // Below a starter project's --out no link is followed, outside a checkout
  // too: its src/ flipping the same way takes none of the starter files.
  const std::string out = h.workDir().file("race-init/view"), elsewhere = h.home() + "/elsewhere-init";
  fs::create_directories(out + "/src");
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, h.workDir().file("race-init/.other"));
  const std::vector<std::string> init = {"view-source", "init", kID, "main", "--out", out, "--force"};
  {
    EntrySwapper swapper(out + "/src", h.workDir().file("race-init/.other"));
    for (int i = 0; i < kTries; ++i) (void)run(init);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  RunResult r = run(init);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(out + "/src/mfe.js"));
}

// view-source init writes no starter file through any link below --out,
// even one that stays inside the checkout or lies outside any, and writes
// none of them at all then.
TEST_F(UserFiles, InitWritesNoStarterFileThroughALinkBelowOut) {
  for (bool checkout : {true, false}) {
    const std::string repo = h.workDir().file(checkout ? "repo" : "plain");
    if (checkout) fs::create_directories(repo + "/.git");
    fs::create_directories(repo + "/view");
    fs::create_directories(repo + "/elsewhere");
    fs::create_symlink("../elsewhere", repo + "/view/src");
    RunResult r = run({"view-source", "init", kID, "main", "--out", repo + "/view", "--force"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(lastError(r.err), "write src/mfe.js: refusing to write " + repo + "/view/src/mfe.js: " + repo +
                                    "/view/src is a symbolic link, and nothing is written through a link below " +
                                    repo + "/view");
    EXPECT_TRUE(fs::is_empty(repo + "/elsewhere"));
    EXPECT_FALSE(fs::exists(repo + "/view/package.json")) << "no starter file before the refusal either";
  }
}

// New outputs get 0666 less the umask; a file replaced keeps its own mode,
// never widened.
TEST_F(UserFiles, NewOutputsTakeTheUmask) {
  const mode_t saved = ::umask(022);
  struct Case {
    mode_t umask;
    unsigned file, folder;
  };
  for (const Case c : {Case{077, 0600, 0700}, Case{022, 0644, 0755}, Case{027, 0640, 0750}}) {
    ::umask(c.umask);
    const std::string at = h.workDir().file("m" + std::to_string(c.umask));
    struct Out {
      std::vector<std::string> words;
      std::string file, folder;
    };
    const Out outs[] = {
        {{"workflow", "export", kID, "--out", at + "/e/wf.json"}, at + "/e/wf.json", at + "/e"},
        {{"workflow", "export", kID, "--out", at + "/d"}, at + "/d/workflow-export.json", at + "/d"},
        {{"view-source", "package", "proj", "--out", at + "/p/src.tar.gz"}, at + "/p/src.tar.gz", at + "/p"},
        {{"view-source", "init", kID, "main", "--out", at + "/v"}, at + "/v/src/mfe.js", at + "/v/src"},
    };
    for (const Out& o : outs) {
      RunResult r = run(o.words);
      ASSERT_EQ(r.code, 0) << o.file << r.err;
      struct stat st {};
      ASSERT_EQ(::stat(o.file.c_str(), &st), 0) << o.file;
      EXPECT_EQ(st.st_mode & 07777, c.file) << o.file << " under umask 0" << std::oct << c.umask;
      ASSERT_EQ(::stat(o.folder.c_str(), &st), 0) << o.folder;
      EXPECT_EQ(st.st_mode & 07777, c.folder) << o.folder << " under umask 0" << std::oct << c.umask;
    }
  }
  ::umask(022);
  const std::string kept = h.workDir().write("kept.json", "{}");
  ::chmod(kept.c_str(), 0600);
  ASSERT_EQ(run({"workflow", "export", kID, "--out", kept}).code, 0);
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ::umask(saved);
}

}  // namespace
}  // namespace ks::test
