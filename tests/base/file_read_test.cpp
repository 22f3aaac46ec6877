#include "base/file_read.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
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
  // A socket, which open() cannot open at all, is no regular file either.
  const std::string sockPath = dir.file("sock");
  ASSERT_TRUE(test::makeSocketFile(sockPath));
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
      {sockPath, "not a regular file"},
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

// What each caller words itself: the fault, the call it met and the
// lower-case "<call> <name>: <reason>" most of them print.
TEST(ReadFileBounded, NamesTheFaultAndTheCallItMet) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.file("folder"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const std::string big = dir.write("big.txt", "thirteen byte");
  struct Case {
    std::string path;
    FileReadFault fault;
    std::string described;
    uint64_t size = 0;
  } cases[] = {
      {dir.file("none"), FileReadFault::Open, "open x: no such file or directory"},
      {dir.file("folder"), FileReadFault::Directory, "read x: is a directory"},
      {dir.file("fifo"), FileReadFault::NotRegular, "read x: not a regular file"},
      {big, FileReadFault::TooLarge, "read x: file is larger than 12 bytes", 13},
  };
  for (const Case& c : cases) {
    Result<FileContent> r = readFileBounded(c.path, 12);
    ASSERT_FALSE(r.ok()) << c.path;
    const FileReadError* f = fileReadError(r.error());
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_EQ(f->fault(), c.fault) << c.path;
    EXPECT_EQ(f->describe("x"), c.described) << c.path;
    EXPECT_EQ(f->size(), c.size) << c.path;
    EXPECT_EQ(f->bound(), 12u) << c.path;
  }
}

// A caller that takes streams reads a pipe or a terminal to its end, where
// the others refuse it; a folder is refused either way, and so is any other
// device, before a byte of it is read; the bound holds for a stream as it
// arrives.
TEST(ReadFileBounded, StreamsAreReadToTheirEndWhenTheCallerTakesThem) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string piped = "/proc/self/fd/" + std::to_string(fds[0]);
  ASSERT_EQ(::write(fds[1], "piped", 5), 5);
  ::close(fds[1]);
  EXPECT_EQ(fileReadError(readFileBounded(piped, 64).error())->fault(), FileReadFault::NotRegular);
  Result<FileContent> r = readFileBounded(piped, 64, {.streams = true});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Data, "piped");
  ::close(fds[0]);

  ASSERT_EQ(::pipe(fds), 0);
  const std::string past = "/proc/self/fd/" + std::to_string(fds[0]);
  ASSERT_EQ(::write(fds[1], std::string(65, 'x').data(), 65), 65);
  ::close(fds[1]);
  Result<FileContent> over = readFileBounded(past, 64, {.streams = true});
  ::close(fds[0]);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(fileReadError(over.error())->fault(), FileReadFault::GrewPastBound);
  EXPECT_EQ(over.error().message(), "file is larger than 64 bytes");

  for (const char* device : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/full"}) {
    Result<FileContent> r = readFileBounded(device, 100000, {.streams = true});
    ASSERT_FALSE(r.ok()) << device;
    EXPECT_EQ(fileReadError(r.error())->fault(), FileReadFault::Device) << device;
    EXPECT_EQ(fileReadError(r.error())->describe(device),
              "read " + std::string(device) + ": a device, not a regular file or a pipe");
  }
  // What is typed at the user's terminal (here the standard input), to the
  // end of input (^D).
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  ASSERT_EQ(::write(master, "{}\n\x04", 4), 4);
  const int savedInput = ::dup(0);
  const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(::dup2(slave, 0), 0);
  Result<FileContent> typed = readFileBounded(terminal, 64, {.streams = true});
  ::dup2(savedInput, 0);
  ::close(savedInput);
  ::close(slave);
  ASSERT_TRUE(typed.ok()) << typed.error().message();
  EXPECT_EQ(typed->Data, "{}\n");
  // A terminal nobody types at is a device like the rest: a new
  // pseudo-terminal's master would wait for ever, and a terminal of another
  // session (no standard stream of this process) would give up its keys.
  ASSERT_EQ(::write(master, "{}\n\x04", 4), 4);
  for (const std::string& device : {terminal, std::string("/dev/ptmx")}) {
    Result<FileContent> r = readFileBounded(device, 64, {.streams = true});
    ASSERT_FALSE(r.ok()) << device;
    EXPECT_EQ(fileReadError(r.error())->fault(), FileReadFault::Device) << device;
  }
  ::close(master);

  test::TempDir dir;
  std::filesystem::create_directories(dir.file("folder"));
  EXPECT_EQ(fileReadError(readFileBounded(dir.file("folder"), 64, {.streams = true}).error())->fault(),
            FileReadFault::Directory);
  // Room to spare changes the capacity, never the bytes.
  const std::string ok = dir.write("ok.txt", "twelve bytes");
  Result<FileContent> spare = readFileBounded(ok, 12, {.roomToSpare = true});
  ASSERT_TRUE(spare.ok());
  EXPECT_EQ(spare->Data, "twelve bytes");
}

}  // namespace
}  // namespace ks
