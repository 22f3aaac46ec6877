#include "base/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

namespace ks {
namespace {

struct Opened {
  dev_t dev;
  ino_t ino;
  int fd;
  std::string path;
};

}  // namespace

FolderLocks::~FolderLocks() { Release(); }

void FolderLocks::Release() {
  // Closing the descriptor drops its lock.
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

Error FolderLocks::Acquire(const std::vector<std::string>& folders) {
  Release();
  std::vector<Opened> opened;
  auto closeAll = [&] {
    for (const Opened& o : opened) ::close(o.fd);
  };
  for (const std::string& folder : folders) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // A folder we may write into but not list (mode 0300, say) cannot be
      // opened to lock; like a file system without locks, it runs unguarded.
      if (errno == ENOENT || errno == EACCES) continue;
      int e = errno;
      closeAll();
      return errorf("lock " + folder + ": " + errnoText(e));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      closeAll();
      return errorf("lock " + folder + ": " + errnoText(e));
    }
    bool seen = std::any_of(opened.begin(), opened.end(),
                            [&](const Opened& o) { return o.dev == st.st_dev && o.ino == st.st_ino; });
    if (seen) {
      ::close(fd);
      continue;
    }
    opened.push_back({st.st_dev, st.st_ino, fd, folder});
  }
  std::sort(opened.begin(), opened.end(),
            [](const Opened& a, const Opened& b) { return std::tie(a.dev, a.ino) < std::tie(b.dev, b.ino); });
  for (size_t i = 0; i < opened.size(); ++i) {
    const Opened& o = opened[i];
    int rc;
    do {
      rc = ::flock(o.fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      fds_.push_back(o.fd);
      continue;
    }
    int e = errno;
    if (e == ENOLCK || e == EOPNOTSUPP || e == EBADF || e == EINVAL) {
      ::close(o.fd);
      continue;
    }
    for (size_t j = i; j < opened.size(); ++j) ::close(opened[j].fd);
    Release();
    return errorf("lock " + o.path + ": " + errnoText(e));
  }
  return {};
}

}  // namespace ks
