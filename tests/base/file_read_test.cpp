#include "base/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.h"

namespace ks {
namespace {

TEST(ReadFileBounded, OnlyARegularFileWithinTheBoundIsReadWhole) {
  test::TempDir dir;
  const std::string ok = dir.write("ok.txt", "twelve bytes");
  const std::string big = dir.write("big.txt", "thirteen byte");
  std::filesystem::create_directories(dir.file("folder"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("fifo", dir.file("to-fifo").c_str()), 0);
  struct Case {
    std::string path, error;  // error "" : read whole
    bool missing = false;
  } cases[] = {
      {ok, ""},
      {dir.file("none"), "No such file or directory", true},
      {dir.file("folder"), "Is a directory"},
      // Opened without blocking: neither waits for a writer.
      {dir.file("fifo"), "not a regular file"},
      {dir.file("to-fifo"), "not a regular file"},
      {big, "file is larger than 12 bytes"},
      {"/dev/zero", "not a regular file"},
  };
  for (const Case& c : cases) {
    Result<FileContent> r = readFileBounded(c.path, 12);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message();
      EXPECT_EQ(r->Data, "twelve bytes");
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), c.error) << c.path;
    EXPECT_EQ(isMissingFile(r.error()), c.missing) << c.path;
  }
}

TEST(ReadFileBounded, ReportsTheModeAndOwnerOfWhatItRead) {
  test::TempDir dir;
  const std::string path = dir.write("f", "x");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  Result<FileContent> r = readFileBounded(path, 1);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Mode, 0640u);
  EXPECT_EQ(r->Owner, ::geteuid());
  // A size past the bound is refused before anything is read: a sparse
  // file of 64 MiB and one byte costs nothing to make.
  const std::string sparse = dir.file("sparse");
  ASSERT_EQ(::truncate(dir.write("sparse", "").c_str(), (off_t(64) << 20) + 1), 0);
  Result<FileContent> s = readFileBounded(sparse, size_t(64) << 20);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "file is larger than 64 MiB");
}

}  // namespace
}  // namespace ks
