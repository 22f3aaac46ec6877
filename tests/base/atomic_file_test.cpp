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

namespace ks {
namespace {

TEST(AtomicFile, TemporariesAreKnownByTheirTargetsName) {
  struct Case {
    const char *name, *target;
    bool temporary;
  } cases[] = {
      {".ks.a1B2c3", "ks", true},          {".ks.a1B2c", "ks", false},
      {".ks.a1B2c34", "ks", false},        {"ks.a1B2c3", "ks", false},
      {".ks.a1-2c3", "ks", false},         {".ksx.a1B2c3", "ks", false},
      {"..claude.json.Zz09aA", ".claude.json", true}, {".claude.json.Zz09aA", ".claude.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isAtomicTemporaryOf(c.name, c.target), c.temporary) << c.name;

  test::TempDir dir;
  dir.write(".ks.a1B2c3", "cut copy");
  dir.write(".ks.Q9w8E7", "");
  dir.write(".ks.abc", "mine");
  std::filesystem::create_directories(dir.file(".ks.Folder"));
  ASSERT_EQ(::symlink("/etc/passwd", dir.file(".ks.Linked").c_str()), 0);
  EXPECT_EQ(removeAtomicTemporaries(dir.path(), "ks"), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".ks.a1B2c3")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(".ks.abc")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(".ks.Folder")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file(".ks.Linked")));
}

TEST(AtomicFile, KeepOwnerGivesTheNewFileTheOldOnesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  test::TempDir dir;
  const std::string target = dir.write("alice.json", "old");
  ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  AtomicFile f;
  ASSERT_FALSE(f.Open(target, 02640));
  ASSERT_FALSE(f.KeepOwner(1234, 5678));
  ASSERT_FALSE(f.Write("new"));
  ASSERT_FALSE(f.Commit());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_EQ(slurp(target), "new");
}

}  // namespace
}  // namespace ks
