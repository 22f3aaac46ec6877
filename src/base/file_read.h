// Reading a user's file whole, with a bound: it must be a regular file
// (opened without blocking, so a FIFO or a device under the name cannot hang
// the run), no larger than the caller allows, and every byte the file held
// when it was opened must arrive. A short or failed read is an error, never
// a shorter text taken as the whole file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace ks {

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
};

// The failure of a bounded read; its text is the reason alone ("not a
// regular file", "No such file or directory"), for the caller to put behind
// the file's name.
// Its code() is the errno behind the failure; 0 when it is one of the checks
// here.
using FileReadError = ErrnoError<struct FileRead>;

// The whole of the regular file at `path` (links followed), at most
// `maxBytes`. Operating-system failures read as strerror gives them.
Result<FileContent> readFileBounded(const std::string& path, size_t maxBytes);

// The read failed because nothing is at the path.
bool isMissingFile(const Error& e);

}  // namespace ks
