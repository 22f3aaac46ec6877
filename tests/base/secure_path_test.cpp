#include "base/secure_path.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "other_user.h"
#include "temp_dir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

// A uid the user database knows no name for.
uid_t unnamedUid() {
  uid_t uid = 3999999;
  while (::getpwuid(uid)) --uid;
  return uid;
}

// Every message names an owner one way: the user database's name, else the
// number, as much in a link's refusal as anywhere.
TEST(UserName, TheDatabasesNameElseTheNumber) {
  if (const struct passwd* root = ::getpwuid(0)) {
    EXPECT_EQ(userName(0), root->pw_name);
  }
  const uid_t unnamed = unnamedUid();
  EXPECT_EQ(userName(unnamed), std::to_string(unnamed));
  EXPECT_EQ(anotherUsersLink("/s/l", unnamed, "/s"),
            "the symbolic link /s/l is owned by user " + std::to_string(unnamed) + ", not by you or the owner of /s");
}

// One folder of each kind side by side, with a `ks` in each; the entries of
// another user (uid 65534) only where root can hand them over.
TEST(SecurePathFault, EveryFolderAndLinkOnTheWayIsJudged) {
  test::TempDir dir;
  const std::string root = dir.path();
  const bool asRoot = ::geteuid() == 0;
  auto program = [&](const std::string& rel, unsigned mode) {
    const std::string path = dir.write(rel, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
    return path;
  };
  auto folder = [&](const std::string& rel, unsigned mode) {
    fs::create_directories(dir.file(rel));
    ::chmod(dir.file(rel).c_str(), mode);
  };
  auto link = [&](const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), dir.file(rel).c_str()), 0) << rel;
  };
  program("mine/ks", 0755);
  program("loose/ks", 0777);
  program("open/ks", 0755);
  folder("open", 0777);
  program("sticky/ks", 0755);
  program("sticky/theirs/ks", 0755);
  folder("sticky", 01777);
  link("../mine/ks", "sticky/link");
  link("ks", "mine/their-link");
  link("../loose/ks", "mine/to-loose");
  link("../open", "mine/via");
  link(root + "/open/ks", "mine/absolute");
  link("../mine/./../mine/ks", "mine/dotted");
  link("loop", "mine/loop");
  program("mine/theirs", 0755);
  if (asRoot) {
    ASSERT_EQ(::chown(dir.file("sticky/theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(dir.file("sticky/link").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(dir.file("mine/their-link").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dir.file("mine/theirs").c_str(), 65534, 65534), 0);
  }
  const std::string writable = "writable by group or others";
  const std::string theirs = "owned by user " + test::userShownAs(test::kOtherUser);
  struct Case {
    std::string rel, reason;  // reason "": nothing to fault
    bool needsRoot = false;
  } cases[] = {
      {"mine/ks", ""},
      {"loose/ks", "it is " + writable},
      {"open/ks", "the folder " + root + "/open on its path is " + writable + " and not sticky"},
      // Others may add to a sticky folder but not take or rename what is ours.
      {"sticky/ks", ""},
      {"mine/to-loose", "it is " + writable + " at " + root + "/loose/ks, where it leads"},
      {"mine/via/ks", "the folder " + root + "/open on its path is " + writable + " and not sticky"},
      {"mine/absolute", "the folder " + root + "/open on its path is " + writable + " and not sticky"},
      {"mine/dotted", ""},
      // Nothing there, or nothing the system could start: nothing to judge.
      {"mine/missing/ks", ""},
      {"mine/loop", ""},
      {"sticky/theirs/ks", "the folder " + root + "/sticky/theirs on its path is " + theirs, true},
      {"sticky/link", "the link " + root + "/sticky/link on its path, in a folder others may write, is " + theirs,
       true},
      // In a folder only we may write, a link's owner can change nothing.
      {"mine/their-link", "", true},
      {"mine/theirs", "it is " + theirs, true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !asRoot) continue;
    std::optional<PathFault> f = securePathFault(dir.file(c.rel));
    EXPECT_EQ(f ? f->reason() : "", c.reason) << c.rel;
  }
}

TEST(SecurePathFault, OnlyTheEndOfThePathMustBeClosedToOthers) {
  test::TempDir dir;
  ::chmod(dir.write("shared/mine/ks", "#!/bin/sh\n").c_str(), 0755);
  ::chmod(dir.file("shared").c_str(), 01777);
  ::chmod(dir.file("shared/mine").c_str(), 01777);
  // A sticky folder is fine on the way, not as the folder judged.
  EXPECT_FALSE(securePathFault(dir.file("shared/mine/ks")));
  std::optional<PathFault> f = securePathFault(dir.file("shared/mine"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->fault, EntryFault::Writable);
  EXPECT_EQ(f->role, PathFault::Role::Itself);
  EXPECT_EQ(f->at, dir.file("shared/mine"));
}

// The way alone: the end is left to the caller, who judges what it opens;
// every folder and link on the way is judged as before, and where the path
// leads is given, as far as it exists.
TEST(JudgePath, TheWayAloneLeavesTheEndToTheCaller) {
  test::TempDir dir;
  const std::string loose = dir.write("mine/loose.json", "{}");
  ::chmod(loose.c_str(), 0666);
  ::chmod(dir.write("open/p.json", "{}").c_str(), 0600);
  ::chmod(dir.file("open").c_str(), 0777);
  ASSERT_EQ(::symlink("loose.json", dir.file("mine/link").c_str()), 0);
  struct Case {
    std::string path, from, reason, location;
  } cases[] = {
      {loose, "/", "", loose},
      {dir.file("mine/link"), "/", "", loose},
      {"mine/link", dir.path(), "", loose},
      {dir.file("mine/new/p.json"), "/", "", dir.file("mine/new/p.json")},
      {dir.file("open/p.json"), "/",
       "the folder " + dir.file("open") + " on its path is writable by group or others and not sticky", ""},
      {"../open/p.json", dir.file("mine"),
       "the folder " + dir.file("open") + " on its path is writable by group or others and not sticky", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SecurePath judged = judgePath(c.path, PathEnd::Way, c.from);
    EXPECT_EQ(judged.fault ? judged.fault->reason() : "", c.reason);
    if (!judged.fault) {
      EXPECT_EQ(judged.walk.location(), c.location);
    }
  }
  // The end judged, the loose file is the fault.
  EXPECT_EQ(judgePath(dir.file("mine/link")).fault->reason(),
            "it is writable by group or others at " + loose + ", where it leads");
}

// A file judged as it was opened: its own owner and mode from the open
// descriptor, and the path still leading to it; another file put there after
// the open is a replacement, whatever it is.
TEST(OpenedFileFault, TheFileOpenedIsTheOneJudged) {
  test::TempDir dir;
  const std::string ks = dir.write("bin/ks", "#!/bin/sh\n");
  ::chmod(ks.c_str(), 0755);
  const int fd = ::open(ks.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(openedFileFault(fd, ks));
  ::chmod(ks.c_str(), 0777);
  EXPECT_EQ(openedFileFault(fd, ks)->reason(), "it is writable by group or others");
  ::chmod(ks.c_str(), 0755);
  const std::string other = dir.write("bin/other", "#!/bin/sh\n");
  ::chmod(other.c_str(), 0755);
  ASSERT_EQ(::rename(other.c_str(), ks.c_str()), 0);
  std::optional<PathFault> f = openedFileFault(fd, ks);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->fault, EntryFault::Replaced);
  ::close(fd);
}

}  // namespace
}  // namespace ks
