#include "base/secure_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "base/link_walk.h"
#include "base/strings.h"

namespace ks {

namespace {

bool writableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

std::optional<EntryFault> entryFault(const struct stat& st, bool stickyFolderOk) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return EntryFault::ForeignOwner;
  if (S_ISLNK(st.st_mode) || !writableByOthers(st)) return std::nullopt;
  if (stickyFolderOk && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  return EntryFault::Writable;
}

std::string PathFault::reason() const {
  const std::string what = fault == EntryFault::ForeignOwner
                               ? format("owned by another user (uid %d)", {int64_t(owner)})
                               : std::string("writable by group or others");
  switch (role) {
    case Role::Itself: return format("it is %s", {what});
    case Role::Target: return format("it is %s at %s, where it leads", {what, at});
    case Role::Folder:
      return format("the folder %s on its path is %s%s",
                    {at, what, fault == EntryFault::Writable ? " and not sticky" : ""});
    case Role::Link: return format("the link %s on its path, in a folder others may write, is %s", {at, what});
  }
  return what;
}

std::optional<PathFault> securePathFault(const std::string& path) {
  struct stat root {};
  if (::lstat("/", &root) != 0) return std::nullopt;
  const bool bare = path.find_first_not_of('/') == std::string::npos;
  if (std::optional<EntryFault> f = entryFault(root, !bare))
    return PathFault{*f, bare ? PathFault::Role::Itself : PathFault::Role::Folder, "/", root.st_uid};
  std::optional<PathFault> fault;
  walkLinks(path, "/", [&](const LinkWalkEntry& e) {
    if (S_ISLNK(e.stat.st_mode)) {
      // Others may add entries to a folder they may write (it is sticky):
      // only an entry of this user's or root's stays where it is.
      if (writableByOthers(e.folderStat) && e.stat.st_uid != ::geteuid() && e.stat.st_uid != 0)
        fault = PathFault{EntryFault::ForeignOwner, PathFault::Role::Link, e.path, e.stat.st_uid};
      return !fault;
    }
    // Nothing the system could open lies past a file.
    if (!e.last && !S_ISDIR(e.stat.st_mode)) return false;
    const PathFault::Role role = !e.last              ? PathFault::Role::Folder
                                 : e.throughFinalLink ? PathFault::Role::Target
                                                      : PathFault::Role::Itself;
    if (std::optional<EntryFault> f = entryFault(e.stat, !e.last)) fault = PathFault{*f, role, e.path, e.stat.st_uid};
    return !fault;
  });
  return fault;
}

std::optional<std::string> userNameOf(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
    return std::string(found->pw_name);
  return std::nullopt;
}

}  // namespace ks
