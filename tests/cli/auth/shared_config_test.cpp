// Profile files in a folder other users share (KS_CONFIG, a home folder given):
// another user's file, or their link to a profile of the user's own, is refused by
// the commands before anything is sent or written. Another user is played by
// a uid the test hands files to, which only root may do.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli/auth/auth_fixture.h"
#include "other_user.h"
#include "profile_file.h"

namespace ks::test {
namespace {

class SharedConfigTest : public AuthTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
    AuthTest::SetUp();
    shared.write(".keep", "");
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  }
  TempDir shared;
};

TEST_F(SharedConfigTest, AnotherUsersConfigFileGetsNoToken) {
  const std::string file = shared.write("ks-ci.json", R"({"base_url":")" + base() + R"(","token":""})");
  ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
  h.setEnv("KS_CONFIG", file);
  h.setEnv("KS_TOKEN", "victim-token-0123456789abcdef");
  RunResult r = h.run({"workflow", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lastError(r.err), "profile file " + file + " is owned by user " + userShownAs(kOtherUser) +
                                  ", not by you: refusing to use it");
  EXPECT_EQ(fake.count(), 0u);
}

// A home folder another user prepared (`--home /shared/ci-home`, or HOME):
// the profile chosen by name there is theirs, and so is where the token goes.
TEST_F(SharedConfigTest, AnotherUsersProfileInAHomeGivenGetsNoToken) {
  const std::string home = shared.file("ci-home");
  for (const char* name : {"prod", "dev"}) {
    const std::string file = profileFilePath(home, name);
    shared.write(file.substr(shared.path().size() + 1), R"({"base_url":")" + base() + R"(","token":""})");
    ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
  }
  h.setEnv("KS_TOKEN", "victim-token-0123456789abcdef");
  struct Case {
    std::vector<std::string> args;
    std::string profile, variable;
  } cases[] = {
      {{"--home", home, "workflow", "list"}, "prod", ""},
      {{"--home", home, "--profile", "dev", "workflow", "list"}, "dev", ""},
      {{"--home", home, "workflow", "list"}, "dev", "KS_PROFILE"},
      {{"--profile", "dev", "workflow", "list"}, "dev", "HOME"},
  };
  for (const Case& c : cases) {
    const std::string file = profileFilePath(home, c.profile);
    if (c.variable == "KS_PROFILE") h.setEnv("KS_PROFILE", c.profile);
    if (c.variable == "HOME") h.setEnv("HOME", home);
    RunResult r = h.run(c.args);
    h.unsetEnv("KS_PROFILE");
    h.setEnv("HOME", h.home());
    EXPECT_EQ(r.code, 1) << file;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lastError(r.err), "profile file " + file + " is owned by user " + userShownAs(kOtherUser) +
                                    ", not by you: refusing to use it");
    EXPECT_EQ(fake.count(), 0u);
  }
  // Nor is their older single profile file imported as one of the user's.
  const std::string legacy = home + "/.kestrova/ks/config.json";
  shared.write(legacy.substr(shared.path().size() + 1),
               R"({"base_url":")" + base() + R"(","token":"their-token-0123456789abcdef"})");
  ASSERT_EQ(::chown(legacy.c_str(), kOtherUser, kOtherUser), 0);
  RunResult r = h.run({"--home", home, "--profile", "local", "workflow", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "read legacy profile " + legacy + ": profile file " + legacy + " is owned by user " +
                                  userShownAs(kOtherUser) + ", not by you: refusing to use it");
  EXPECT_FALSE(std::filesystem::exists(profileFilePath(home, "local")));
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(SharedConfigTest, AnotherUsersLinkDoesNotReachTheUsersProfile) {
  h.writeProfile("dev", R"({"base_url":"https://dev.example","token":"dev-token-0123456789ab"})");
  const std::string before = profileText();
  const std::string link = shared.file("ci.json");
  ASSERT_EQ(::symlink(profilePath().c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  h.setEnv("KS_CONFIG", link);
  RunResult r = h.run({"auth", "configure", "--base-url", base(), "--token-stdin"}, "ci-token-0123456789abcdef\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "profile file " + link + ": the symbolic link " + link + " is owned by user " +
                                  userShownAs(kOtherUser) + ", not by you or the owner of " + shared.path() +
                                  ": refusing to follow it");
  EXPECT_EQ(profileText(), before);

  // The user's own link there is written through, and stays a link.
  ASSERT_EQ(::lchown(link.c_str(), ::geteuid(), ::getegid()), 0);
  r = h.run({"auth", "configure", "--base-url", base(), "--token-stdin"}, "ci-token-0123456789abcdef\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(profileText().find("ci-token-0123456789abcdef"), std::string::npos);
  struct stat st {};
  EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace ks::test
