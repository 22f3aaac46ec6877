/*
 * Takes exclusive flock locks and keeps each one by holding its descriptor open in fds_. Acquire
 * opens and identifies the folders first and only then locks them in sorted order, while
 * AcquireFile checks and locks a single file. Both begin by dropping whatever the object held, so
 * a second call replaces the earlier locks, and both wait through lockWithin.
 */
#include "base/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <tuple>

namespace ks {
namespace {

struct Opened {
  dev_t dev;
  ino_t ino;
  UniqueFd fd;
  std::string path;
};

// The wait is rounded up to whole seconds: 11000 ms gives 11999 / 1000 = 11, and 1 ms reads as 1s,
// not 0s.
Error lockError(const std::string& path, int e, std::chrono::milliseconds wait) {
  if (e != EWOULDBLOCK) return errorf("lock " + path + ": " + errnoText(e));
  return errorf("lock " + path + ": held by another process for " + std::to_string((wait.count() + 999) / 1000) + "s");
}

}  // namespace

FolderLocks::~FolderLocks() { Release(); }

void FolderLocks::Release() {
  // Closing the descriptor drops its lock.
  fds_.clear();
}

Error FolderLocks::Acquire(const std::vector<std::string>& folders) {
  Release();
  std::vector<Opened> opened;
  for (const std::string& folder : folders) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
      // A folder we may write into but not list (mode 0300, say) cannot be
      // opened to lock; like a file system without locks, it runs unguarded.
      if (errno == ENOENT || errno == EACCES) continue;
      return errorf("lock " + folder + ": " + errnoText(errno));
    }
    struct stat st {};
    if (!fd.stat(st)) return errorf("lock " + folder + ": " + errnoText(errno));
    // Each open has a flock of its own, even within one process: a folder opened twice would wait
    // on itself until the time ran out.
    bool seen = std::any_of(opened.begin(), opened.end(),
                            [&](const Opened& o) { return o.dev == st.st_dev && o.ino == st.st_ino; });
    if (seen) continue;
    opened.push_back({st.st_dev, st.st_ino, std::move(fd), folder});
  }
  std::sort(opened.begin(), opened.end(),
            [](const Opened& a, const Opened& b) { return std::tie(a.dev, a.ino) < std::tie(b.dev, b.ino); });
  for (Opened& o : opened) {
    int e = lockWithin(o.fd.get());
    if (e == 0) {
      fds_.push_back(std::move(o.fd));
      continue;
    }
    // The descriptor stays in `opened` and closes on return, so size() leaves this folder out.
    if (e == ENOLCK || e == EOPNOTSUPP || e == EBADF || e == EINVAL) continue;
    Release();
    return lockError(o.path, e, wait_);
  }
  return {};
}

Error FolderLocks::AcquireFile(const std::string& path) {
  Release();
  // O_NONBLOCK keeps a FIFO under the name from hanging the open, and O_NOFOLLOW turns a link into
  // ELOOP.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == ELOOP) return errorf("lock " + path + ": not a private lock file (a symbolic link)");
    return errorf("lock " + path + ": " + errnoText(errno));
  }
  struct stat st {};
  if (!fd.stat(st)) return errorf("lock " + path + ": " + errnoText(errno));
  // Judged on the open descriptor, so the file checked is the one locked.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return errorf("lock " + path + ": not a private lock file (it must be this user's, mode 0600)");
  int e = lockWithin(fd.get());
  if (e == 0) fds_.push_back(std::move(fd));
  if (e == 0 || e == ENOLCK || e == EOPNOTSUPP || e == EINVAL) return {};
  return lockError(path, e, wait_);
}
int FolderLocks::lockWithin(int fd) const {
  const auto end = std::chrono::steady_clock::now() + wait_;
  for (;;) {
    // Tried before the clock is read, so even a zero wait makes one attempt.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) return e;
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return EWOULDBLOCK;
    // Short steps, so a lock let go is taken soon after.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
}

}  // namespace ks
