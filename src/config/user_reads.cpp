#include "config/user_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/link_walk.h"
#include "config/files.h"

namespace ks::config {

namespace {

// The part of `at` (where the absolute `abs` leads) that `abs` does not
// spell: the folders its links lead through past those both begin with, ""
// when no link was followed.
std::string_view ledThrough(const std::string& abs, const std::string& at) {
  const std::string clean = cleanPath(abs);
  size_t common = 0;
  for (size_t i = 0;; ++i) {
    const bool cleanEnds = i == clean.size() || clean[i] == '/', atEnds = i == at.size() || at[i] == '/';
    if (cleanEnds && atEnds) common = i;
    if (i == clean.size() || i == at.size() || clean[i] != at[i]) break;
  }
  return std::string_view(at).substr(common);
}

// The refusal of a file that is not the one judged: another process put
// another file or a link under the name between the walk's step and the open.
Error notTheFileJudged(const std::string& path) {
  return errorf("refusing to read " + path + ": it is no longer the file that was judged");
}

Error openFault(int err) { return makeError<FileReadError>(FileReadFault::Open, err, 0, 0, 0); }

bool sameFile(const struct stat& a, dev_t dev, ino_t ino) {
  return a.st_ino != 0 && a.st_dev == dev && a.st_ino == ino;
}

}  // namespace

UserReads::UserReads(const Store& store) : withheld_(store), cwd_(store.env().cwd()) {}

Error UserReads::judge(const std::string& path, const std::string& at, const struct stat& st) const {
  // Judged by the name it was given and the name it leads to (a harmless
  // name may be a link to a key), by the file itself, and then by every part
  // of the path as given (~/.ssh/config).
  Withheld w = withheld_.judge(baseName(path) + "/" + baseName(at), at, st);
  if (!w)
    if (std::string bad = secretPathComponent(path); !bad.empty()) w = {Withheld::Kind::CredentialName, bad};
  if (!w) return {};
  return makeError<WithheldRead>(path, w);
}

Result<LinkWalk> UserReads::judged(const std::string& path, struct stat& st, std::string& named) const {
  if (path.empty()) return openFault(ENOENT);
  // Relative paths from the working folder, whose own links are judged on
  // the walk as well; nothing of the path is cleaned as text, so that ".."
  // after a link is taken where the system takes it.
  const std::string abs = absPath(path, cwd_, PathForm::Joined);
  auto walk = userReadWalk(abs, "/", path);
  if (!walk) {
    // What never leaves is said as such, however it is reached: a link out
    // of a checkout to a profile names the profile. Nothing is opened from
    // this second walk; it only names what the refusal is of.
    LinkWalk leads = walkLinks(abs, "/", [](const LinkWalkEntry&) { return true; });
    struct stat there {};
    if (leads.end == LinkWalk::End::Resolved && leads.at.stat(there))
      if (Error e = judge(path, openFileName(leads.at.get(), leads.path), there)) return e;
    return walk.error();
  }
  if (walk->end != LinkWalk::End::Resolved) return openFault(walk->error != 0 ? walk->error : ENOENT);
  if (!walk->at.stat(st)) return openFault(errno);
  // A final "/" asks for a folder, as the system's open does.
  if (abs.ends_with('/') && !S_ISDIR(st.st_mode)) return openFault(ENOTDIR);
  // What never leaves is said as such, however it is reached (a link out of
  // a checkout to a profile names the profile), by the name of what the
  // walk holds.
  named = openFileName(walk->at.get(), walk->path);
  if (Error e = judge(path, named, st)) return e;
  // The folders the links lead through are judged by name as the path
  // given is (an unpacked archive's link to ~/.docker/config.json).
  if (std::string bad = secretPathComponent(ledThrough(abs, named)); !bad.empty())
    return makeError<WithheldRead>(path, Withheld{Withheld::Kind::CredentialName, bad});
  return walk;
}

Error UserReads::check(const std::string& path, struct stat* reached) const {
  struct stat st {};
  std::string named;
  auto walk = judged(path, st, named);
  if (!walk) return walk.error();
  if (reached) *reached = st;
  return {};
}

Result<UserFile> UserReads::open(const std::string& path, UserOpen how) const {
  struct stat st {};
  std::string named;
  auto walk = judged(path, st, named);
  if (!walk) return walk.error();
  // Opened from the walk: a folder from its own descriptor, anything else
  // by its name in the folder the walk holds, never following a link there
  // (but /proc's own, which leads to the open file itself).
  // A device is opened without waiting even for a stream: a terminal is
  // told from any other device only once open, and no other is read.
  const bool waits = how.streams && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode);
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (waits ? 0 : O_NONBLOCK);
  UniqueFd fd;
  if (S_ISDIR(st.st_mode)) {
    fd.reset(::openat(walk->at.get(), ".", flags | O_DIRECTORY));
  } else if (walk->folder && !walk->name.empty()) {
    do {
      fd.reset(::openat(walk->folder.get(), walk->name.c_str(), flags | (walk->throughProcLink ? 0 : O_NOFOLLOW)));
    } while (!fd && errno == EINTR);
  } else {
    errno = ENOENT;
  }
  if (!fd) {
    const int err = errno;
    // A socket cannot be opened at all: to a caller that asked for a regular
    // file it is one more thing that is not one, as a FIFO or device is.
    if (err == ENXIO && !how.streams && S_ISSOCK(st.st_mode))
      return makeError<FileReadError>(FileReadFault::NotRegular, 0, 0, 0, 0);
    // A link put under the name since the walk's step.
    if (err == ELOOP && !walk->throughProcLink) return notTheFileJudged(path);
    return openFault(err);
  }
  UserFile file;
  if (!fd.stat(file.st)) return openFault(errno);
  // Only the file judged is handed over.
  if (!sameFile(st, file.st.st_dev, file.st.st_ino)) return notTheFileJudged(path);
  file.fd = std::move(fd);
  file.at = named;
  return file;
}

Result<FileContent> UserReads::read(const std::string& path, size_t maxBytes, FileReadOptions options) const {
  auto file = open(path, {.streams = options.streams});
  if (!file) return file.error();
  return readOpenFile(file->fd.get(), maxBytes, options);
}

}  // namespace ks::config
