#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/huge_pages.h"
#include "base/unique_fd.h"

namespace ks {
namespace {

constexpr size_t kReserveAbove = size_t(4) << 20;

std::string sizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Error fault(FileReadFault f, int err, uint64_t size, size_t bound, uint64_t got = 0) {
  return makeError<FileReadError>(f, err, size, bound, got);
}

// A terminal the user types at: the controlling one (/dev/tty) or the one a
// standard stream is. Any other terminal is nobody's typing: a new
// pseudo-terminal's master (/dev/ptmx) would wait for ever, and another
// session's terminal would hand over the keys typed there.
bool typedAt(const struct stat& st) {
  if (st.st_rdev == makedev(5, 0)) return true;
  for (int standard : {0, 1, 2}) {
    struct stat own {};
    if (::fstat(standard, &own) == 0 && S_ISCHR(own.st_mode) && own.st_rdev == st.st_rdev && ::isatty(standard))
      return true;
  }
  return false;
}

Result<FileContent> readOpen(int fd, size_t maxBytes, FileReadOptions options) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fault(FileReadFault::Stat, errno, 0, maxBytes);
  if (S_ISDIR(st.st_mode)) return fault(FileReadFault::Directory, EISDIR, 0, maxBytes);
  const bool regular = S_ISREG(st.st_mode);
  if (!regular && !options.streams) return fault(FileReadFault::NotRegular, 0, 0, maxBytes);
  // The user's terminal is typed into and ends; any other device may never
  // end (/dev/zero) or is no document at all (a disk): refused unread.
  if ((S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && !(S_ISCHR(st.st_mode) && ::isatty(fd) && typedAt(st)))
    return fault(FileReadFault::Device, 0, 0, maxBytes);
  const uint64_t size = regular && st.st_size > 0 ? uint64_t(st.st_size) : 0;
  if (size > maxBytes) return fault(FileReadFault::TooLarge, 0, size, maxBytes);
  // The flag only kept open() from waiting: a regular file never blocks, and
  // a terminal or a stream is waited for.
  if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0 && (fl & O_NONBLOCK)) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  FileContent out;
  out.Mode = st.st_mode & 07777;
  out.Owner = st.st_uid;
  out.Group = st.st_gid;
  out.Device = st.st_dev;
  out.Inode = st.st_ino;
  out.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.ChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  // The bytes are read straight into the text, sized from the file (one more
  // byte to meet its end), so a large file is neither copied through a
  // buffer nor regrown while it is read.
  std::string& data = out.Data;
  // Never more room than one byte past the bound, which is enough to see
  // that the file went past it.
  const size_t cap = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
  size_t want = std::min(size > 0 ? size_t(size) + 1 : size_t(64) * 1024, cap);
  if (size > 0) {
    const size_t room = options.roomToSpare ? want + want / 2 + 64 : want;
    data.reserve(room);
    adviseHugePages(data.data(), room);
  }
  size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      const size_t next = std::min(std::max(want, data.size() * 2), cap);
      // Past a few MiB of a stream of no known size, room up to the bound is
      // taken at once (address space: pages are touched as bytes arrive),
      // so an endless pipe is never copied as it grows nor held twice.
      if (size == 0 && maxBytes < SIZE_MAX && next > kReserveAbove && data.capacity() < cap) data.reserve(cap);
      data.resize(next);
    }
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fault(FileReadFault::Read, errno, size, maxBytes);
    if (n == 0) break;
    used += size_t(n);
    if (used > maxBytes) return fault(FileReadFault::GrewPastBound, 0, size, maxBytes, used);
  }
  data.resize(used);
  // The file shrank under the read (or the read stopped early): what came is
  // not the file that was opened.
  if (used < size) return fault(FileReadFault::ShortRead, 0, size, maxBytes, used);
  return out;
}

}  // namespace

std::string FileReadError::message() const {
  switch (fault_) {
    case FileReadFault::Open:
    case FileReadFault::Stat:
    case FileReadFault::Read:
    case FileReadFault::Directory: return std::strerror(errno_);
    case FileReadFault::NotRegular: return "not a regular file";
    case FileReadFault::Device: return "a device, not a regular file or a pipe";
    case FileReadFault::TooLarge:
    case FileReadFault::GrewPastBound: return "file is larger than " + sizeText(bound_);
    case FileReadFault::ShortRead:
      return "short read: got " + std::to_string(got_) + " of " + std::to_string(size_) + " bytes";
    case FileReadFault::OutOfMemory: break;
  }
  return "out of memory";
}

std::string_view FileReadError::call() const {
  switch (fault_) {
    case FileReadFault::Open: return "open";
    case FileReadFault::Stat: return "stat";
    default: return "read";
  }
}

std::string FileReadError::describe(std::string_view shown) const {
  std::string reason = message();
  if (errno_ != 0) reason = errnoText(errno_);
  std::string out(call());
  out += ' ';
  out += shown;
  out += ": ";
  out += reason;
  return out;
}

Result<FileContent> readFileBounded(const std::string& path, size_t maxBytes, FileReadOptions options) {
  // Without O_NONBLOCK a FIFO's open waits for a writer: only a caller that
  // takes streams waits for one.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (options.streams ? 0 : O_NONBLOCK);
  UniqueFd d;
  do {
    d.reset(::open(path.c_str(), flags));
  } while (!d && errno == EINTR);
  if (!d) {
    const int err = errno;
    // A socket cannot be opened at all: to a caller that asked for a regular
    // file it is one more thing that is not one, as a FIFO or device is.
    struct stat st {};
    if (err == ENXIO && !options.streams && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      return fault(FileReadFault::NotRegular, 0, 0, maxBytes);
    return fault(FileReadFault::Open, err, 0, maxBytes);
  }
  try {
    return readOpen(d.get(), maxBytes, options);
  } catch (const std::bad_alloc&) {
    return fault(FileReadFault::OutOfMemory, 0, 0, maxBytes);
  }
}

Result<FileContent> readOpenFile(int fd, size_t maxBytes, FileReadOptions options) {
  try {
    return readOpen(fd, maxBytes, options);
  } catch (const std::bad_alloc&) {
    return fault(FileReadFault::OutOfMemory, 0, 0, maxBytes);
  }
}

const FileReadError* fileReadError(const Error& e) { return e.as<FileReadError>(); }

bool isMissingFile(const Error& e) {
  const FileReadError* r = e.as<FileReadError>();
  return r && r->code() == ENOENT;
}

}  // namespace ks
