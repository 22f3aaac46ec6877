/*
 * Closes, duplicates and inspects a held descriptor, where any negative value counts as none.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

namespace ks {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

// The member becomes -1 before the system call, so even a failed close is never repeated by the
// destructor.
int UniqueFd::close() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }

bool UniqueFd::stat(struct stat& st) const { return fd_ >= 0 && ::fstat(fd_, &st) == 0; }

UniqueFd UniqueFd::dup() const { return UniqueFd(fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0)); }

std::string openFileName(int fd, const std::string& fallback) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  // readlink cuts long names silently, so a completely filled buffer counts as failure.
  return n > 0 && size_t(n) < sizeof buf ? std::string(buf, size_t(n)) : fallback;
}

}  // namespace ks
