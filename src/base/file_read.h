// Reading a user's file whole, with a bound: unless the caller takes streams,
// it must be a regular file (opened without blocking, so a FIFO or a device
// under the name cannot hang the run), no larger than the caller allows, and
// every byte the file held when it was opened must arrive. A short or failed
// read is an error, never a shorter text taken as the whole file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ks {

// The most of one document handed in whole: a body, payload, metadata or
// configuration file, a plan, a file workflow diff compares, a frame an MCP
// client sends (a contract has a smaller bound, and each file ks finds for
// itself, a profile or an agent's file, one beside its reader). Past it the
// read stops, one byte over, and is refused, whatever a file, pipe or device
// would go on giving.
inline constexpr size_t kMaxBodyBytes = size_t(64) << 20;

// The bytes and the file's own information, both from the one descriptor.
struct FileContent {
  std::string Data;
  unsigned Mode = 0;  // permission bits
  uid_t Owner = 0;
  gid_t Group = 0;
  // Which file it was and when it last changed, for a writer that must know
  // whether the file is still the one it read.
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t ModifiedNs = 0;
  // The inode's change time, which every write and every change of its
  // times moves on and which no caller can set back.
  int64_t ChangedNs = 0;
};

struct FileReadOptions {
  // Also read a pipe, a FIFO or the user's terminal (/dev/stdin, /dev/tty:
  // the controlling terminal or one a standard stream is) to its end, opened
  // so that it is waited for: a body named that way is meant to be streamed
  // in. A directory is still refused, and so is any other device (/dev/zero,
  // /dev/urandom, a disk), before a byte of it is read.
  bool streams = false;
  // Capacity for half as much again beyond the bytes, for a caller that
  // builds its request in the same memory.
  bool roomToSpare = false;
};

// What stopped a read, for a caller that words its failures itself.
enum class FileReadFault {
  Open,           // open(2) failed: code() holds its errno
  Stat,           // fstat(2) failed
  Read,           // read(2) failed
  Directory,      // the name is a folder (code() is EISDIR)
  NotRegular,     // a FIFO, device or socket where a regular file was asked for
  Device,         // a device other than the user's terminal where a stream was taken
  TooLarge,       // the size fstat gave is past the bound: size() holds it
  GrewPastBound,  // more bytes arrived than the bound allows
  ShortRead,      // fewer bytes arrived than fstat said the file held
  OutOfMemory,
};

// The failure of a bounded read. Its message is the reason alone ("not a
// regular file", "No such file or directory"), for the caller to put behind
// the file's name; fault(), code(), size() and bound() let a caller word it
// its own way.
class FileReadError : public ErrorDetail {
 public:
  FileReadError(FileReadFault fault, int err, uint64_t size, size_t bound, uint64_t got)
      : fault_(fault), errno_(err), size_(size), bound_(bound), got_(got) {}
  std::string message() const override;
  FileReadFault fault() const { return fault_; }
  // The errno behind the failure; 0 for the checks made here.
  int code() const { return errno_; }
  // The file's size as fstat gave it (0 where unknown).
  uint64_t size() const { return size_; }
  size_t bound() const { return bound_; }
  // "open", "stat" or "read": the call a failure of the system met, as the
  // program's messages name it (a folder counts as a failed read).
  std::string_view call() const;
  // "<call> <shown>: <reason>" with the reason in the program's lower-case
  // wording ("open x: no such file or directory", "read x: not a regular
  // file", "read x: file is larger than 1 MiB").
  std::string describe(std::string_view shown) const;

 private:
  FileReadFault fault_;
  int errno_;
  uint64_t size_;
  size_t bound_;
  uint64_t got_;
};

// The whole of the file at `path` (links followed), at most `maxBytes`.
// Operating-system failures read as strerror gives them.
Result<FileContent> readFileBounded(const std::string& path, size_t maxBytes, FileReadOptions options = {});

// The same from the descriptor `fd`, opened already (left open): a caller
// that opened the file itself (config::UserReads) reads what it opened.
Result<FileContent> readOpenFile(int fd, size_t maxBytes, FileReadOptions options = {});

// The read's failure detail; never null for an error readFileBounded gave.
const FileReadError* fileReadError(const Error& e);

// The read failed because nothing is at the path.
bool isMissingFile(const Error& e);

}  // namespace ks
