// The walk of a path as the system resolves it when the path is opened, one
// entry at a time, for a caller that judges every entry on the way (links,
// the folders they lead through and where they end) before it is followed.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace ks {

// One entry met on the walk.
struct LinkWalkEntry {
  // The folder the entry is in, every link to it resolved, and its lstat.
  const std::string& folder;
  const struct stat& folderStat;
  // The entry (the folder and one part) and its lstat: a link is met
  // before it is followed.
  const std::string& path;
  const struct stat& stat;
  // No part left to walk after it.
  bool last = false;
  // The path's final part was a link and the walk goes on through where it
  // leads.
  bool throughFinalLink = false;
  // A link past the 40 the system follows for one path: the walk ends with
  // ELOOP once the visitor lets it go on.
  bool pastLinkLimit = false;
};

// How a walk ended.
struct LinkWalk {
  enum class End {
    // `path` is where the path leads.
    Resolved,
    // The visitor stopped the walk at the entry `path`.
    Stopped,
    // The entry or folder `path` could not be looked at (`error`, lstat's
    // errno); `rest` holds the parts past it, in order.
    Missing,
    // The path cannot be resolved: `error` is ELOOP, ENAMETOOLONG (a link's
    // target as long as PATH_MAX) or readlink's errno (ENOENT for an empty
    // target).
    Failed,
  } end = End::Resolved;
  std::string path;
  std::vector<std::string> rest;
  int error = 0;

  // Where a write to the walked path lands: `path` with the parts of `rest`
  // after it, cleaned (a missing end is made where its name says).
  std::string location() const;
};

// Walks `path` (relative ones from the resolved folder `from`) part by part:
// "." is skipped, ".." takes the parent of the folder in hand (which is
// resolved), a link's relative target is read from the link's own folder.
// `visit` is called for every entry met and returns false to stop the walk.
LinkWalk walkLinks(const std::string& path, const std::string& from,
                   const std::function<bool(const LinkWalkEntry&)>& visit);

}  // namespace ks
