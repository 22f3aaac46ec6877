// The one owner of an open file descriptor: every open of the program that
// must be closed on each way out holds its descriptor here.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>

namespace ks {

// Owns one descriptor (none is -1), move-only; closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // The descriptor handed over: the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held (its result unseen) and holds `fd`.
  void reset(int fd = -1);
  // Closes it with close()'s result (0, or -1 with errno), for a file whose
  // close may report a lost write; none held is 0.
  int close();
  // fstat of the descriptor: false with errno set where it fails.
  bool stat(struct stat& st) const;
  // A second descriptor of the same open file (F_DUPFD_CLOEXEC); none where
  // the system has none to give (errno set).
  UniqueFd dup() const;

 private:
  int fd_ = -1;
};

// The name the system knows the open `fd` by (from /proc: the path of a
// file or folder as it is now, "pipe:[n]" for a pipe), or `fallback` where
// /proc cannot say.
std::string openFileName(int fd, const std::string& fallback);

}  // namespace ks
