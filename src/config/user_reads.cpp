#include "config/user_reads.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The file `abs` names now, links followed, and the path the system knows
// it by ("pipe:[n]" for a pipe; `fallback` where /proc cannot say): both
// from one open, so that the name judged is the name of the file judged
// however the entries on the way are swapped meanwhile. False when nothing
// is there.
bool fileNamed(const std::string& abs, const std::string& fallback, struct stat& st, std::string& at) {
  const int fd = ::open(abs.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  const bool found = ::fstat(fd, &st) == 0;
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  at = n > 0 ? std::string(buf, static_cast<size_t>(n)) : fallback;
  ::close(fd);
  return found;
}

// The refusal of a file that is not the one judged: another process put
// another file or a link under the name, or one where there was none.
Error notTheFileJudged(const std::string& path) {
  return errorf("refusing to read " + path + ": it is no longer the file that was judged");
}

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

Result<std::string> UserReads::open(const std::string& path, struct stat* judged) const {
  const std::string abs = absPath(path, cwd_);
  // What never leaves is said as such, however it is reached (a link out of
  // a checkout to a profile names the profile); what is not there fails its
  // own open.
  struct stat st {};
  std::string named;
  if (fileNamed(abs, resolvedLocation(abs), st, named)) {
    if (Error e = judge(path, named, st)) return e;
  } else {
    st = {};
  }
  auto at = userReadLocation(abs, path);
  if (!at) return at.error();
  // The folders the links lead through are judged by name as the path
  // given is (an unpacked archive's link to ~/.docker/config.json), once
  // the links' own rule (a checkout's .git) has had its say.
  if (st.st_ino != 0)
    if (std::string bad = secretPathComponent(ledThrough(abs, named)); !bad.empty())
      return makeError<WithheldRead>(path, Withheld{Withheld::Kind::CredentialName, bad});
  if (judged) *judged = st;
  return at;
}

Result<FileContent> UserReads::read(const std::string& path, size_t maxBytes, FileReadOptions options) const {
  struct stat judged {};
  auto at = open(path, &judged);
  if (!at) return at.error();
  auto content = readFileBounded(*at, maxBytes, options);
  if (!content) return content.error();
  // Only the file judged is handed over.
  if (!sameFile(judged, content->Device, content->Inode)) return notTheFileJudged(path);
  return content;
}

Result<HeldFile> UserReads::hold(const std::string& path) const {
  struct stat judged {};
  auto at = open(path, &judged);
  if (!at) return at.error();
  const int fd = ::open(at->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fileError("open", path, errno);
  HeldFile held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fileError("stat", path, errno);
  if (!sameFile(judged, st.st_dev, st.st_ino)) return notTheFileJudged(path);
  return held;
}

}  // namespace ks::config
