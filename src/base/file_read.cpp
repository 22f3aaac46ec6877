#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace ks {
namespace {

Error osError(int err) { return makeError<FileReadError>(err, std::strerror(err)); }
Error checkError(std::string text) { return makeError<FileReadError>(0, std::move(text)); }

std::string sizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Closes the descriptor on every path out of the read.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

Result<FileContent> readOpen(int fd, size_t maxBytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return osError(errno);
  if (S_ISDIR(st.st_mode)) return osError(EISDIR);
  if (!S_ISREG(st.st_mode)) return checkError("not a regular file");
  const size_t size = st.st_size < 0 ? 0 : size_t(st.st_size);
  if (size > maxBytes) return checkError("file is larger than " + sizeText(maxBytes));
  // A regular file never blocks; the flag only kept open() from waiting.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FileContent out;
  out.Mode = st.st_mode & 07777;
  out.Owner = st.st_uid;
  out.Group = st.st_gid;
  out.Device = st.st_dev;
  out.Inode = st.st_ino;
  out.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.Data.reserve(size);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError(errno);
    if (n == 0) break;
    if (out.Data.size() + size_t(n) > maxBytes) return checkError("file is larger than " + sizeText(maxBytes));
    out.Data.append(buf, size_t(n));
  }
  // The file shrank under the read (or the read stopped early): what came is
  // not the file that was opened.
  if (out.Data.size() < size) {
    return checkError("short read: got " + std::to_string(out.Data.size()) + " of " + std::to_string(size) + " bytes");
  }
  return out;
}

}  // namespace

Result<FileContent> readFileBounded(const std::string& path, size_t maxBytes) {
  Descriptor d{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (d.fd < 0) return osError(errno);
  try {
    return readOpen(d.fd, maxBytes);
  } catch (const std::bad_alloc&) {
    return checkError("out of memory");
  }
}

bool isMissingFile(const Error& e) {
  const FileReadError* r = e.as<FileReadError>();
  return r && r->code() == ENOENT;
}

}  // namespace ks
