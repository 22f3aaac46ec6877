#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/path.h"

namespace ks {
namespace {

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

void syncFolder(int folder) {
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The temporary's template for the target named `name`.
std::string templateFor(std::string_view name, std::string_view tempName) {
  return tempName.empty() ? "." + std::string(name) + ".XXXXXX" : std::string(tempName);
}

std::string patternFor(const std::string& target, const std::string& tmpl) {
  const std::string folder = folderOf(target);
  return (folder == "/" ? folder : folder + "/") + tmpl;
}

// Six letters or digits for the 'X' of a temporary's name: random where
// the system gives it, else varied by the process, the time and each try,
// as O_EXCL makes a name taken only cost another try.
void fillSix(std::string& name, size_t at) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
    static std::atomic<uint64_t> tries{0};
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    bits = (uint64_t(::getpid()) << 40) ^ uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 20) ^
           (++tries * 0x9E3779B97F4A7C15ull);
  }
  for (size_t i = 0; i < 6; ++i, bits /= sizeof kChars - 1) name[at + i] = kChars[bits % (sizeof kChars - 1)];
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  fd_.reset();
  if (!tempName_.empty()) ::unlinkat(folder_.get(), tempName_.c_str(), 0);
  tempName_.clear();
  temp_.clear();
}

Error AtomicFile::fail(AtomicFileError::Step step, int err, const std::string& verb) {
  std::string temp = temp_;
  discard();
  return makeError<AtomicFileError>(step, err, std::move(temp), verb + " " + target_ + ": " + errnoText(err));
}

Error atomicCreateError(const std::string& target, int err, std::string_view tempName) {
  // Nothing was made: the template is named, never removed.
  return makeError<AtomicFileError>(AtomicFileError::Step::Create, err,
                                    patternFor(target, templateFor(baseOf(target), tempName)),
                                    "create " + target + ": " + errnoText(err));
}

Error AtomicFile::Open(const std::string& target, unsigned mode, std::string_view tempName) {
  discard();
  if (templateFor(baseOf(target), tempName).rfind("XXXXXX") == std::string::npos)
    return atomicCreateError(target, EINVAL, tempName);
  UniqueFd folder(::open(folderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return atomicCreateError(target, errno, tempName);
  return OpenIn(folder.get(), baseOf(target), target, mode, tempName);
}

Error AtomicFile::OpenIn(int folder, const std::string& name, const std::string& target, unsigned mode,
                         std::string_view tempName) {
  discard();
  target_ = target;
  name_ = name;
  // A dot-name in the same folder keeps the rename on one file system and
  // out of sight of globs that match the target's name.
  const std::string tmpl = templateFor(name, tempName);
  const std::string pattern = patternFor(target, tmpl);
  auto failed = [&](int e) {
    return makeError<AtomicFileError>(AtomicFileError::Step::Create, e, pattern,
                                      "create " + target + ": " + errnoText(e));
  };
  const size_t x = tmpl.rfind("XXXXXX");
  if (x == std::string::npos) return failed(EINVAL);
  folder_.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!folder_) return failed(errno);
  std::string candidate = tmpl;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    fillSix(candidate, x);
    // Made new, never through a link put under the name: what is written
    // is this file and nothing else.
    fd = ::openat(folder_.get(), candidate.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode & 0777);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return failed(errno);
  }
  if (fd < 0) return failed(EEXIST);
  fd_.reset(fd);
  tempName_ = candidate;
  temp_ = patternFor(target, candidate);
  mode_ = mode;
  if (::fchmod(fd_.get(), mode) != 0) return fail(AtomicFileError::Step::Secure, errno, "create");
  return {};
}

Error AtomicFile::KeepOwner(uid_t owner, gid_t group) {
  using Step = AtomicFileError::Step;
  if (!fd_) return errorf("write " + target_ + ": file is not open");
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0 && st.st_uid == owner && st.st_gid == group) return {};
  const std::string verb = "keep owner " + std::to_string(owner) + ":" + std::to_string(group) + " of";
  if (::fchown(fd_.get(), owner, group) != 0) return fail(Step::KeepOwner, errno, verb);
  // A change of owner may clear set-id bits: the mode is set again after it.
  if (::fchmod(fd_.get(), mode_) != 0) return fail(Step::KeepOwner, errno, verb);
  return {};
}

Error AtomicFile::Write(std::string_view data) {
  if (!fd_) return errorf("write " + target_ + ": file is not open");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(AtomicFileError::Step::Write, n < 0 ? errno : EIO, "write");
    done += size_t(n);
  }
  return {};
}

Error AtomicFile::Commit(const std::function<Error()>& beforeRename) {
  using Step = AtomicFileError::Step;
  if (!fd_) return errorf("write " + target_ + ": file is not open");
  if (::fsync(fd_.get()) != 0) return fail(Step::Sync, errno, "write");
  int rc = fd_.close();
  if (rc != 0) return fail(Step::Close, errno, "write");
  if (beforeRename) {
    if (Error e = beforeRename()) {
      discard();
      return e;
    }
  }
  if (::renameat(folder_.get(), tempName_.c_str(), folder_.get(), name_.c_str()) != 0)
    return fail(Step::Rename, errno, "replace");
  tempName_.clear();
  temp_.clear();
  syncFolder(folder_.get());
  return {};
}

unsigned lessUmask(unsigned mode) {
  // Read where the system shows it, so that the process's umask is not
  // changed, not even for a moment. Without /proc, umask(2) is the only
  // other reader, and it writes: the mask is set and put back at once, and
  // a file another thread makes in between gets 022.
  unsigned mask = 022;
  bool known = false;
  if (int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buf[4096];
    std::string text;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(fd);
    if (const size_t at = text.find("\nUmask:"); at != std::string::npos) {
      mask = unsigned(std::strtoul(text.c_str() + at + 8, nullptr, 8));
      known = true;
    }
  }
  if (!known) {
    mask = ::umask(022);
    ::umask(mask);
  }
  return mode & ~mask & 07777;
}

Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  AtomicFile f;
  if (Error e = f.Open(path, mode)) return e;
  if (Error e = f.Write(data)) return e;
  return f.Commit();
}

Error writeFileAtomicIn(int folder, const std::string& name, const std::string& target, std::string_view data,
                        unsigned mode) {
  AtomicFile f;
  if (Error e = f.OpenIn(folder, name, target, mode)) return e;
  if (Error e = f.Write(data)) return e;
  return f.Commit();
}

bool isTemporaryNamed(std::string_view name, std::string_view tempName) {
  constexpr std::string_view kSix = "XXXXXX";
  const size_t x = tempName.rfind(kSix);
  if (x == std::string_view::npos || name.size() != tempName.size()) return false;
  if (name.substr(0, x) != tempName.substr(0, x)) return false;
  if (name.substr(x + kSix.size()) != tempName.substr(x + kSix.size())) return false;
  for (char c : name.substr(x, kSix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool isAtomicTemporaryOf(std::string_view name, std::string_view targetName) {
  return isTemporaryNamed(name, "." + std::string(targetName) + ".XXXXXX");
}

size_t removeTemporariesNamed(const std::string& folder, std::string_view tempName) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    if (isTemporaryNamed(e->d_name, tempName)) stale.emplace_back(e->d_name);
  }
  ::closedir(dir);
  size_t removed = 0;
  for (const std::string& name : stale) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    // Another user's temporary (root saving into a shared folder) is theirs
    // to clean up, even where the folder lets us remove it.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::unlink(path.c_str()) == 0)
      ++removed;
  }
  return removed;
}

size_t removeAtomicTemporaries(const std::string& folder, std::string_view targetName) {
  return removeTemporariesNamed(folder, "." + std::string(targetName) + ".XXXXXX");
}

}  // namespace ks

namespace ks {

std::optional<FolderFault> makeFoldersIn(int folder, const std::string& folderPath,
                                         const std::vector<std::string>& parts, const FolderMaking& how,
                                         UniqueFd& out) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return FolderFault{"mkdir", folderPath, errno};
  // A file where the way needs a folder is named itself, as mkdir -p names it.
  if (!S_ISDIR(st.st_mode)) return FolderFault{"mkdir", folderPath, ENOTDIR};
  UniqueFd cur(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!cur) return FolderFault{"mkdir", folderPath, errno};
  std::string at = folderPath;
  for (const std::string& part : parts) {
    at = (at == "/" ? "" : at) + "/" + part;
    const bool made = how.make && ::mkdirat(cur.get(), part.c_str(), how.exact ? 0700 : how.mode) == 0;
    if (how.make && !made && errno != EEXIST) return FolderFault{"mkdir", at, errno};
    // A folder made to get its mode exactly is opened to set it; any other
    // is only passed through.
    const int open = made && how.exact ? O_RDONLY : O_PATH;
    UniqueFd next(::openat(cur.get(), part.c_str(), open | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A link there now is no folder of the way's.
    if (!next) return FolderFault{"mkdir", at, errno == ELOOP ? ENOTDIR : errno};
    if (made && how.exact && ::fchmod(next.get(), how.mode) != 0) return FolderFault{"chmod", at, errno};
    cur = std::move(next);
  }
  out = std::move(cur);
  return std::nullopt;
}

std::optional<FolderFault> makeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return FolderFault{"mkdir", path, ENOENT};
  // The deepest folder there, by its name; what lies below it is made.
  std::string at = path;
  std::vector<std::string> missing;
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0) {
    const size_t slash = at.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : cleanPath(std::string_view(at).substr(0, slash + 1));
    if (parent == at) return FolderFault{"mkdir", at, errno};
    if (const std::string part = slash == std::string::npos ? at : at.substr(slash + 1); !part.empty() && part != ".")
      missing.push_back(part);
    at = parent;
  }
  if (!S_ISDIR(st.st_mode)) return FolderFault{"mkdir", at, ENOTDIR};
  if (missing.empty()) return std::nullopt;
  UniqueFd folder(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return FolderFault{"mkdir", at, errno};
  UniqueFd made;
  return makeFoldersIn(folder.get(), at, {missing.rbegin(), missing.rend()}, {true, mode, true}, made);
}

}  // namespace ks
