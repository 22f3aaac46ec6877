#include "base/folder_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "temp_dir.h"

namespace ks {
namespace {

// Whether another open of the folder could take its lock now.
bool lockable(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(fd, 0) << folder;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  EXPECT_TRUE(free || errno == EWOULDBLOCK);
  ::close(fd);
  return free;
}

TEST(FolderLocks, HoldsEachFolderOnceUntilReleased) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.file("a/b"));
  ASSERT_EQ(::symlink("a", dir.file("link").c_str()), 0);
  FolderLocks locks;
  // The same folder by two paths, and a folder that does not exist: one
  // lock each for the two real folders, and no wait on our own lock.
  ASSERT_FALSE(locks.Acquire({dir.file("a/b"), dir.file("a"), dir.file("link"), dir.file("none")}));
  EXPECT_EQ(locks.size(), 2u);
  EXPECT_FALSE(lockable(dir.file("a")));
  EXPECT_FALSE(lockable(dir.file("a/b")));
  EXPECT_TRUE(lockable(dir.path()));
  locks.Release();
  EXPECT_TRUE(lockable(dir.file("a")));
  {
    FolderLocks scoped;
    ASSERT_FALSE(scoped.Acquire({dir.file("a")}));
    EXPECT_FALSE(lockable(dir.file("a")));
  }
  EXPECT_TRUE(lockable(dir.file("a")));
}

TEST(FolderLocks, AFileIsNoFolderToLock) {
  test::TempDir dir;
  const std::string file = dir.write("f", "x");
  FolderLocks locks;
  Error e = locks.Acquire({dir.path(), file});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "lock " + file + ": not a directory");
  EXPECT_EQ(locks.size(), 0u);
  EXPECT_TRUE(lockable(dir.path()));
}

// A lock held elsewhere for longer than the wait is an error naming it,
// never a hang.
TEST(FolderLocks, EveryWaitIsBounded) {
  test::TempDir dir;
  const std::string file = dir.file("run.lock");
  int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  FolderLocks locks(std::chrono::milliseconds(30));
  Error e = locks.Acquire({dir.path()});
  EXPECT_EQ(e.message(), "lock " + dir.path() + ": held by another process for 1s");
  EXPECT_EQ(locks.size(), 0u);
  ::close(other);

  ASSERT_FALSE(locks.AcquireFile(file));
  int second = ::open(file.c_str(), O_RDONLY);
  EXPECT_EQ(::flock(second, LOCK_EX | LOCK_NB), -1);
  FolderLocks waiting(std::chrono::milliseconds(30));
  EXPECT_EQ(waiting.AcquireFile(file).message(), "lock " + file + ": held by another process for 1s");
  locks.Release();
  EXPECT_FALSE(waiting.AcquireFile(file));
  ::close(second);
}

// Only this user may open the lock file, so no one else can hold its lock.
TEST(FolderLocks, ALockFileIsPrivate) {
  test::TempDir dir;
  FolderLocks locks;
  ASSERT_FALSE(locks.AcquireFile(dir.file("made.lock")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("made.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  locks.Release();

  const std::string open = dir.write("open.lock", "");
  ::chmod(open.c_str(), 0644);
  EXPECT_EQ(locks.AcquireFile(open).message(),
            "lock " + open + ": not a private lock file (it must be this user's, mode 0600)");
  ASSERT_EQ(::symlink(open.c_str(), dir.file("linked.lock").c_str()), 0);
  EXPECT_EQ(locks.AcquireFile(dir.file("linked.lock")).message(),
            "lock " + dir.file("linked.lock") + ": not a private lock file (a symbolic link)");
  if (::geteuid() == 0) {  // only root can hand a file to another user
    const std::string theirs = dir.write("theirs.lock", "");
    ::chmod(theirs.c_str(), 0600);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(locks.AcquireFile(theirs).message(),
              "lock " + theirs + ": not a private lock file (it must be this user's, mode 0600)");
  }
  EXPECT_EQ(locks.size(), 0u);
}

}  // namespace
}  // namespace ks
