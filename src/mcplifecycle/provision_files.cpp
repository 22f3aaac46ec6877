#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "config/files.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

std::string absoluteIn(const Env& env, std::string_view p) { return config::absPath(p, env.cwd()); }

bool sameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (config::cleanPath(a) == config::cleanPath(b)) return true;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<int> openSource(const std::string& path, bool noFollow) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return config::fileError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return config::fileError("stat", path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return config::fileError("read", path, EISDIR);
    return errorf("open " + path + ": not a regular file");
  }
  // Regular files never block; the flag only kept a FIFO from hanging open().
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Error copyBytes(int from, int to) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorf("read: " + config::errnoText(errno));
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return errorf("write: " + config::errnoText(w < 0 ? errno : EIO));
      done += w;
    }
  }
}

Error removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return errorf("remove " + path + ": " + ec.message());
  return {};
}

}  // namespace ks::mcplifecycle
