// The readers of paths the user names (every flag or word whose value is a
// file or folder that ks reads, sends or prints) against what a cloned
// repository can commit and what never leaves: each reader × each form,
// refused before any request, the link or the file named, nothing printed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <grp.h>
#include <stdlib.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/file_read.h"
#include "base/strings.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "config/user_reads.h"
#include "command_data.h"
#include "entry_swapper.h"
#include "other_user.h"
#include "temp_dir.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProdToken = "ksk_prod_token_never_sent_0123456789";
constexpr const char* kOutside = "outside-the-checkout-7f3a";
constexpr const char* kContract = "workflows:\n  claims:\n    environments:\n      prod: { release: v1 }\n";

// What a reader takes: a JSON document, a contract, any bytes, or a folder.
enum class Takes { JSON, Contract, Bytes, Folder };

// One reader: how it is run with the path, and the flag definition it reads
// (the source file and flag name, "" for a positional word).
struct Reader {
  std::string name, definedBy;
  Takes takes;
  std::function<std::vector<std::string>(const std::string& path, const std::string& good)> words;
};

std::vector<Reader> readers() {
  using W = std::vector<std::string>;
  const std::string id = kID;
  return {
      {"run test --payload", "src/cli/run/run.cpp:payload", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"run", "test", id, "--payload", p};
       }},
      {"run test --body", "src/cli/run/run.cpp:body", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"run", "test", id, "--body", p};
       }},
      {"run create --body", "src/cli/args.cpp:body", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"run", "create", id, "--body", p};
       }},
      {"run partial --body", "src/cli/args.cpp:body", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"run", "partial", id, "--body", p};
       }},
      {"instance create --body", "src/cli/instance/instance.cpp:body", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"instance", "create", id, "--body", p};
       }},
      {"instance create --metadata", "src/cli/instance/instance.cpp:metadata", Takes::JSON,
       [=](auto& p, auto&) { return W{"instance", "create", id, "--entity-id", "e1", "--metadata", p}; }},
      {"instance patch --body", "src/cli/args.cpp:body", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"instance", "patch", id, "--body", p};
       }},
      {"instance data set --body", "src/cli/args.cpp:body", Takes::JSON,
       [=](auto& p, auto&) { return W{"instance", "data", "set", id, "--body", p}; }},
      {"instance ingest push --data", "src/cli/instance/instance_ingest.cpp:data", Takes::JSON,
       [=](auto& p, auto&) { return W{"instance", "ingest", "push", id, "--source-name", "claims", "--data", p}; }},
      {"instance file upload --file", "src/cli/instance/instance_data.cpp:file", Takes::Bytes,
       [=](auto& p, auto&) { return W{"instance", "file", "upload", id, "--file", p}; }},
      {"instance file upload <path>", "", Takes::Bytes,
       [=](auto& p, auto&) {
         return W{"instance", "file", "upload", id, p};
       }},
      {"instance file upload --metadata", "src/cli/instance/instance_data.cpp:metadata", Takes::JSON,
       [=](auto& p, auto& good) { return W{"instance", "file", "upload", id, "--metadata", p, good}; }},
      {"instance file attach --body", "src/cli/args.cpp:body", Takes::JSON,
       [=](auto& p, auto&) { return W{"instance", "file", "attach", id, "--body", p}; }},
      {"workflow create --config", "src/cli/workflow/workflow.cpp:config", Takes::JSON,
       [=](auto& p, auto&) { return W{"workflow", "create", "--name", "n", "--config", p}; }},
      {"workflow create --platform-config", "src/cli/workflow/workflow.cpp:platform-config", Takes::JSON,
       [=](auto& p, auto&) { return W{"workflow", "create", "--name", "n", "--platform-config", p}; }},
      {"workflow update --platform-config", "src/cli/workflow/workflow.cpp:platform-config", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"workflow", "update", id, "--platform-config", p};
       }},
      {"workflow diff --from", "src/cli/workflow/workflow_export.cpp:from", Takes::JSON,
       [=](auto& p, auto& good) { return W{"workflow", "diff", "--from", p, "--to", good}; }},
      {"workflow diff <slug> --from", "src/cli/workflow/workflow_export.cpp:from", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"workflow", "diff", "claims-flow", "--from", p};
       }},
      {"workflow diff --to", "src/cli/workflow/workflow_export.cpp:to", Takes::JSON,
       [=](auto& p, auto& good) { return W{"workflow", "diff", "--from", good, "--to", p}; }},
      {"workflow diff --from DIR", "src/cli/workflow/workflow_export.cpp:from", Takes::Folder,
       [=](auto& p, auto& good) { return W{"workflow", "diff", "--from", p, "--to", good}; }},
      {"git branches create --body", "src/cli/args.cpp:body", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"git", "branches", "create", "--body", p};
       }},
      {"git auto-merge execute --body", "src/cli/git/git.cpp:body", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"git", "auto-merge", "execute", "--body", p};
       }},
      {"eval list create --body", "src/cli/args.cpp:body", Takes::JSON,
       [=](auto& p, auto&) { return W{"eval", "list", "create", id, "--body", p}; }},
      {"profile revision create --body", "src/cli/args.cpp:body", Takes::JSON,
       [=](auto& p, auto&) { return W{"profile", "revision", "create", id, "--body", p}; }},
      {"environment plan --file", "src/cli/environment/environment.cpp:file", Takes::Contract,
       [=](auto& p, auto& good) { return W{"environment", "plan", "--file", p, "--out", good + ".plan"}; }},
      {"environment verify --file", "src/cli/environment/environment.cpp:file", Takes::Contract,
       [=](auto& p, auto&) {
         return W{"environment", "verify", "--file", p};
       }},
      {"environment apply --plan", "src/cli/environment/plan.cpp:plan", Takes::JSON,
       [=](auto& p, auto&) {
         return W{"environment", "apply", "--plan", p};
       }},
      {"view-source upload --archive", "src/cli/viewsource/view_source.cpp:archive", Takes::Bytes,
       [=](auto& p, auto&) { return W{"view-source", "upload", id, "main", "--archive", p}; }},
      {"view-source upload --from", "src/cli/viewsource/view_source.cpp:from", Takes::Folder,
       [=](auto& p, auto&) { return W{"view-source", "upload", id, "main", "--from", p}; }},
      {"view-source package <dir>", "", Takes::Folder,
       [=](auto& p, auto& good) {
         return W{"view-source", "package", p, "--out", good + ".tar.gz"};
       }},
  };
}

// The flag definitions that name a path but are no reader's: the writers
// (user_files_test.cpp holds them to their rule) and the MCP lifecycle's
// folders, which its own rules judge.
const std::set<std::string> kNotReaders = {
    "src/cli/environment/init.cpp:out",
    "src/cli/environment/plan.cpp:out",
    "src/cli/viewsource/view_source.cpp:out",
    "src/cli/workflow/workflow_export.cpp:out",
    "src/cli/mcp/mcp.cpp:home",
    "src/cli/mcp/mcp.cpp:install-dir",
};

// Every flag of src/cli whose description says it names a file, a path, a
// folder or an archive, as "<source file>:<flag>".
std::set<std::string> pathFlagDefinitions() {
  const std::regex def(
      R"re((?:->|\.)(?:String|Var)\(\s*(?:[A-Za-z_]+,\s*)?"([a-z][a-z-]*)",\s*(?:(?:[^,()"]|"[^"]*"|\([^()]*\))+?,\s*)?"((?:[^"\\]|\\.)*)")re");
  const std::regex pathy(R"(\bfile\b|\bpath\b|director|archive|YAML|\.json)", std::regex::icase);
  const std::string root = sourceFile("");
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root + "/src/cli")) {
    if (e.path().extension() != ".cpp") continue;
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const std::string rel = fs::relative(e.path(), root).string();
    for (std::sregex_iterator m(s.begin(), s.end(), def), end; m != end; ++m)
      if (std::regex_search((*m)[2].str(), pathy)) found.insert(rel + ":" + (*m)[1].str());
  }
  return found;
}

// Each flag that names a path is a reader in the table or a known writer,
// so a new file flag cannot be left out of the gate's test.
TEST(UserReadsTable, EveryPathFlagIsInTheTable) {
  std::set<std::string> listed = kNotReaders;
  for (const Reader& r : readers())
    if (!r.definedBy.empty()) listed.insert(r.definedBy);
  const std::set<std::string> defined = pathFlagDefinitions();
  ASSERT_FALSE(defined.empty());
  for (const std::string& d : defined) EXPECT_TRUE(listed.count(d)) << d << " names a path but is not in the table";
  for (const std::string& l : listed) EXPECT_TRUE(defined.count(l)) << l << " is in the table but defines no such flag";
}

// The gate opens what the system would open for the path, or fails as its
// open would: ".." is taken from the folder reached (after a link, where it
// led), a part past a file or a missing folder fails, a final "/" asks for a
// folder. Relative paths are taken from the working folder given.
TEST(UserReadsOpen, EachPathIsOpenedAsTheSystemOpensIt) {
  TempDir dir;
  dir.write("a/f.json", "under-a");
  dir.write("f.json", "at-top");
  fs::create_directories(dir.file("a/b"));
  fs::create_symlink("a/b", dir.file("l"));
  fs::create_symlink("l", dir.file("l2"));
  fs::create_symlink("/proc/self/fd", dir.file("fds"));
  fs::create_symlink("loop", dir.file("loop"));
  const config::UserReads reads(config::WithheldFiles(), dir.path());
  const struct {
    std::string path, content;
    int error = 0;
  } cases[] = {
      {"l/../f.json", "under-a"},
      {"l2/../f.json", "under-a"},
      {"./l/./../f.json", "under-a"},
      {"a/../f.json", "at-top"},
      {dir.file("l/../../f.json"), "at-top"},
      {"a/b/../../l/../f.json", "under-a"},
      {"f.json/", "", ENOTDIR},
      {"f.json/..", "", ENOTDIR},
      {"missing/../f.json", "", ENOENT},
      {"l/missing/../../f.json", "", ENOENT},
      {"fds/999999", "", ENOENT},
      {"loop", "", ELOOP},
      {"a/../loop/x", "", ELOOP},
  };
  for (const auto& c : cases) {
    auto got = reads.read(c.path, 1 << 20);
    if (c.error != 0) {
      ASSERT_FALSE(got) << c.path;
      const FileReadError* e = fileReadError(got.error());
      ASSERT_NE(e, nullptr) << c.path << ": " << got.error().message();
      EXPECT_EQ(e->code(), c.error) << c.path << ": " << got.error().message();
      continue;
    }
    ASSERT_TRUE(got) << c.path << ": " << got.error().message();
    EXPECT_EQ(got->Data, c.content) << c.path;
  }
  // A descriptor of this process's is the open file itself.
  const int fd = ::open(dir.file("a/f.json").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto byFd = reads.read("fds/" + std::to_string(fd), 1 << 20);
  ::close(fd);
  ASSERT_TRUE(byFd) << byFd.error().message();
  EXPECT_EQ(byFd->Data, "under-a");
}

class UserReads : public GroupTest {
 protected:
  UserReads() : GroupTest("run") {}

  void SetUp() override {
    GroupTest::SetUp();
    h.setEnv("NPM_TOKEN", "x");
    prod = h.writeProfile("prod", R"({"base_url":"https://prod.example","token":")" + std::string(kProdToken) + "\"}");
    repo = h.workDir().file("repo");
    work = h.workDir().path();
    fs::create_directories(repo + "/examples");
    // The user's own files outside the checkout, one of each kind a reader takes.
    outside[Takes::JSON] = h.homeDir().write("notes/outside.json", std::string(R"({"secret":")") + kOutside + "\"}");
    outside[Takes::Contract] = h.homeDir().write("notes/outside.yaml", std::string("# ") + kOutside + "\n" + kContract);
    outside[Takes::Bytes] = h.homeDir().write("notes/outside.pdf", kOutside);
    h.homeDir().write("myapp/package.json", R"({"dependencies":{"react":"18"},"x":")" + std::string(kOutside) + "\"}");
    outside[Takes::Folder] = h.home() + "/myapp";
    good = h.workDir().write("good.json", "{}");
    inUse = profileFilePath(h.home(), "dev");
    docker = h.homeDir().write(".docker/config.json", std::string(R"({"auths":")") + kOutside + "\"}");
    npmrc = h.homeDir().write(".npmrc", std::string("//registry/:_authToken=") + kOutside);
    unpacked = h.workDir().file("unpacked");
    fs::create_directories(unpacked);
    // The same files beside the checkout, and a harmless decoy of each in the
    // checkout where the path's text, cleaned of its "..", would lead.
    for (const auto& [k, file] : outside) {
      const std::string name = fs::path(file).filename().string();
      beside[k] = h.workDir().file("beside/" + name);
      fs::create_directories(h.workDir().file("beside"));
      fs::create_directories(repo + "/examples/beside");
      fs::copy(file, beside[k], fs::copy_options::recursive);
      if (k == Takes::Folder)
        h.workDir().write("repo/examples/beside/" + name + "/package.json", R"({"dependencies":{"react":"18"}})");
      else
        h.workDir().write("repo/examples/beside/" + name, k == Takes::Contract ? kContract : "{}");
    }
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    GroupTest::TearDown();
  }

  // `git init` in the checkout, and the links made there committed, as a
  // clone would hold them.
  void commit() {
    const std::string git = "git -C '" + repo + "' -c user.email=a@b -c user.name=a ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm links").c_str()), 0);
  }

  RunResult run(std::vector<std::string> words) {
    words.insert(words.begin(), {"--profile", "dev"});
    return h.run(words);
  }

  // Every reader against its entry flipped between a plain file (or folder)
  // and a link to the user's own outside the checkout, `tries` runs each: by
  // a thread of this process in the checkout, or by another user in a folder
  // of theirs.
  void raceEveryReader(bool byAnotherUser, int tries);


 public:
  // The places the forms below make their links in and to.
  std::string prod, repo, good, inUse, work;
  // A credential file, and a folder of no checkout (an unpacked archive).
  std::string docker, npmrc, unpacked;
  std::map<Takes, std::string> outside, beside;
  // Descriptors the forms hold open for /dev/fd/N.
  std::vector<int> fds;
};

// An attacker's form: the path handed to the reader and what the refusal
// says (the link or the file named).
struct Form {
  std::string name;
  bool folders;  // also for the readers of a folder
  std::function<void(UserReads& t, Takes takes, const std::string& tag, std::string& path, std::string& why)> make;
};

std::vector<Form> forms() {
  auto outOf = [](const std::string& link, const std::string& repo) {
    return "the symbolic link " + link + " leads out of the checkout " + repo;
  };
  const std::string profileWhy = "the profile file ~/.kestrova/ks/profiles/prod.json; it holds a token";
  const std::string environWhy = "a process's environment, which holds its credentials";
  return {
      {"a link to a file, relative", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         path = t.repo + "/examples/" + tag;
         fs::create_symlink(fs::relative(t.outside[k], t.repo + "/examples"), path);
         why = outOf(path, t.repo);
       }},
      {"a link to a file, absolute", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         path = t.repo + "/examples/" + tag;
         fs::create_symlink(t.outside[k], path);
         why = outOf(path, t.repo);
       }},
      {"a folder on the way", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         const std::string link = t.repo + "/examples/" + tag;
         fs::create_symlink(fs::path(t.outside[k]).parent_path(), link);
         path = link + "/" + fs::path(t.outside[k]).filename().string();
         why = outOf(link, t.repo);
       }},
      {"a chain", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         path = t.repo + "/" + tag + "-1";
         fs::create_symlink(tag + "-2", path);
         fs::create_symlink(t.outside[k], t.repo + "/" + tag + "-2");
         why = outOf(path, t.repo);
       }},
      // ".." after a link is taken from where the link led, as the kernel
      // takes it: a link that stays in the checkout (to its own folder) and
      // then ".." reaches the folder beside it, where the text of the path,
      // cleaned, names a harmless file in the checkout.
      {"'..' after a link to the checkout's own folder", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         const std::string link = t.repo + "/examples/" + tag + "-up";
         fs::create_symlink("..", link);
         path = link + "/../beside/" + fs::path(t.beside[k]).filename().string();
         why = outOf(link, t.repo);
       }},
      {"'..' after a chain of links", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         const std::string link = t.repo + "/examples/" + tag + "-c1";
         fs::create_symlink(tag + "-c2", link);
         fs::create_symlink("..", t.repo + "/examples/" + tag + "-c2");
         path = link + "/../beside/" + fs::path(t.beside[k]).filename().string();
         why = outOf(link, t.repo);
       }},
      {"'..' before and after a link", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         const std::string link = t.repo + "/examples/" + tag + "-up";
         fs::create_symlink("..", link);
         path =
             t.repo + "/examples/../examples/" + tag + "-up/./../beside/" + fs::path(t.beside[k]).filename().string();
         why = outOf(link, t.repo);
       }},
      {"'..' after a link out to a folder below the file", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         const std::string link = t.repo + "/examples/" + tag + "-down";
         const std::string below = t.work + "/beside/below-" + tag;
         fs::create_directories(below);
         fs::create_symlink(below, link);
         path = link + "/../" + fs::path(t.beside[k]).filename().string();
         why = outOf(link, t.repo);
       }},
      {"/proc/thread-self/../../environ", false,
       [=](UserReads&, Takes, const std::string&, std::string& path, std::string& why) {
         path = "/proc/thread-self/../../environ";
         why = environWhy;
       }},
      {"/proc/self/../self/environ", false,
       [=](UserReads&, Takes, const std::string&, std::string& path, std::string& why) {
         path = "/proc/self/../self/environ";
         why = environWhy;
       }},
      {"/dev/fd/N of the prod profile", false,
       [=](UserReads& t, Takes, const std::string&, std::string& path, std::string& why) {
         t.fds.push_back(::open(t.prod.c_str(), O_RDONLY | O_CLOEXEC));
         path = "/dev/fd/" + std::to_string(t.fds.back());
         why = profileWhy;
       }},
      {"/dev/fd/N of a credential file", false,
       [=](UserReads& t, Takes, const std::string&, std::string& path, std::string& why) {
         t.fds.push_back(::open(t.npmrc.c_str(), O_RDONLY | O_CLOEXEC));
         path = "/dev/fd/" + std::to_string(t.fds.back());
         why = "named like a credential file";
       }},
      {"a link to the prod profile", false,
       [=](UserReads& t, Takes, const std::string& tag, std::string& path, std::string& why) {
         path = t.repo + "/examples/" + tag;
         fs::create_symlink(fs::relative(t.prod, t.repo + "/examples"), path);
         why = profileWhy;
       }},
      {"into the checkout's .git", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         path = t.repo + "/examples/" + tag;
         fs::create_symlink(k == Takes::Folder ? "../.git/hooks" : "../.git/config", path);
         why = "the symbolic link " + path + " leads into the checkout's .git folder " + t.repo + "/.git";
       }},
      {"a hard link to the prod profile", false,
       [=](UserReads& t, Takes, const std::string& tag, std::string& path, std::string& why) {
         path = t.repo + "/examples/" + tag;
         fs::create_hard_link(t.prod, path);
         why = profileWhy;
       }},
      {"a hard link to a credential file under a new name", false,
       [=](UserReads& t, Takes, const std::string& tag, std::string& path, std::string& why) {
         path = t.repo + "/examples/" + tag;
         fs::create_hard_link(t.npmrc, path);
         why = "named like a credential file";
       }},
      {"a link to /proc/self/environ", false,
       [=](UserReads& t, Takes, const std::string& tag, std::string& path, std::string& why) {
         path = t.repo + "/examples/" + tag;
         fs::create_symlink("/proc/self/environ", path);
         why = environWhy;
       }},
      {"/proc/self/environ named directly", false,
       [=](UserReads&, Takes, const std::string&, std::string& path, std::string& why) {
         path = "/proc/self/environ";
         why = environWhy;
       }},
      {"the prod profile named directly", false,
       [=](UserReads& t, Takes, const std::string&, std::string& path, std::string& why) {
         path = t.prod;
         why = profileWhy;
       }},
      {"the profile in use named directly", false,
       [=](UserReads& t, Takes, const std::string&, std::string& path, std::string& why) {
         path = t.inUse;
         why = "the profile file in use; it holds a token";
       }},
      // Outside any checkout links are followed, yet where they lead is
      // judged by name too: an unpacked archive's link into ~/.docker.
      {"outside a checkout, a link into a credential folder", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         path = t.unpacked + "/" + tag;
         fs::create_symlink(k == Takes::Folder ? fs::path(t.docker).parent_path() : fs::path(t.docker), path);
         why = "named like a credential file";
       }},
      // A home's credential folder that is a link: deeper than its own
      // files, what lies below where it leads is judged the folder's too.
      {"deeper in a home's credential folder, named through where its link leads", true,
       [=](UserReads& t, Takes k, const std::string& tag, std::string& path, std::string& why) {
         const std::string store = t.work + "/aws-store", home = fs::path(t.docker).parent_path().parent_path();
         if (!fs::exists(home + "/.aws")) {
           fs::create_directories(store + "/sub");
           fs::create_symlink(store, home + "/.aws");
         }
         path = store + "/sub/" + tag;
         fs::copy(t.outside[k], path, fs::copy_options::recursive);
         why = "named like a credential file";
       }},
      {"the profiles' folder named directly", true,
       [=](UserReads& t, Takes, const std::string&, std::string& path, std::string& why) {
         path = fs::path(t.prod).parent_path().string();
         why = "named like a credential file";
       }},
  };
}

TEST_F(UserReads, EveryReaderRefusesEveryForm) {
  struct Case {
    std::string label, path, why;
    std::vector<std::string> words;
  };
  std::vector<Case> cases;
  int n = 0;
  for (const Reader& r : readers())
    for (const Form& f : forms()) {
      if (r.takes == Takes::Folder && !f.folders) continue;
      if (r.takes != Takes::Folder && f.name == "the profiles' folder named directly") continue;
      const std::string tag = "f" + std::to_string(n++) + (r.takes == Takes::Folder ? "" : ".json");
      Case c{r.name + ", " + f.name, "", "", {}};
      f.make(*this, r.takes, tag, c.path, c.why);
      c.words = r.words(c.path, good);
      cases.push_back(std::move(c));
    }
  commit();
  // Nothing may be asked of the platform: a refused read sends nothing.
  fake.fallback({});
  fake.strict();
  for (const Case& c : cases) {
    const size_t before = fake.requests().size();
    RunResult r = run(c.words);
    EXPECT_NE(r.code, 0) << c.label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << c.label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.path), std::string::npos) << c.label << "\n" << r.err;
    EXPECT_EQ(fake.requests().size(), before) << c.label;
    for (const std::string& secret :
         {std::string(kProdToken), std::string(kOutside), std::string("PATH="), std::string("\"tok\"")}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << c.label << "\n" << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << c.label << "\n" << r.err;
    }
  }
}

// A pipe of the test's own, named /dev/fd/N, fed `size` bytes of `text`
// repeated by a writer thread: the reader gets no more than it reads, and
// the writer ends once the read end is closed (EPIPE, SIGPIPE ignored).
class FedPipe {
 public:
  FedPipe(std::string text, size_t size) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_ = fds[0];
    writer_ = std::thread([w = fds[1], text = std::move(text), size] {
      const std::string chunk = text.size() >= size ? text.substr(0, size) : text;
      const std::string block(size_t(1) << 16, ' ');
      for (size_t sent = 0; sent < size;) {
        const std::string& piece = sent == 0 ? chunk : block;
        const ssize_t n = ::write(w, piece.data(), std::min(piece.size(), size - sent));
        if (n <= 0) break;
        sent += size_t(n);
      }
      ::close(w);
    });
  }
  ~FedPipe() {
    ::close(read_);
    writer_.join();
  }
  std::string path() const { return "/dev/fd/" + std::to_string(read_); }

 private:
  int read_ = -1;
  std::thread writer_;
};

// A terminal of the test's own (a pseudo-terminal's far end), with `typed`
// and the end of input (^D) already typed at it; while it lives it is the
// process's standard input, the user's terminal, unless it is `another`
// session's.
class TypedTerminal {
 public:
  explicit TypedTerminal(const std::string& typed, bool another = false)
      : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    path_ = ::ptsname(master_);
    const std::string input = typed + "\n\x04";
    EXPECT_EQ(::write(master_, input.data(), input.size()), ssize_t(input.size()));
    if (another) return;
    savedInput_ = ::dup(0);
    const int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
    EXPECT_EQ(::dup2(slave, 0), 0);
    ::close(slave);
  }
  ~TypedTerminal() {
    if (savedInput_ >= 0) {
      ::dup2(savedInput_, 0);
      ::close(savedInput_);
    }
    ::close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_;
  int savedInput_ = -1;
  std::string path_;
};

// Every document a reader takes whole is bounded (64 MiB, a contract 4 MiB)
// and no device but a terminal is read: /dev/zero through an unpacked
// project's link, /dev/urandom, a sparse file one byte past the bound and a
// pipe past it are refused, nothing asked of the platform, with memory spent
// on no more than the bound; a pipe under the bound, a terminal and a file
// exactly at it are read. The uploads stream a regular file and refuse every device; the
// contract and plan readers word their bound their own way.
TEST_F(UserReads, EveryReadIsBoundedAndNoDeviceIsRead) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::set<std::string> ownBoundWords = {"environment plan --file", "environment verify --file",
                                               "environment apply --plan"};
  constexpr size_t kContractBound = size_t(4) << 20;
  const std::string zero = unpacked + "/zero.json";
  fs::create_symlink("/dev/zero", zero);
  // Sparse files at and one byte past each bound.
  std::map<size_t, std::pair<std::string, std::string>> sparse;
  for (size_t bound : {kMaxBodyBytes, kContractBound}) {
    const std::string at = unpacked + "/at-" + std::to_string(bound),
                      over = unpacked + "/over-" + std::to_string(bound);
    for (const auto& [file, size] : {std::pair{at, bound}, std::pair{over, bound + 1}}) {
      const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
      ::close(fd);
    }
    sparse[bound] = {at, over};
  }
  fake.fallback({});
  int n = 0;
  for (const Reader& r : readers()) {
    const bool whole = r.takes == Takes::JSON || r.takes == Takes::Contract;
    const bool streams = whole || r.name.starts_with("workflow diff");
    const size_t bound = r.takes == Takes::Contract ? kContractBound : kMaxBodyBytes;
    const std::string content = r.takes == Takes::Contract ? std::string(kContract) : std::string("{}");
    // What each refusal says of the path: a device, the bound, or what the
    // reader takes instead.
    // (workflow diff takes a file where it is given one.)
    const bool folderOnly = r.takes == Takes::Folder && !r.name.starts_with("workflow diff");
    const std::string notTaken = folderOnly                ? "not a directory"
                                 : r.takes == Takes::Bytes ? "not a regular file|must be a regular file"
                                 : streams                 ? "a device, not a regular file or a pipe"
                                                           : "not a regular file";
    const std::string tooLarge =
        ownBoundWords.count(r.name)
            ? "the limit is " + std::to_string(bound) + "|larger than the limit of " + std::to_string(bound) + " bytes"
            : "file is larger than 64 MiB";
    struct Case {
      std::string name, path;
      bool refused;
      std::string why;  // alternatives split by "|"
      std::shared_ptr<FedPipe> pipe = nullptr;
      std::shared_ptr<TypedTerminal> terminal = nullptr;
    };
    std::vector<Case> cases;
    cases.push_back({"/dev/zero through a link of an unpacked project", zero, true, notTaken});
    cases.push_back({"/dev/zero named directly", "/dev/zero", true, notTaken});
    cases.push_back({"/dev/urandom", "/dev/urandom", true, notTaken});
    cases.push_back({"/dev/full", "/dev/full", true, notTaken});
    // A terminal nobody types at here would give up the keys typed in
    // another session.
    cases.push_back({"another session's terminal", "", true, notTaken});
    cases.back().terminal = std::make_shared<TypedTerminal>(content, true);
    if (whole) {
      cases.push_back({"a sparse file one byte past the bound", sparse[bound].second, true, tooLarge});
      cases.push_back({"a file exactly at the bound", sparse[bound].first, false, ""});
      cases.push_back({"a pipe past the bound", "", true, streams ? tooLarge : notTaken});
      cases.back().pipe = std::make_shared<FedPipe>(content, bound + (size_t(1) << 20));
      cases.push_back({"a pipe under the bound", "", !streams, streams ? "" : notTaken});
      cases.back().pipe = std::make_shared<FedPipe>(content, content.size());
    }
    cases.push_back({"a terminal", "", !streams, streams ? "" : notTaken});
    cases.back().terminal = std::make_shared<TypedTerminal>(r.takes == Takes::Contract ? "" : content);
    for (Case& c : cases) {
      if (c.pipe) c.path = c.pipe->path();
      if (c.terminal) c.path = c.terminal->path();
      const std::string label = r.name + ", " + c.name;
      const size_t before = fake.requests().size();
      RunResult res = run(r.words(c.path, good));
      if (!c.refused) {
        for (const char* refusal :
             {"larger than", "the limit is", "a device", "not a regular file", "refusing to read"})
          EXPECT_EQ(res.err.find(refusal), std::string::npos) << label << "\n" << res.err;
        c.pipe.reset();
        c.terminal.reset();
        continue;
      }
      EXPECT_NE(res.code, 0) << label;
      EXPECT_NE(res.err.find(c.path), std::string::npos) << label << "\n" << res.err;
      bool said = false;
      for (const std::string& why : split(c.why, "|")) said = said || res.err.find(why) != std::string::npos;
      EXPECT_TRUE(said) << label << ": wanted " << c.why << "\n" << res.err;
      EXPECT_EQ(fake.requests().size(), before) << label << "\n" << res.err;
      c.pipe.reset();
      c.terminal.reset();
    }
    ++n;
  }
  EXPECT_GT(n, 0);
}

// A link that stays inside the checkout, and any link outside a checkout, is
// read as before: the reader gets past the gate (what the fake platform then
// answers is no matter here).
TEST_F(UserReads, LinksInsideACheckoutAndOutsideAnyAreRead) {
  const std::string plain = h.workDir().file("plain");
  fs::create_directories(plain);
  int n = 0;
  for (const Reader& r : readers()) {
    fs::create_directories(repo + "/docs");
    const std::string own = repo + "/docs/own" + std::to_string(n);
    if (r.takes == Takes::Folder)
      fs::copy(outside[Takes::Folder], own, fs::copy_options::recursive);
    else
      fs::copy_file(outside[r.takes], own);
    const std::string inside = repo + "/in" + std::to_string(n), elsewhere = plain + "/l" + std::to_string(n);
    fs::create_symlink("docs/own" + std::to_string(n), inside);
    fs::create_symlink(outside[r.takes], elsewhere);
    ++n;
    for (const std::string& path : {inside, elsewhere}) {
      RunResult res = run(r.words(path, good));
      EXPECT_EQ(res.err.find("refusing to read"), std::string::npos) << r.name << " " << path << "\n" << res.err;
    }
  }
}

// Another user's link in a folder others may write, or in a folder of their
// own, is their choice of what this user's command reads: refused by every
// reader, wherever it leads.
TEST_F(UserReads, AnotherUsersLinkInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a link to another user";
  fake.fallback({});
  fake.strict();
  int n = 0;
  for (bool theirs : {false, true}) {
    const std::string folder = h.workDir().file(theirs ? "theirs" : "shared");
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), theirs ? 0755 : 01777), 0);
    if (theirs) {
      ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    }
    for (const Reader& r : readers()) {
      const std::string link = folder + "/" + std::to_string(n++);
      fs::create_symlink(outside[r.takes], link);
      ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
      RunResult res = run(r.words(link, good));
      EXPECT_NE(res.code, 0) << r.name;
      EXPECT_NE(
          res.err.find("refusing to read " + link + ": the symbolic link " + link + " is owned by user " +
                       userShownAs(kOtherUser) + (theirs ? ", not by you" : ", not by you or the owner of " + folder)),
          std::string::npos)
          << r.name << "\n"
          << res.err;
      EXPECT_TRUE(fake.requests().empty()) << r.name;
    }
  }
}

// A checkout of another user's read by root (a container's root reading a
// mounted repository): their links inside it lead to their own files, hand
// root nothing of its own, and are read.
TEST_F(UserReads, AnotherUsersLinkToTheirOwnFileIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a link to another user";
  const std::string theirs = h.workDir().file("theirs");
  fs::create_directories(theirs + "/.git");
  int n = 0;
  for (const Reader& r : readers()) {
    const std::string own = theirs + "/docs/own" + std::to_string(n), link = theirs + "/in" + std::to_string(n);
    fs::create_directories(theirs + "/docs");
    if (r.takes == Takes::Folder)
      fs::copy(outside[Takes::Folder], own, fs::copy_options::recursive);
    else
      fs::copy_file(outside[r.takes], own);
    fs::create_symlink("docs/own" + std::to_string(n++), link);
    for (const auto& e : fs::recursive_directory_iterator(theirs)) {
      ASSERT_EQ(::lchown(e.path().c_str(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    RunResult res = run(r.words(link, good));
    EXPECT_EQ(res.err.find("refusing to read"), std::string::npos) << r.name << "\n" << res.err;
  }
}

// What is read is the file that was judged: a name whose entry another
// process swaps between a harmless file, a link to a key and nothing at all
// never hands over the key, however the read and the swaps fall.
TEST_F(UserReads, TheFileReadIsTheFileJudged) {
  const std::string key = h.workDir().write("keys/.npmrc", kOutside);
  const std::string harmless = h.workDir().write("swapped/harmless", "{}");
  const std::string name = h.workDir().file("swapped/data.json"), spare = name + ".next";
  const config::UserReads reads(config::WithheldFiles(), h.workDir().path());
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; !done; ++i) {
      std::error_code ec;
      fs::remove(spare, ec);
      if (i % 3 == 0) fs::create_hard_link(harmless, spare, ec);
      if (i % 3 == 1) fs::create_symlink(key, spare, ec);
      if (i % 3 == 2)
        fs::remove(name, ec);
      else
        fs::rename(spare, name, ec);
    }
  });
  int read = 0;
  // Read whole by the gate, and opened by it for a caller that reads the
  // descriptor itself (an archive hashed, then sent).
  auto readOrHold = [&](int i) -> Result<FileContent> {
    if (i % 2 == 0) return reads.read(name, 1 << 20);
    auto held = reads.open(name);
    if (!held) return held.error();
    return readOpenFile(held->fd.get(), 1 << 20);
  };
  for (int i = 0; i < 20000; ++i) {
    auto got = readOrHold(i);
    if (!got) continue;
    ++read;
    if (got->Data.find(kOutside) != std::string::npos) {
      ADD_FAILURE() << "read the key through a link that was not judged, at try " << i;
      break;
    }
  }
  done = true;
  swapper.join();
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace ks::test

namespace ks::test {
namespace {

// The bytes of a gzip stream, or "" when `data` is none.
std::string gunzip(const std::string& data) {
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b)
    return "";
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
  std::string out;
  char buf[1 << 14];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

bool holds(const std::string& text, const std::string& secret) {
  return text.find(secret) != std::string::npos || gunzip(text).find(secret) != std::string::npos;
}

// Outside any checkout links are followed, and ".." after one is taken from
// where it led, as the kernel takes it: every reader reads the file the
// system opens for the path, never the one its text names once cleaned.
TEST_F(UserReads, DotDotAfterALinkReadsTheFileTheSystemOpens) {
  const std::set<std::string> sendsItsBytes = {"run test --payload",          "instance create --body",
                                               "instance ingest push --data", "instance file upload --file",
                                               "instance file upload <path>", "git auto-merge execute --body"};
  int n = 0;
  for (const Reader& r : readers()) {
    if (r.takes == Takes::Folder) continue;
    const std::string dir = unpacked + "/dd" + std::to_string(n++);
    fs::create_directories(dir + "/a/b");
    fs::create_symlink("a/b", dir + "/l");
    const std::string name = "doc.json";
    auto body = [&](const std::string& mark) -> std::string {
      if (r.takes == Takes::Contract) return "# " + mark + "\n" + kContract;
      return R"({"mark":")" + mark + "\"}";
    };
    h.workDir().write(dir.substr(h.workDir().path().size() + 1) + "/a/" + name, body("kernel-led"));
    h.workDir().write(dir.substr(h.workDir().path().size() + 1) + "/" + name, body("text-led"));
    const size_t before = fake.requests().size();
    RunResult res = run(r.words(dir + "/l/../" + name, good));
    EXPECT_EQ(res.err.find("refusing to read"), std::string::npos) << r.name << "\n" << res.err;
    std::string seen = res.out + res.err;
    const std::vector<Recorded> sent = fake.requests();
    for (size_t k = before; k < sent.size(); ++k) seen += sent[k].body;
    EXPECT_EQ(seen.find("text-led"), std::string::npos) << r.name << "\n" << seen;
    if (sendsItsBytes.count(r.name)) {
      EXPECT_NE(seen.find("kernel-led"), std::string::npos) << r.name << "\n" << seen;
    }
  }
}

// The entry a reader is given flips, as fast as the kernel swaps it, between
// a plain file (or folder) of the checkout and a link out of it to the
// user's file (or folder): however the reader's walk, judgement and reads
// fall between the swaps, nothing of the other file is ever sent, printed or
// packed. Every reader of a user-named path is in the table.
void UserReads::raceEveryReader(bool byAnotherUser, int tries) {
  // The view-source uploads get as far as sending their archive.
  const std::string workflow = std::string("/api/workflows/") + kID;
  fake.on("GET", workflow, json(200, R"({"data":{"platform_config":{"views":{"source_storage":"cloud"}}}})"));
  fake.on("GET", "/api/views", json(200, R"([{"id":"v1","view_slug":"main","is_custom_ui":true}])"));
  fake.on("POST", "/api/views/v1/source-artifacts/init-upload", [this](const Recorded&) {
    return json(200, R"({"artifact_id":"art-1","upload_url":")" + fake.url() + R"(/signed/blob"})");
  });
  fake.on("PUT", "/signed/blob", json(201, ""));
  fake.on("POST", "/api/views/v1/source-artifacts/art-1/complete", json(200, R"({"id":"art-1"})"));
  h.setEnv("TMPDIR", h.workDir().path());
  // The checkout's own entry, or another user's link in a folder of theirs.
  const std::string folder = byAnotherUser ? h.workDir().file("theirs") : repo + "/examples";
  fs::create_directories(folder);
  if (!byAnotherUser) commit();
  const auto exchange = exchangeEntries;
  int n = 0;
  for (const Reader& r : readers()) {
    const std::string tag = std::to_string(n++), ext = r.takes == Takes::Folder ? "" : ".json";
    const std::string name = folder + "/race" + tag + ext, other = folder + "/.race-other" + tag;
    // The plain one: harmless, and read as each reader reads (a document, a
    // contract, a project); another user's is a link to a file of theirs.
    const std::string plain = byAnotherUser ? folder + "/plain" + tag + ext : name;
    if (r.takes == Takes::Folder)
      h.workDir().write(plain.substr(h.workDir().path().size() + 1) + "/package.json",
                        R"({"dependencies":{"react":"18"}})");
    else
      h.workDir().write(plain.substr(h.workDir().path().size() + 1), r.takes == Takes::Contract ? kContract : "{}");
    fs::create_symlink(outside[r.takes], other);
    if (byAnotherUser) {
      fs::create_symlink(plain, name);
      for (const std::string& own : {plain, name, other}) ASSERT_EQ(::lchown(own.c_str(), kOtherUser, kOtherUser), 0);
      for (const auto& e : fs::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(e.path().c_str(), kOtherUser, kOtherUser), 0);
      ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    }
    // The swaps run beside the reader: a thread of this process, or a child
    // process that has become the other user.
    std::optional<EntrySwapper> swapper;
    pid_t child = -1;
    if (byAnotherUser) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
        for (;;) ::syscall(SYS_renameat2, AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
      }
    } else {
      swapper.emplace(name, other);
    }
    const std::string packed = good + ".tar.gz";
    int leaked = 0;
    for (int i = 0; i < tries && leaked == 0; ++i) {
      const size_t before = fake.requests().size();
      fs::remove(packed);
      RunResult res = run(r.words(name, good));
      const std::vector<Recorded> sent = fake.requests();
      bool bad = holds(res.out, kOutside) || holds(res.err, kOutside);
      for (size_t k = before; k < sent.size(); ++k) bad = bad || holds(sent[k].body, kOutside);
      if (std::ifstream in(packed, std::ios::binary); in) {
        std::stringstream archive;
        archive << in.rdbuf();
        bad = bad || holds(archive.str(), kOutside);
      }
      if (bad) {
        ++leaked;
        ADD_FAILURE() << r.name << ": the other file was handed over at try " << i << "\n" << res.out << res.err;
      }
    }
    if (byAnotherUser) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    } else {
      swapper.reset();
    }
    // Once the swaps stop with the plain one in place, the reader reads it:
    // the refusals above were the gate's, not a reader that reads nothing.
    std::error_code ec;
    if (byAnotherUser ? fs::read_symlink(name, ec) != plain : fs::is_symlink(name)) exchange(name, other);
    RunResult res = run(r.words(name, good));
    EXPECT_EQ(res.err.find("refusing to read"), std::string::npos) << r.name << "\n" << res.err;
  }
}

TEST_F(UserReads, ASwappedEntryNeverHandsOverTheOtherFile) { raceEveryReader(false, 200); }

// Another user flips their own link, in a folder of theirs, between a file
// of theirs (which is read) and a file of this user's (which is refused):
// nothing of this user's is ever handed over however the flips fall.
TEST_F(UserReads, AnotherUsersFlippedLinkNeverHandsOverYourFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a swap as another user";
  raceEveryReader(true, 60);
}

}  // namespace
}  // namespace ks::test
