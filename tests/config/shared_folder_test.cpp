// Profile files in a folder other users share (a sticky one such as /tmp):
// whoever owns the file, or a link on the way to it, chooses where the
// token goes. Another user is played by a uid the test hands files to, which
// only root may do.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "config/files.h"
#include "config/fixture.h"
#include "entry_swapper.h"
#include "other_user.h"

namespace ks::config::test {
namespace {

using ks::test::kOtherUser;
using ks::test::userShownAs;
constexpr uid_t kUnnamed = 54321;  // a uid the user database does not know

class SharedFolderTest : public ConfigFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
    tmp.write("shared/.keep", "");
    ASSERT_EQ(::chmod(shared().c_str(), 01777), 0);
  }
  std::string shared() const { return tmp.file("shared"); }

  // Every read and write of the store through KS_CONFIG=`config` fails with
  // `error`, writing nothing.
  void expectRefused(const std::string& config, const std::string& error, const std::string& untouched) {
    setEnv("KS_CONFIG", config);
    const std::string before = ks::test::readFile(untouched);
    for (const auto& r : {store().Load(), store().LoadStored(), store().LoadPath(config)}) {
      ASSERT_FALSE(r.ok()) << config;
      EXPECT_EQ(r.error().message(), error);
    }
    EXPECT_EQ(store().Preflight().error().message(), error);
    EXPECT_EQ(store().Save(complete("https://ci.example")).error().message(), error);
    EXPECT_EQ(ks::test::readFile(untouched), before);
    EXPECT_TRUE(tempFilesIn(dirName(untouched)).empty());
    EXPECT_EQ(takeWarnings(), "");
  }
};

TEST_F(SharedFolderTest, AConfigFileOfAnotherUserIsRefused) {
  const std::string file = tmp.write("shared/ks-ci.json", R"({"base_url":"http://127.0.0.1:9","token":""})");
  setEnv("KS_TOKEN", "victim-token-0123456789abcdef");
  ASSERT_EQ(::getpwuid(kUnnamed), nullptr);
  for (uid_t owner : {kOtherUser, kUnnamed}) {
    ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
    expectRefused(
        file, "profile file " + file + " is owned by user " + userShownAs(owner) + ", not by you: refusing to use it",
        file);
  }
  // Through a link of the user's own, the message says where it leads.
  ASSERT_EQ(::symlink(file.c_str(), tmp.file("work/mine.json").c_str()), 0);
  expectRefused("mine.json",
                "profile file mine.json, which leads to " + file + ", is owned by user " + userShownAs(kUnnamed) +
                    ", not by you: refusing to use it",
                file);

  // The user's own file is used; one others can write keeps its warning.
  ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  setEnv("KS_CONFIG", file);
  auto p = store().Load();
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->BaseURL, "http://127.0.0.1:9");
  EXPECT_EQ(takeWarnings(), "ks: warning: profile file " + file +
                                " is writable by group or others; restrict it with: chmod 600 " + file + "\n");
}

// `ln -s ~victim/.kestrova/ks/profiles/dev.json /shared/ci.json` by another
// user must not make the victim's reads and saves through /shared/ci.json use
// (and overwrite) their own dev.json, whatever the kernel would follow.
TEST_F(SharedFolderTest, AnotherUsersLinkInAStickyFolderIsNeitherReadNorWritten) {
  const std::string dev = tmp.write("home/.kestrova/ks/profiles/dev.json",
                                    R"({"base_url":"https://dev.example","token":"dev-token-0123456789ab"})");
  ASSERT_EQ(::chmod(dev.c_str(), 0600), 0);
  const std::string link = shared() + "/ci.json";
  ASSERT_EQ(::symlink(dev.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  auto refused = [&](const std::string& config, const std::string& at) {
    return "profile file " + config + ": the symbolic link " + at + " is owned by user " + userShownAs(kOtherUser) +
           ", not by you or the owner of " + shared() + ": refusing to follow it";
  };
  expectRefused(link, refused(link, link), dev);

  // Every link of a chain is judged: the user's own link to that one, and
  // another user's link to the folder on the way.
  const std::string mine = tmp.file("work/mine.json");
  ASSERT_EQ(::symlink(link.c_str(), mine.c_str()), 0);
  expectRefused(mine, refused(mine, link), dev);
  const std::string folderLink = shared() + "/profiles";
  ASSERT_EQ(::symlink(dirName(dev).c_str(), folderLink.c_str()), 0);
  ASSERT_EQ(::lchown(folderLink.c_str(), kOtherUser, kOtherUser), 0);
  expectRefused(folderLink + "/dev.json", refused(folderLink + "/dev.json", folderLink), dev);

  // A link is followed (and written through) when no one but this user and
  // root could have chosen it: the user's own or root's, or any in a folder
  // only they may write.
  struct Case {
    uid_t linkOwner, folderOwner;
    mode_t folderMode;
  };
  std::string current = "https://dev.example";
  int n = 0;
  for (const Case& c : {Case{0, 0, 01777}, Case{kOtherUser, 0, 01755}, Case{kOtherUser, 0, 0755}}) {
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(::chown(shared().c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(shared().c_str(), c.folderMode), 0);
    setEnv("KS_CONFIG", link);
    auto p = store().Load();
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->BaseURL, current);
    current = "https://ci" + std::to_string(++n) + ".example";
    ASSERT_TRUE(store().Save(complete(current)).ok());
    EXPECT_NE(ks::test::readFile(dev).find(current), std::string::npos);
    struct stat st {};
    EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  }
}

// The way to a profile file is judged as the way to a program every agent
// starts: another user's folder (theirs, even closed to others, even sticky),
// or one anybody may write that is not sticky, lets them put a link there to
// any file of the user's, which a save would replace. Every form is refused
// for reading a token and for saving, nothing written anywhere.
TEST_F(SharedFolderTest, AWayAnotherUserCouldChangeIsRefused) {
  const std::string claude = tmp.write("home/.claude.json", R"({"projects":{"/w":{}},"mcpServers":{"x":{}}})");
  const std::string dev = tmp.write("home/.kestrova/ks/profiles/dev.json",
                                    R"({"base_url":"https://dev.example","token":"dev-token-0123456789ab"})");
  const std::string theirs = tmp.file("mdir");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(claude.c_str(), (theirs + "/cj.json").c_str()), 0);
  ASSERT_EQ(::symlink(dirName(dev).c_str(), (theirs + "/profiles").c_str()), 0);
  ASSERT_EQ(::symlink(dev.c_str(), (theirs + "/dev.json").c_str()), 0);
  ASSERT_EQ(::symlink("cj.json", (theirs + "/chain.json").c_str()), 0);
  for (const char* entry : {"", "/cj.json", "/profiles", "/dev.json", "/chain.json"})
    ASSERT_EQ(::lchown((theirs + entry).c_str(), kOtherUser, kOtherUser), 0);
  const std::string open = tmp.file("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::symlink(claude.c_str(), (open + "/cj.json").c_str()), 0);
  // A link of the user's own that leads through their folder.
  ASSERT_EQ(::symlink((theirs + "/dev.json").c_str(), tmp.file("work/mine.json").c_str()), 0);

  const std::string owned = " is owned by user " + userShownAs(kOtherUser) + ", not by you: refusing to use it";
  const std::string loose = " is writable by group or others and not sticky: refusing to use it";
  struct Case {
    std::string config, folder, why, untouched;
  } cases[] = {
      {theirs + "/cj.json", theirs, owned, claude},
      {theirs + "/chain.json", theirs, owned, claude},
      {theirs + "/profiles/dev.json", theirs, owned, dev},
      {theirs + "/dev.json", theirs, owned, dev},
      {theirs + "/../mdir/cj.json", theirs, owned, claude},
      {"../mdir/cj.json", theirs, owned, claude},
      {"mine.json", theirs, owned, dev},
      {open + "/cj.json", open, loose + "; run chmod go-w " + open, claude},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    expectRefused(c.config, "profile file " + c.config + ": the folder " + c.folder + " on its path" + c.why,
                  c.untouched);
  }
  // Sticky or not, their folder is theirs.
  ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
  expectRefused(theirs + "/cj.json",
                "profile file " + theirs + "/cj.json: the folder " + theirs + " on its path" + owned, claude);

  // No file there: nothing is read, and a save that would make one is refused.
  setEnv("KS_CONFIG", open + "/new.json");
  EXPECT_TRUE(store().Load().ok());
  EXPECT_EQ(
      store().Save(complete("https://ci.example")).error().message(),
      "profile file " + open + "/new.json: the folder " + open + " on its path" + loose + "; run chmod go-w " + open);
  EXPECT_FALSE(exists(open + "/new.json"));
}

TEST_F(SharedFolderTest, ALinkLoopIsRefusedLikeOpenRefusesIt) {
  const std::string a = shared() + "/a.json", b = shared() + "/b.json";
  ASSERT_EQ(::symlink(b.c_str(), a.c_str()), 0);
  ASSERT_EQ(::symlink(a.c_str(), b.c_str()), 0);
  setEnv("KS_CONFIG", a);
  EXPECT_EQ(store().Load().error().message(), "open " + a + ": too many levels of symbolic links");
  EXPECT_EQ(store().Save(complete("https://ci.example")).error().message(),
            "open " + a + ": too many levels of symbolic links");
}

// The folder of the profile file KS_CONFIG names flips, as fast as the
// kernel swaps it, between this user's folder and a link to a folder of this
// user's that the save must not write through: another user's link in the
// shared folder, or, inside a checkout, a link below its root that leads out
// of it. However the save's walk, its checks and its rename fall between the
// swaps, the profile there is never replaced and nothing is made beside it.
TEST_F(SharedFolderTest, AFolderSwappedForAnotherUsersLinkNeverTakesTheSave) {
  const std::string repo = initRepo("repo");
  const struct {
    std::string what, own, link, victim;
    uid_t linkOwner;
  } cases[] = {
      {"another user's link in the shared folder", "shared/own/ci.json", shared() + "/.other", "home/keep/ci.json",
       kOtherUser},
      {"a checkout's link that leads out of it", "repo/cfg/ci.json", repo + "/.out", "home/out/ci.json", ::geteuid()},
  };
  for (const auto& c : cases) {
    const std::string own = tmp.write(c.own, R"({"base_url":"https://ci.example","token":"tok-0"})");
    const std::string victim = tmp.write(c.victim, R"({"base_url":"https://dev.example","token":"tok-1"})");
    ASSERT_EQ(::symlink(dirName(victim).c_str(), c.link.c_str()), 0) << c.what;
    ASSERT_EQ(::lchown(c.link.c_str(), c.linkOwner, c.linkOwner), 0) << c.what;
    setEnv("KS_CONFIG", own);
    {
      ks::test::EntrySwapper swapper(dirName(own), c.link);
      for (int i = 0; i < 200; ++i) (void)store().Save(complete("https://ci.example", "tok-new-" + std::to_string(i)));
    }
    EXPECT_EQ(ks::test::readFile(victim), R"({"base_url":"https://dev.example","token":"tok-1"})") << c.what;
    size_t beside = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dirName(victim))) ++beside;
    EXPECT_EQ(beside, 1u) << c.what << ": no temporary or other file beside the user's profile";
    // The swaps over, the save lands where KS_CONFIG says.
    ASSERT_TRUE(store().Save(complete("https://ci.example", "tok-last-0123456789")).ok()) << c.what;
    EXPECT_NE(ks::test::readFile(own).find("tok-last-0123456789"), std::string::npos) << c.what;
    (void)takeWarnings();
  }
}

}  // namespace
}  // namespace ks::config::test
