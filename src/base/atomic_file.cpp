#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ks {
namespace {

std::string reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Error AtomicFile::Open(const std::string& target, unsigned mode) {
  discard();
  target_ = target;
  // A dot-name in the same folder keeps the rename on one file system and
  // out of sight of globs that match the target's name.
  std::string tmpl = folderOf(target) + "/." + baseOf(target) + ".XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errorf("create " + target + ": " + reason(errno));
  fd_ = fd;
  temp_ = tmpl;
  mode_ = mode;
  if (::fchmod(fd_, mode) != 0) {
    int e = errno;
    discard();
    return errorf("create " + target + ": " + reason(e));
  }
  return {};
}

Error AtomicFile::KeepOwner(uid_t owner, gid_t group) {
  if (fd_ < 0) return errorf("write " + target_ + ": file is not open");
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_uid == owner && st.st_gid == group) return {};
  auto fail = [&](int e) {
    discard();
    return errorf("keep owner " + std::to_string(owner) + ":" + std::to_string(group) + " of " + target_ + ": " +
                  reason(e));
  };
  if (::fchown(fd_, owner, group) != 0) return fail(errno);
  // A change of owner may clear set-id bits: the mode is set again after it.
  if (::fchmod(fd_, mode_) != 0) return fail(errno);
  return {};
}

Error AtomicFile::Write(std::string_view data) {
  if (fd_ < 0) return errorf("write " + target_ + ": file is not open");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      discard();
      return errorf("write " + target_ + ": " + reason(e));
    }
    done += size_t(n);
  }
  return {};
}

Error AtomicFile::Commit() {
  if (fd_ < 0) return errorf("write " + target_ + ": file is not open");
  if (::fsync(fd_) != 0) {
    int e = errno;
    discard();
    return errorf("write " + target_ + ": " + reason(e));
  }
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) {
    int e = errno;
    discard();
    return errorf("write " + target_ + ": " + reason(e));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int e = errno;
    discard();
    return errorf("replace " + target_ + ": " + reason(e));
  }
  temp_.clear();
  syncFolder(folderOf(target_));
  return {};
}

Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  AtomicFile f;
  if (Error e = f.Open(path, mode)) return e;
  if (Error e = f.Write(data)) return e;
  return f.Commit();
}

bool isAtomicTemporaryOf(std::string_view name, std::string_view targetName) {
  constexpr size_t kSuffix = 6;
  if (name.size() != targetName.size() + 2 + kSuffix) return false;
  if (name[0] != '.' || name.substr(1, targetName.size()) != targetName || name[1 + targetName.size()] != '.') {
    return false;
  }
  for (char c : name.substr(name.size() - kSuffix)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

size_t removeAtomicTemporaries(const std::string& folder, std::string_view targetName) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    if (isAtomicTemporaryOf(e->d_name, targetName)) stale.emplace_back(e->d_name);
  }
  ::closedir(dir);
  size_t removed = 0;
  for (const std::string& name : stale) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace ks
