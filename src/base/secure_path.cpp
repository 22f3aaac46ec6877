/*
 * Judges by owners and mode bits whether another user could change what a path leads to. judgePath
 * makes the path absolute, checks the root folder itself, then lets walkLinks call a visitor on
 * the entries it meets; a fault found there stops the walk and is returned beside the walk's
 * result. openedFileFault also compares an open descriptor with what the path names now, and
 * PathFault::reason puts a fault into words.
 */
#include "base/secure_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/link_walk.h"
#include "base/path.h"
#include "base/strings.h"

namespace ks {

namespace {

bool writableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

// Root is accepted beside the effective user, since it can change files whatever their owner.
bool ownedByAnother(uid_t owner) { return owner != ::geteuid() && owner != 0; }

bool placedByAnother(const struct stat& link, const struct stat& folder) {
  return writableByOthers(folder) && ownedByAnother(link.st_uid);
}

std::optional<EntryFault> entryFault(const struct stat& st, bool stickyFolderOk) {
  // The owner comes first: even with mode 0644 an owner can make the file writable again.
  if (ownedByAnother(st.st_uid)) return EntryFault::ForeignOwner;
  // A link's own mode bits do not control access, so a link is judged by its owner alone.
  if (S_ISLNK(st.st_mode) || !writableByOthers(st)) return std::nullopt;
  // In a sticky folder others can add entries but not rename or remove those of another user, so a
  // folder on the way may be like this.
  if (stickyFolderOk && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  return EntryFault::Writable;
}

std::string PathFault::reason() const {
  // Handled before the owner and mode wording below, which does not fit a replaced file.
  if (fault == EntryFault::Replaced) return format("it is no longer the file that was opened at %s", {at});
  const std::string what = fault == EntryFault::ForeignOwner ? "owned by user " + userName(owner)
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

SecurePath judgePath(const std::string& given, PathEnd end, const std::string& from, const WalkHooks& hooks) {
  SecurePath judged;
  // A relative path is judged from the top, so that the folders above the
  // one it is taken from are judged too.
  const std::string path = absPath(given, from, PathForm::Joined);
  struct stat root {};
  if (::lstat("/", &root) != 0) {
    judged.walk.end = LinkWalk::End::Missing;
    judged.walk.error = errno;
    judged.walk.path = "/";
    return judged;
  }
  // True for "/" and also for "///": the root is then the end of the path, not a folder on the
  // way.
  const bool bare = path.starts_with('/') && path.find_first_not_of('/') == std::string::npos;
  if (bare && end == PathEnd::Way) {
    judged.walk.path = "/";
    return judged;
  }
  // As a folder on the way the root may be sticky and writable; as the end itself it may not.
  if (std::optional<EntryFault> f = entryFault(root, !bare)) {
    judged.fault = PathFault{*f, bare ? PathFault::Role::Itself : PathFault::Role::Folder, "/", root.st_uid};
    judged.walk.end = LinkWalk::End::Stopped;
    judged.walk.path = "/";
    return judged;
  }
  std::optional<PathFault>& fault = judged.fault;
  // Returning false stops the walk; whether fault is set tells a refusal from a plain stop.
  auto visit = [&](const LinkWalkEntry& e) {
    if (S_ISLNK(e.stat.st_mode)) {
      // Others may add entries to a folder they may write (it is sticky):
      // only an entry of this user's or root's stays where it is.
      if (placedByAnother(e.stat, e.folderStat))
        fault = PathFault{EntryFault::ForeignOwner, PathFault::Role::Link, e.path, e.stat.st_uid};
      if (fault) return false;
      // An entry past the link limit is not shown to the caller's link hook.
      return e.pastLinkLimit || !hooks.link || hooks.link(e);
    }
    // With PathEnd::Way only what leads to the last entry matters, so that entry's owner and mode
    // are not judged, though a link standing there was checked above.
    if (e.last && end == PathEnd::Way) return true;
    // Nothing the system could open lies past a file.
    if (!e.last && !S_ISDIR(e.stat.st_mode)) return false;
    const PathFault::Role role = !e.last              ? PathFault::Role::Folder
                                 : e.throughFinalLink ? PathFault::Role::Target
                                                      : PathFault::Role::Itself;
    // A root-owned folder of mode 01777 passes on the way but is a Writable fault as the last
    // entry.
    if (std::optional<EntryFault> f = entryFault(e.stat, !e.last)) fault = PathFault{*f, role, e.path, e.stat.st_uid};
    return !fault;
  };
  judged.walk = walkLinks(path, "/", visit, hooks.landed);
  return judged;
}

std::optional<PathFault> securePathFault(const std::string& path) { return judgePath(path).fault; }

std::optional<PathFault> openedFileFault(int fd, const std::string& path) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return std::nullopt;
  // The descriptor is judged before the path, so the result concerns the file actually held,
  // whatever the name leads to by now.
  if (std::optional<EntryFault> f = entryFault(opened))
    return PathFault{*f, PathFault::Role::Itself, path, opened.st_uid};
  SecurePath judged = judgePath(path);
  if (judged.fault) return judged.fault;
  struct stat now {};
  // Device and inode number together identify a file, so a difference in either means the path now
  // leads to another one. A path that no longer resolves is reported the same way.
  if (judged.walk.end != LinkWalk::End::Resolved || ::stat(judged.walk.path.c_str(), &now) != 0 ||
      now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)
    return PathFault{EntryFault::Replaced, PathFault::Role::Itself, path, opened.st_uid};
  return std::nullopt;
}

std::string userName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // An unknown user, an empty name or a failed lookup falls through to the number, so a message
  // still names the owner, as "1000".
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
    return std::string(found->pw_name);
  return std::to_string(uid);
}

std::string anotherUsersLink(const std::string& link, uid_t owner, const std::string& folder) {
  return "the symbolic link " + link + " is owned by user " + userName(owner) + ", not by you or the owner of " +
         folder;
}

}  // namespace ks
