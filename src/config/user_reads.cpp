#include "config/user_reads.h"

#include <sys/stat.h>

#include "config/files.h"

namespace ks::config {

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
  if (::stat(abs.c_str(), &st) == 0) {
    if (Error e = judge(path, resolvedLocation(abs), st)) return e;
  } else {
    st = {};
  }
  auto at = userReadLocation(abs, path);
  if (!at) return at.error();
  if (judged) *judged = st;
  return at;
}

Result<FileContent> UserReads::read(const std::string& path, size_t maxBytes, FileReadOptions options) const {
  auto at = open(path);
  if (!at) return at.error();
  auto content = readFileBounded(*at, maxBytes, options);
  if (!content) return content.error();
  struct stat st {};
  st.st_dev = content->Device;
  st.st_ino = content->Inode;
  if (Error e = judge(path, *at, st)) return e;
  return content;
}

}  // namespace ks::config
