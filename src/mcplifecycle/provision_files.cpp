/*
 * Does the file work of an install: comparing paths, checked opening and copying, making staging
 * folders, and clearing what interrupted runs left. makeStagingDir and isStagingNameOf share one
 * naming scheme, the target's name plus .new or .old and optionally a dot and six alphanumerics,
 * so a change to one needs the same change in the other. removeInstallTemporaries lists the
 * folders, isInstallTemporary picks entries by name alone, and removeTree deletes them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/atomic_file.h"

#include "config/files.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

std::string absoluteIn(const Env& env, std::string_view p) { return config::absPath(p, env.cwd()); }

std::string absoluteFrom(const Env& env, const std::string& path) {
  return absPath(path, env.cwd(), PathForm::AbsoluteAsGiven);
}

bool sameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  // Compares the spelling before touching the disk, so two equal paths match even when nothing
  // exists there.
  if (config::cleanPath(a) == config::cleanPath(b)) return true;
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<UniqueFd> openSource(const std::string& path, bool noFollow) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return config::fileError("open", path, errno);
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so the file judged is the very
  // one that will be read.
  if (!fd.stat(st)) return config::fileError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return config::fileError("read", path, EISDIR);
    return errorf("open " + path + ": not a regular file");
  }
  // Regular files never block; the flag only kept a FIFO from hanging open().
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Error copyBytes(int from, int to) {
  struct stat st {};
  // Zero turns the length check below off, for a source that is not a regular file or reports no
  // size. A source of 100 bytes that ends after 60 is an error; one that grew meanwhile is not.
  const size_t expected = ::fstat(from, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? size_t(st.st_size) : 0;
  size_t copied = 0;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorf("read: " + errnoText(errno));
    if (n == 0) {
      // A source that shrank under the copy would leave a cut file that
      // looks whole.
      if (copied < expected) {
        return errorf("read: short read: got " + std::to_string(copied) + " of " + std::to_string(expected) + " bytes");
      }
      return {};
    }
    copied += size_t(n);
    // One write may take only part of the buffer, so the rest is offered again from `done`.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno and would repeat forever, so it is reported as EIO.
      if (w <= 0) return errorf("write: " + errnoText(w < 0 ? errno : EIO));
      done += w;
    }
  }
}

namespace {

// Gives the user back what a folder of the tree below `path` (links never
// followed) keeps from them, so that what is in it can go: an install's old
// pieces may hold a folder the user made read-only.
void openUpFolders(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  // Must come before the listing, which needs read and search permission. Only the owner's bits
  // are added: 0555 becomes 0755.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) openUpFolders(it->path().string());
}

}  // namespace

void removeTree(const std::string& path) {
  std::error_code ec;
  // A path that does not exist gives 0 without an error, so it returns here as done.
  if (fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  openUpFolders(path);
  fs::remove_all(path, ec);
}

namespace {

bool uniqueSuffix(std::string_view s) {
  if (s.size() != 6) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

Result<std::string> makeStagingDir(const std::string& target) {
  std::string tmpl = target + ".new.XXXXXX";
  // mkdtemp writes the chosen characters over the X's in place, so `tmpl` then holds the real
  // name.
  if (::mkdtemp(tmpl.data()) == nullptr) return config::fileError("mkdir", target + ".new", errno);
  return tmpl;
}

bool isStagingNameOf(std::string_view name, std::string_view targetName) {
  // The 4 is the length of ".new" or ".old", so the substr calls below stay in range.
  if (name.size() < targetName.size() + 4 || name.substr(0, targetName.size()) != targetName) return false;
  std::string_view rest = name.substr(targetName.size());
  for (std::string_view kind : {".new", ".old"}) {
    if (rest.substr(0, 4) != kind) continue;
    if (rest.size() == 4) return true;
    // For target "docs", "docs.new.aB3xY9" leaves ".new.aB3xY9": a dot, then six characters, a
    // match. "docs.newer" fails at the dot.
    return rest[4] == '.' && uniqueSuffix(rest.substr(5));
  }
  return false;
}

bool isInstallTemporary(std::string_view name, bool inDocs) {
  if (inDocs) {
    return isAtomicTemporaryOf(name, clidocs::kWorkflowOpenAPIFileName) ||
           isStagingNameOf(name, clidocs::kDocsTreeName) || isStagingNameOf(name, clidocs::kPlaybookDirName);
  }
  return isAtomicTemporaryOf(name, "ks") || isAtomicTemporaryOf(name, kManifestFileName) ||
         (name.substr(0, 10) == ".ks-build." && uniqueSuffix(name.substr(10))) ||
         isStagingNameOf(name, clidocs::kDocsDirName) || isStagingNameOf(name, kInstallStagingName);
}

void removeInstallTemporaries(const std::string& installDir) {
  const std::string docs = config::joinPath(installDir, clidocs::kDocsDirName);
  for (const auto& [folder, inDocs] : {std::pair{installDir, false}, std::pair{docs, true}}) {
    std::error_code ec;
    // Names are gathered first and removed after the walk, so the folder does not change under its
    // iterator. A folder that cannot be listed yields none.
    std::vector<std::string> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (isInstallTemporary(name, inDocs)) stale.push_back(config::joinPath(folder, name));
    }
    for (const std::string& path : stale) removeTree(path);
  }
}

}  // namespace ks::mcplifecycle
