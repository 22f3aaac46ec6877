// Whether anyone but this user and root could change what a path names, as
// OpenSSH judges the files it trusts: every entry on the way, links and where
// they lead included, must be this user's or root's, and none may be
// writable by group or others but a sticky folder above the end (like /tmp),
// where others cannot rename or remove what is not theirs. The one rule of a
// program other programs start as this user (the MCP server every coding
// agent starts, and the source its copy is made from), of a file that says
// which program they start or where a token goes (an agent's file, the
// profile file, a repository's profile) and of a file read to an agent as
// the platform's word (a docs root's files met walking up).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "base/link_walk.h"

namespace ks {

// Replaced: the path no longer leads to the file that was opened through it.
enum class EntryFault { ForeignOwner, Writable, Replaced };

// The owner half of the test: `owner` is neither this user nor root. Every
// refusal of another user's entry asks this (entryFault, placedByAnother, the
// profile file's owner, the user-file writer's links).
bool ownedByAnother(uid_t owner);

// The fault of one entry as stat or lstat describes it: owned by neither
// this user nor root, or writable by group or others (a link never: its own
// mode means nothing; a sticky folder only where `stickyFolderOk`).
std::optional<EntryFault> entryFault(const struct stat& st, bool stickyFolderOk = false);

// Whether the link `link`, met in `folder`, is one another user may have
// put there for this user to follow: in a folder others may write (a sticky
// one: a folder others may write that is not sticky is a fault of its own),
// owned by neither this user nor root. The kernel refuses to follow such a
// link only when protected_symlinks is on, and never for root. Any other
// entry is judged so too, where a name this user expects to be its own (an
// agent file's backup) may have been taken by another.
bool placedByAnother(const struct stat& link, const struct stat& folder);

// The first entry, from the top down, that lets another user change what a
// path names.
struct PathFault {
  EntryFault fault = EntryFault::Writable;
  // How `at` stands to the path judged: the path itself, the file or folder
  // its final link leads to, a folder on the way, or a link on the way that
  // another user owns in a sticky folder others may write.
  enum class Role { Itself, Target, Folder, Link } role = Role::Itself;
  std::string at;
  uid_t owner = 0;

  // "it is owned by user nobody", "the folder /shared on its
  // path is writable by group or others and not sticky", ...
  std::string reason() const;
};

// What of the path's end the test judges, where its callers differ on
// purpose.
enum class PathEnd {
  // The end as every entry on the way: a program other programs start (the
  // MCP server, the source its copy is made from), a file found where others
  // could have planted it (a repository's profile, a docs root's files).
  Judged,
  // The way alone: the end is the file the caller opens and judges on what
  // it opened (the profile file, whose owner is refused as it was read and
  // whose loose mode is only warned of, so that its owner is not locked out).
  Way,
};

// The test and the walk it made to judge the path: the walk's end says where
// the path leads, as far as it exists, or why the system could not resolve
// it. The walk stops at the fault.
struct SecurePath {
  std::optional<PathFault> fault;
  LinkWalk walk;
};

// A caller's own judgement of the links met, made on the test's walk itself
// (a checkout's rule over a profile save's way), so that both rules judge
// the one way whose end the caller then holds: `link` for each link the test
// lets the walk follow (within the 40), before it is followed; `landed`
// where its target has been walked. Either stops the walk by returning
// false, with no fault: the caller says why.
struct WalkHooks {
  std::function<bool(const LinkWalkEntry&)> link;
  std::function<bool(const LinkLanding&)> landed;
};

// The one test of a path another user could change: `path` (a relative one
// from the resolved folder `from`) resolved as the system resolves it when
// the path is opened or started (at most 40 links), every entry met judged
// before it is followed. Nothing is judged beyond an entry that is missing
// (what a caller makes there is its own) or a path the system could not
// resolve either.
SecurePath judgePath(const std::string& path, PathEnd end = PathEnd::Judged, const std::string& from = "/",
                     const WalkHooks& hooks = {});

// The fault of the absolute path `path`, its end judged.
std::optional<PathFault> securePathFault(const std::string& path);

// The fault of the file open as `fd`, opened through `path`: the file itself
// as fstat describes it, the way to it as securePathFault judges it, and,
// the way being sound, that the path still leads to that file (Replaced
// when another is there now). A caller that then reads from `fd` reads what
// was judged, whatever is put at the path afterwards.
std::optional<PathFault> openedFileFault(int fd, const std::string& path);

// How every message names the owner of what it refuses or warns of, after
// the word "user": the name the user database knows for `uid`, else the
// number ("user nobody", "user 1234").
std::string userName(uid_t uid);

// "the symbolic link <link> is owned by user <name>, not by you or the owner
// of <folder>": how every refusal of a link placedByAnother names it (the
// uid where the user database knows no name).
std::string anotherUsersLink(const std::string& link, uid_t owner, const std::string& folder);

}  // namespace ks
