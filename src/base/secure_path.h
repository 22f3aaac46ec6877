// Whether anyone but this user and root could change what a path names, as
// OpenSSH judges the files it trusts: every entry on the way, links and where
// they lead included, must be this user's or root's, and none may be
// writable by group or others but a sticky folder above the end (like /tmp),
// where others cannot rename or remove what is not theirs. The rule of a
// program other programs start as this user (the MCP server every coding
// agent starts) and of a file that says which program they start.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace ks {

enum class EntryFault { ForeignOwner, Writable };

// The fault of one entry as stat or lstat describes it: owned by neither
// this user nor root, or writable by group or others (a link never: its own
// mode means nothing; a sticky folder only where `stickyFolderOk`).
std::optional<EntryFault> entryFault(const struct stat& st, bool stickyFolderOk = false);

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

  // "it is owned by another user (uid 65534)", "the folder /shared on its
  // path is writable by group or others and not sticky", ...
  std::string reason() const;
};

// The fault of the absolute path `path`, resolved as the system resolves it
// when the path is opened or started (at most 40 links). Nothing is judged
// beyond an entry that is missing (what a caller makes there is its own) or
// a path the system could not resolve either.
std::optional<PathFault> securePathFault(const std::string& path);

// The name the user database knows for `uid`, for the messages that name
// the owner of what was refused; none where it knows none.
std::optional<std::string> userNameOf(uid_t uid);

}  // namespace ks
