#include "base/folder_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace
}  // namespace ks
