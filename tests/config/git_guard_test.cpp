/*
 * Runs profile saves against real git repositories in a temporary folder, to show that a
 * credential file inside a checkout is written only once git ignores it. A save or preflight looks
 * for a checkout around the target, asks git whether the file is tracked or ignored, appends a
 * rule to the exclude file if needed and asks again; a refusal at any of these steps leaves the
 * profile unwritten. The tests then ask git itself for its view. The last group covers the search
 * for a repository's own config file, which stops at the checkout root and skips files that others
 * could have altered.
 */
#include "config/git_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "config/fixture.h"

namespace ks::config::test {
namespace {

const std::string kProd(settings::kProductionAddress);
// The leading newline sets the block off with an empty line. The text must match the guard's own
// header byte for byte, since the tests compare the whole exclude file.
const std::string kBlockHead = "\n# Kestrova CLI profile \u2014 holds credentials\n";

class GitGuardTest : public ConfigFixture {
 protected:
  std::string repo;

  void SetUp() override {
    if (!LookPath("git", env).ok()) GTEST_SKIP() << "git is not installed";
    repo = initRepo("repo");
  }
  std::string exclude() const { return ks::test::readFile(repo + "/.git/info/exclude"); }
  // Asks git rather than the guard. With --no-index the ignore rules are judged even for a tracked
  // path, and "--" lets a name begin with a dash.
  bool checkIgnored(const std::string& dir, const std::string& name) {
    return gitSucceeds(dir, {"check-ignore", "-q", "--no-index", "--", name});
  }
  // A store whose home lies inside the repository, its profile folder made.
  Store storeWithHomeIn(const std::string& rel, const std::string& name = "prod") {
    // Writing .keep makes the profile folder beforehand; the first-save test below leaves this out
    // on purpose.
    tmp.write("repo/" + rel + "/.kestrova/ks/profiles/.keep", "");
    return store(name).WithHome(repo + "/" + rel);
  }
  // The expected rules for a profile named prod: the file itself and the temporary names used
  // while saving. The leading slash ties both to the top of the checkout, so rel must be relative
  // to that.
  std::string block(const std::string& rel) const {
    return kBlockHead + "/" + rel + "/prod.json\n/" + rel + "/.kestrova-*.tmp\n";
  }
};

TEST_F(GitGuardTest, OutsideACheckoutNoGitIsNeeded) {
  // The PATH is emptied after SetUp has used git, so a save that tried to run git would fail here.
  setEnv("PATH", "");
  EXPECT_FALSE(insideCheckout(home()));
  EXPECT_TRUE(store().Save(complete(kProd)).ok());
  EXPECT_TRUE(store().Preflight().ok());
}

TEST_F(GitGuardTest, AppendsAnAnchoredBlockOnce) {
  // A new repository may already have an exclude file with text of its own, so the expected
  // content is always what was there plus the block.
  const std::string before = exclude();
  Store s = storeWithHomeIn("h");
  auto pre = s.Preflight();
  ASSERT_TRUE(pre.ok()) << pre.error().message();
  EXPECT_EQ(exclude(), before + block("h/.kestrova/ks/profiles"));
  EXPECT_FALSE(exists(repo + "/h/.kestrova/ks/profiles/prod.json"));  // Preflight writes no profile

  ASSERT_TRUE(s.Save(complete(kProd)).ok());
  ASSERT_TRUE(s.Save(complete(kProd)).ok());
  EXPECT_EQ(exclude(), before + block("h/.kestrova/ks/profiles"));  // nothing more appended
  EXPECT_TRUE(checkIgnored(repo, "h/.kestrova/ks/profiles/prod.json"));
  EXPECT_TRUE(checkIgnored(repo, "h/.kestrova/ks/profiles/.kestrova-abc123.tmp"));
  // Only this credential file: files of the same name elsewhere stay visible to git.
  EXPECT_FALSE(checkIgnored(repo, "prod.json"));
  EXPECT_FALSE(checkIgnored(repo, "src/prod.json"));
  EXPECT_FALSE(checkIgnored(repo, "src/.kestrova-abc123.tmp"));
  // Git lists each untracked file it does not ignore, so the absence of prod.json shows that the
  // rule works from the user's side too.
  EXPECT_EQ(git(repo, {"status", "--porcelain", "--untracked-files=all"}),
            "?? .keep\n?? h/.kestrova/ks/profiles/.keep\n");
}

TEST_F(GitGuardTest, AlreadyIgnoredLeavesTheExcludeFileAlone) {
  // Both names the guard needs are covered, the profile and the temporary file, so it has nothing
  // to add.
  tmp.write("repo/.gitignore", "prod.json\n.kestrova-*.tmp\n");
  const std::string before = exclude();
  ASSERT_TRUE(storeWithHomeIn("h").Save(complete(kProd)).ok());
  EXPECT_EQ(exclude(), before);
}

TEST_F(GitGuardTest, ExcludeFileWithoutFinalNewline) {
  tmp.write("repo/.git/info/exclude", "# mine");
  ASSERT_TRUE(storeWithHomeIn("h").Save(complete(kProd)).ok());
  // The first newline ends the user's line; without it the block would run on from "# mine". The
  // block's own newline then gives the empty line.
  EXPECT_EQ(exclude(), "# mine\n" + block("h/.kestrova/ks/profiles"));

  // A missing exclude file (and info folder) is created.
  ::unlink((repo + "/.git/info/exclude").c_str());
  ::rmdir((repo + "/.git/info").c_str());
  ASSERT_TRUE(storeWithHomeIn("h2").Save(complete(kProd)).ok());
  // With no earlier text there is no line to end, so the file is exactly the block.
  EXPECT_EQ(exclude(), block("h2/.kestrova/ks/profiles"));
}

// Ignore rules have no effect on a file git already tracks, so adding one could not help, and the
// save has to be refused.
TEST_F(GitGuardTest, TrackedProfileIsRefusedAndTheIndexUntouched) {
  Store s = storeWithHomeIn("h");
  tmp.write("repo/h/.kestrova/ks/profiles/prod.json", "{}");
  git(repo, {"add", "h/.kestrova/ks/profiles/prod.json"});
  // The staged listing includes each file's content hash, so comparing it later would show a
  // changed entry as well as a removed one.
  const std::string index = git(repo, {"ls-files", "--stage"});
  const std::string before = exclude();
  auto r = s.Save(complete(kProd));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "refusing to write credentials to " + repo +
                                     "/h/.kestrova/ks/profiles/prod.json: prod.json is tracked by git; remove it from "
                                     "the index before it can hold credentials");
  EXPECT_EQ(tmp.read("repo/h/.kestrova/ks/profiles/prod.json"), "{}");
  EXPECT_EQ(git(repo, {"ls-files", "--stage"}), index);
  EXPECT_EQ(exclude(), before);
  // Preflight refuses on the same grounds, which lets a login fail before it has a token to store.
  EXPECT_FALSE(s.Preflight().ok());
}

// The first save in a home inside a checkout, its profile folders not made
// yet: the guard makes them before it asks git, whether the save itself
// (configure) or the login's preflight comes first.
TEST_F(GitGuardTest, TheFirstSaveMakesTheProfileFoldersBeforeAskingGit) {
  struct Case {
    std::string home;  // relative to the repository; "" for its root
    bool preflightFirst;
  };
  // The homes are the checkout root, a missing folder, and a missing folder whose parent is
  // missing too.
  const Case cases[] = {{"", false}, {"fresh", true}, {"deeper/home", false}};
  for (const Case& c : cases) {
    const std::string home = c.home.empty() ? repo : repo + "/" + c.home;
    // For "fresh" this gives fresh/.kestrova/ks/profiles; for the root the leading part and its
    // slash are left out, as a pattern with a double slash would not match.
    const std::string rel = (c.home.empty() ? "" : c.home + "/") + ".kestrova/ks/profiles";
    // Read anew for each case, because every home adds a block of its own to the same file.
    const std::string before = exclude();
    Store s = store().WithHome(home);
    if (c.preflightFirst) {
      auto pre = s.Preflight();
      ASSERT_TRUE(pre.ok()) << c.home << ": " << pre.error().message();
      EXPECT_FALSE(exists(repo + "/" + rel + "/prod.json")) << c.home;
    }
    for (int save = 0; save < 2; ++save) {
      auto r = s.Save(complete(kProd));
      ASSERT_TRUE(r.ok()) << c.home << ": " << r.error().message();
    }
    EXPECT_EQ(exclude(), before + block(rel)) << c.home;  // written once over both saves
    for (const std::string& folder : {home + "/.kestrova", home + "/.kestrova/ks", repo + "/" + rel})
      EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_EQ(modeOf(repo + "/" + rel + "/prod.json"), 0600u) << c.home;
    // Git does not list empty folders, and the profile in each is ignored, so only the
    // repository's .keep is left.
    EXPECT_EQ(git(repo, {"status", "--porcelain", "--untracked-files=all"}), "?? .keep\n") << c.home;
  }
}

TEST_F(GitGuardTest, GitMissingInsideACheckoutIsRefused) {
  Store s = storeWithHomeIn("h");
  // The store made above sees this change because it refers to the fixture's env. The checkout
  // must therefore be recognised without git's help, or the save would pass as one outside any
  // repository.
  setEnv("PATH", "/nonexistent");
  auto r = s.Save(complete(kProd));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "refusing to write credentials to " + repo +
                                     "/h/.kestrova/ks/profiles/prod.json: " + repo +
                                     "/h/.kestrova/ks/profiles is inside a git checkout but the git binary is "
                                     "unavailable, so prod.json cannot be verified as ignored; refusing to store "
                                     "credentials there: exec: \"git\": executable file not found in $PATH");
  EXPECT_FALSE(exists(repo + "/h/.kestrova/ks/profiles/prod.json"));
}

// Git ranks .gitignore files above info/exclude, so the "!prod.json" below cancels the rule the
// guard appends. Asking git again after the append is what catches this.
TEST_F(GitGuardTest, OutrankingGitignoreRuleIsRefused) {
  Store s = storeWithHomeIn("h");
  tmp.write("repo/h/.kestrova/ks/profiles/.gitignore", "!prod.json\n");
  auto r = s.Save(complete(kProd));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "refusing to write credentials to " + repo +
                                     "/h/.kestrova/ks/profiles/prod.json: prod.json is still not ignored by git after "
                                     "writing " +
                                     repo +
                                     "/.git/info/exclude (a .gitignore rule outranks it); refusing "
                                     "to store credentials there");
  EXPECT_FALSE(exists(repo + "/h/.kestrova/ks/profiles/prod.json"));
  // The refusal comes before the credentials reach the disk under any name, the temporary one
  // included.
  EXPECT_TRUE(tempFilesIn(repo + "/h/.kestrova/ks/profiles").empty());
}

// A repository's own configuration and files must not turn the guard into
// a way to run its programs or write outside it.
TEST_F(GitGuardTest, TheRepositoryRunsNothingAndLeadsNowhere) {
  const std::string marker = tmp.file("fsmonitor-ran");
  // If git were to run this script, it would write its environment to the marker file, so the
  // marker's absence shows that the script did not run.
  tmp.write("monitor.sh", "#!/bin/sh\nenv > " + marker + "\n");
  ::chmod(tmp.file("monitor.sh").c_str(), 0755);
  git(repo, {"config", "core.fsmonitor", tmp.file("monitor.sh")});
  setEnv("KS_TOKEN", "tok-from-the-environment");
  Store s = storeWithHomeIn("h");
  ASSERT_TRUE(s.Save(complete(kProd)).ok());
  // This must come before any further git call through the fixture: those run with the
  // repository's configuration as it stands and could start the monitor themselves.
  EXPECT_FALSE(exists(marker));

  // An exclude file that is a link to a file outside is refused, and so is
  // the save; the file it leads to stays as it was.
  const std::string outside = tmp.write("outside-rc", "export PATH\n");
  ::unlink((repo + "/.git/info/exclude").c_str());
  ASSERT_EQ(::symlink(outside.c_str(), (repo + "/.git/info/exclude").c_str()), 0);
  // A new home means that no profile exists there yet, so the check below that none was made has
  // meaning.
  Store other = storeWithHomeIn("other");
  auto r = other.Save(complete(kProd));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "refusing to write credentials to " + repo +
                                     "/other/.kestrova/ks/profiles/prod.json: " + repo +
                                     "/.git/info/exclude is a symbolic link; refusing to follow it to add the "
                                     "credential file's git ignore rule");
  EXPECT_EQ(ks::test::readFile(outside), "export PATH\n");
  EXPECT_FALSE(exists(repo + "/other/.kestrova/ks/profiles/prod.json"));

  // So is an info folder that is a link to a folder outside (an unpacked
  // project ships its .git as it likes): nothing is made or written there.
  const std::string outsideFolder = tmp.file("outside-info");
  ASSERT_EQ(::mkdir(outsideFolder.c_str(), 0755), 0);
  ::unlink((repo + "/.git/info/exclude").c_str());
  // Removing the folder works only when it is empty, hence the link inside it is unlinked first.
  ASSERT_EQ(::rmdir((repo + "/.git/info").c_str()), 0);
  ASSERT_EQ(::symlink(outsideFolder.c_str(), (repo + "/.git/info").c_str()), 0);
  Store third = storeWithHomeIn("third");
  r = third.Save(complete(kProd));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "refusing to write credentials to " + repo +
                                     "/third/.kestrova/ks/profiles/prod.json: " + repo +
                                     "/.git/info is a symbolic link; refusing to follow it to add the "
                                     "credential file's git ignore rule");
  EXPECT_FALSE(exists(outsideFolder + "/exclude"));
  EXPECT_FALSE(exists(repo + "/third/.kestrova/ks/profiles/prod.json"));
}

TEST_F(GitGuardTest, LinkedWorktreeUsesTheCommonExcludeFile) {
  // The worktree needs a commit to check out, and the identity for it comes from the fixture's
  // environment.
  git(repo, {"commit", "-q", "--allow-empty", "-m", "init"});
  git(repo, {"worktree", "add", "-q", tmp.file("wt")});
  EXPECT_TRUE(isCheckoutRoot(tmp.file("wt")));  // ".git" is a file there
  // This reads the main repository's file, which git shares among linked worktrees; the new rule
  // has to land there to take effect in wt.
  const std::string before = exclude();
  tmp.write("wt/h/.kestrova/ks/profiles/.keep", "");
  ASSERT_TRUE(store().WithHome(tmp.file("wt/h")).Save(complete(kProd)).ok());
  // The pattern is relative to the worktree's own top, so wt/h becomes /h, with no trace of wt.
  EXPECT_EQ(exclude(), before + block("h/.kestrova/ks/profiles"));
  EXPECT_TRUE(checkIgnored(tmp.file("wt"), "h/.kestrova/ks/profiles/prod.json"));
}

TEST_F(GitGuardTest, RelativePathsFromASubfolderAreGuarded) {
  tmp.write("repo/sub/h/.kestrova/ks/profiles/.keep", "");
  setCwd(repo + "/sub");
  Store s = store().WithHome("h");
  // The path stays relative as given; the guard has to combine it with the working folder of env,
  // not with that of the test process.
  ASSERT_EQ(s.Path().value(), "h/.kestrova/ks/profiles/prod.json");
  ASSERT_TRUE(s.Save(complete(kProd)).ok());
  EXPECT_TRUE(exists(repo + "/sub/h/.kestrova/ks/profiles/prod.json"));
  EXPECT_TRUE(checkIgnored(repo, "sub/h/.kestrova/ks/profiles/prod.json"));
  // Although the save was made from sub, the rule starts at the repository's top: h becomes
  // /sub/h.
  EXPECT_EQ(exclude().find(kBlockHead + "/sub/h/.kestrova/ks/profiles/prod.json\n") != std::string::npos, true);

  // From repo/sub this leads to repo/cfg/p.json, so the ".." must be worked out before the pattern
  // is built.
  setEnv("KS_CONFIG", "../cfg/p.json");
  tmp.write("repo/cfg/.keep", "");
  ASSERT_TRUE(store().Save(complete(kProd)).ok());
  EXPECT_TRUE(checkIgnored(repo, "cfg/p.json"));
  EXPECT_TRUE(checkIgnored(repo, "cfg/.kestrova-x.tmp"));
}

TEST_F(GitGuardTest, SymlinksIntoACheckoutAreGuarded) {
  // A profile file that links into the repository.
  tmp.write("repo/secret/p.json", "{}");
  tmp.write("outside/.keep", "");
  // The link lies outside the repository and its target inside. Judged by the link's own folder,
  // the save would seem to need no rule.
  ASSERT_EQ(::symlink((repo + "/secret/p.json").c_str(), tmp.file("outside/link.json").c_str()), 0);
  setEnv("KS_CONFIG", tmp.file("outside/link.json"));
  ASSERT_TRUE(store().Save(complete(kProd)).ok());
  EXPECT_TRUE(checkIgnored(repo, "secret/p.json"));
  // The token is found in the target, so the save wrote through the link and did not replace it.
  EXPECT_NE(tmp.read("repo/secret/p.json").find("token"), std::string::npos);
  // With the variable gone, the store's path comes from its home folder again, as the next part
  // needs.
  env = env.without("KS_CONFIG");

  // A home folder that links into the repository.
  tmp.write("repo/linked/.kestrova/ks/profiles/.keep", "");
  ASSERT_EQ(::symlink((repo + "/linked").c_str(), tmp.file("linkhome").c_str()), 0);
  ASSERT_TRUE(store().WithHome(tmp.file("linkhome")).Save(complete(kProd)).ok());
  EXPECT_TRUE(checkIgnored(repo, "linked/.kestrova/ks/profiles/prod.json"));
  EXPECT_EQ(git(repo, {"status", "--porcelain", "--untracked-files=all"}),
            "?? .keep\n?? linked/.kestrova/ks/profiles/.keep\n");  // secret/p.json is ignored
}

TEST_F(GitGuardTest, OptionLikeAndGlobNamesAreLiteral) {
  // Read as a glob, "-p[1].json" matches this tracked file, and a guard that passed the name on
  // unescaped would wrongly refuse the save.
  tmp.write("repo/d/-p1.json", "tracked, and matched by the glob -p[1].json");
  git(repo, {"add", "--", "d/-p1.json"});
  setEnv("KS_CONFIG", repo + "/d/-p[1].json");
  auto r = store().SaveTo(repo + "/d/-p[1].json", complete(kProd));
  ASSERT_TRUE(r.ok()) << r.message();
  // The opening bracket is escaped in the profile's rule, while the star in the second rule stays
  // a wildcard.
  EXPECT_NE(exclude().find("/d/-p\\[1].json\n/d/.kestrova-*.tmp\n"), std::string::npos) << exclude();
  EXPECT_TRUE(checkIgnored(repo + "/d", "-p[1].json"));
  EXPECT_FALSE(checkIgnored(repo + "/d", "-p2.json"));
  EXPECT_FALSE(tracked(repo + "/d", "-p[1].json", env).value());
  EXPECT_TRUE(tracked(repo + "/d", "-p1.json", env).value());

  // Pathspec magic in a name: ":(top)p.json" must not be answered for the
  // root's p.json, which the .gitignore below ignores.
  tmp.write("repo/.gitignore", "/p.json\n.kestrova-*.tmp\n");
  // Git reads a leading ":(top)" as "from the repository root". Taken that way, the question would
  // be about the ignored p.json, and no rule would be added for the file really written.
  ASSERT_TRUE(store().SaveTo(repo + "/d/:(top)p.json", complete(kProd)).ok());
  // Asked from the root, the name starts with "d/", so git takes the rest literally.
  EXPECT_TRUE(checkIgnored(repo, "d/:(top)p.json"));
}

TEST(GitGuardPatterns, EscapeGlobCharacters) {
  // Space, star, question mark, opening bracket and backslash each get a backslash; a closing
  // bracket alone has no special meaning and stays.
  EXPECT_EQ(anchoredPattern("a b/c*d?[e]\\.json"), "/a\\ b/c\\*d\\?\\[e]\\\\.json");
  EXPECT_EQ(anchoredPattern("dir*/.kestrova-*.tmp", 5), "/dir\\*/.kestrova-*.tmp");
  EXPECT_EQ(excludeBlock("", "/a", "/b"), kBlockHead + "/a\n/b\n");
  EXPECT_EQ(excludeBlock("x\n", "/a", "/b"), kBlockHead + "/a\n/b\n");
  // The first argument is the file's present text; it ends without a newline, so one is put before
  // the block.
  EXPECT_EQ(excludeBlock("x", "/a", "/b"), "\n" + kBlockHead + "/a\n/b\n");
}

using RepoConfigTest = GitGuardTest;

TEST_F(RepoConfigTest, DiscoveryStopsAtTheCheckoutRoot) {
  tmp.write("repo/sub/deeper/.keep", "");
  EXPECT_FALSE(DiscoverRepoConfig(repo + "/sub/deeper").has_value());
  tmp.write(".kestrova.json", "{}");  // above the checkout root: never found
  EXPECT_FALSE(DiscoverRepoConfig(repo + "/sub/deeper").has_value());

  const std::string atRoot = tmp.write("repo/.kestrova.json", "{}");
  EXPECT_EQ(DiscoverRepoConfig(repo + "/sub/deeper").value_or(""), atRoot);
  ::mkdir((repo + "/sub/deeper/.kestrova.json").c_str(), 0700);  // a folder of that name is passed over
  // The search does not stop at the folder of that name but goes on up to the file at the root.
  EXPECT_EQ(DiscoverRepoConfig(repo + "/sub/deeper").value_or(""), atRoot);
  const std::string nearer = tmp.write("repo/sub/.kestrova.json", "{}");
  EXPECT_EQ(DiscoverRepoConfig(repo + "/sub/deeper").value_or(""), nearer);
  // The dots are resolved before the walk starts, so it begins at the root and does not meet the
  // nearer file in sub.
  EXPECT_EQ(DiscoverRepoConfig(repo + "/sub/deeper/../..").value_or(""), atRoot);
  EXPECT_FALSE(DiscoverRepoConfig("sub/deeper").has_value());

  // Outside any checkout nothing is found, even in the folder itself.
  tmp.write("work/.kestrova.json", "{}");
  EXPECT_FALSE(DiscoverRepoConfig(tmp.file("work")).has_value());
}

// Two files are laid out so that a skipped one shows: the search then goes on upwards and returns
// the one at the root.
TEST_F(RepoConfigTest, FilesOthersCanWriteAreSkipped) {
  const std::string atRoot = tmp.write("repo/.kestrova.json", "{}");
  const std::string nearer = tmp.write("repo/sub/.kestrova.json", "{}");
  // Write permission for the group alone, for others alone, and for both.
  for (unsigned mode : {0664u, 0646u, 0622u}) {
    ::chmod(nearer.c_str(), mode);
    EXPECT_EQ(DiscoverRepoConfig(repo + "/sub").value_or(""), atRoot) << std::oct << mode;
  }
  ::chmod(nearer.c_str(), 0644);
  EXPECT_EQ(DiscoverRepoConfig(repo + "/sub").value_or(""), nearer);
  // A folder on the way that others may write, not sticky, lets them swap
  // the file; a link there of theirs too.
  ::chmod((repo + "/sub").c_str(), 0777);
  EXPECT_EQ(DiscoverRepoConfig(repo + "/sub").value_or(""), atRoot);
  ::chmod((repo + "/sub").c_str(), 01777);
  // In a sticky folder users cannot rename or delete one another's files, so the owner's file
  // there can be relied on again.
  EXPECT_EQ(DiscoverRepoConfig(repo + "/sub").value_or(""), nearer);
  if (::geteuid() == 0) {  // only root can hand a file to another user
    ::unlink(nearer.c_str());
    ASSERT_EQ(::symlink(atRoot.c_str(), nearer.c_str()), 0);
    // The call changes the owner of the link itself and not of the file it leads to.
    ASSERT_EQ(::lchown(nearer.c_str(), 12345, 12345), 0);
    // Others can create links in a sticky folder that is open to them, so the link's owner
    // decides. Once the folder is closed to them, the same link is accepted.
    EXPECT_EQ(DiscoverRepoConfig(repo + "/sub").value_or(""), atRoot);
    ::chmod((repo + "/sub").c_str(), 0755);
    EXPECT_EQ(DiscoverRepoConfig(repo + "/sub").value_or(""), nearer);
    ::unlink(nearer.c_str());
    tmp.write("repo/sub/.kestrova.json", "{}");
    ASSERT_EQ(::chown(nearer.c_str(), 12345, 12345), 0);
    // For the file itself a foreign owner is enough to have it skipped, even in a folder others
    // cannot write to.
    EXPECT_EQ(DiscoverRepoConfig(repo + "/sub").value_or(""), atRoot);
  }
  ::chmod((repo + "/sub").c_str(), 0755);
}

TEST_F(RepoConfigTest, ProdWarnsAboutARepoProfileAndOthersImportIt) {
  // The address ends in a plain slash; the warnings below show it normalised, with /workflow as
  // its path.
  const std::string file =
      tmp.write("repo/.kestrova.json", R"({"base_url":"https://platform-dev.kestrova.com/","token":"repo-token"})");
  tmp.write("repo/sub/.keep", "");
  setCwd(repo + "/sub");

  auto prod = store().Load();
  ASSERT_TRUE(prod.ok());
  EXPECT_EQ(prod->Token, "");  // never read for prod
  // Taking the warnings also empties the stream, so each later comparison sees just what came
  // after.
  EXPECT_EQ(takeWarnings(),
            "ks: warning: " + file +
                " in this checkout targets https://platform-dev.kestrova.com/workflow, but this "
                "command is running against the \"prod\" profile (" +
                kProd +
                ").\n"
                "ks: warning: repo-scoped profiles are no longer read; run `ks --profile dev ...` for that backend, or "
                "delete " +
                file + " to silence this.\n");

  auto dev = store("dev").Load();
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev->Token, "repo-token");
  // LoadStored is asked separately to show that the token was saved, not merely passed through by
  // Load.
  EXPECT_EQ(store("dev").LoadStored()->Token, "repo-token");  // cached under the home folder
  // The import is said, with the file that now holds the token.
  EXPECT_EQ(takeWarnings(),
            "ks: warning: imported " + file +
                " as profile dev (https://platform-dev.kestrova.com/workflow): its token is now saved in " + home() +
                "/.kestrova/ks/profiles/dev.json; delete that file to undo.\n");
  ASSERT_TRUE(store("dev").Load().ok());
  EXPECT_EQ(takeWarnings(), "");  // the saved profile is read from then on

  // A repository file anyone may edit is not imported.
  ::chmod(file.c_str(), 0666);
  auto qaFile = tmp.write("repo/.kestrova.json", R"({"base_url":"https://platform-qa.kestrova.com","token":"x"})");
  ::chmod(qaFile.c_str(), 0666);
  // The load still succeeds, but with an empty token: a file that is skipped counts as not being
  // there.
  EXPECT_EQ(store("qa").Load()->Token, "");
}

}  // namespace
}  // namespace ks::config::test
