#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace ks {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFile, ReplacesContentWithExactModeAndLeavesNoTemporary) {
  test::TempDir dir;
  std::string target = dir.path() + "/out.json";
  ASSERT_FALSE(writeFileAtomic(target, "old", 0644));
  ::umask(077);
  ASSERT_FALSE(writeFileAtomic(target, "new bytes", 0640));
  ::umask(022);
  EXPECT_EQ(slurp(target), "new bytes");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, AbandonedWriteKeepsTheOldFile) {
  test::TempDir dir;
  std::string target = dir.path() + "/keep.txt";
  ASSERT_FALSE(writeFileAtomic(target, "good"));
  {
    AtomicFile f;
    ASSERT_FALSE(f.Open(target, 0644));
    ASSERT_FALSE(f.Write("half"));
    // No commit: the destructor must discard the temporary.
  }
  EXPECT_EQ(slurp(target), "good");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, MissingFolderIsAnErrorNamingTheTarget) {
  test::TempDir dir;
  std::string target = dir.path() + "/no/such/file";
  Error e = writeFileAtomic(target, "x");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "create " + target + ": no such file or directory");
}

TEST(AtomicFile, FullDiskLeavesTargetUntouched) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // /dev/full cannot host a temporary, so simulate the failing write with a
  // descriptor swapped for /dev/full after Open.
  test::TempDir dir;
  std::string target = dir.path() + "/export.json";
  ASSERT_FALSE(writeFileAtomic(target, "previous export"));
  AtomicFile f;
  ASSERT_FALSE(f.Open(target, 0644));
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ASSERT_GE(::dup2(full, f.fd()), 0);
  ::close(full);
  Error e = f.Write("new export");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "write " + target + ": no space left on device");
  EXPECT_EQ(slurp(target), "previous export");
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace ks
