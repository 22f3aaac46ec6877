#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace ks {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }

bool UniqueFd::stat(struct stat& st) const { return fd_ >= 0 && ::fstat(fd_, &st) == 0; }

UniqueFd UniqueFd::dup() const { return UniqueFd(fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0)); }

}  // namespace ks
