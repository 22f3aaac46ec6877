// The walk of a path as the system resolves it when the path is opened, one
// entry at a time, for a caller that judges every entry on the way (links,
// the folders they lead through and where they end) before it is followed.
// Every step is opened from the folder held open before it, no link
// followed by the open, so that what is judged is what the walk goes on
// from and what a reader opens at its end, whatever is put under the names
// meanwhile.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace ks {

// One entry met on the walk.
struct LinkWalkEntry {
  // The folder the entry is in, every link to it resolved, and its fstat.
  const std::string& folder;
  const struct stat& folderStat;
  // The entry (the folder and one part) and its fstat, the entry opened
  // without following it: a link is met before it is followed.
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
  // The entry is the first one of a link's absolute target: the walk went
  // back to the top for it, so a caller confining the walk to a folder sees
  // where it left for a fresh start rather than for a "..".
  bool fromTop = false;
  // A link of /proc's own (self, a descriptor's), which the system follows
  // to what it stands for, the open file itself, rather than by its text.
  bool procLink = false;
};

// Where the parts of a link's target have all been walked: the link (its
// path, its fstat and the folder it is in) and where the walk stands then
// (a folder, or the path's end).
struct LinkLanding {
  const std::string& link;
  const struct stat& linkStat;
  const std::string& linkFolder;
  const std::string& at;
  const struct stat& atStat;
};

// How a walk ended.
struct LinkWalk {
  enum class End {
    // `path` is where the path leads.
    Resolved,
    // The visitor stopped the walk at the entry `path`.
    Stopped,
    // The entry or folder `path` could not be looked at (`error`, the open's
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

  // What the walk holds of its end. Resolved: `at` is `path` itself, opened
  // by the walk (O_PATH, not followed), `folder` the folder it was found in
  // and `name` its name there ("" where the end was reached by "..", "." or
  // is the top the walk began from). Missing: `folder` is the folder the
  // missing entry `path` was looked for in, when the walk got that far.
  // Stopped at an entry: `folder` is the folder it was met in, `name` its
  // name there, for a writer that replaces the entry itself.
  UniqueFd at, folder;
  std::string name;
  // The end was reached through one of /proc's own links (/proc/self/fd/N),
  // which the system follows to the open file itself, not by its text:
  // opening `name` in `folder` again follows it once more.
  bool throughProcLink = false;

  // Where a write to the walked path lands: `path` with the parts of `rest`
  // after it, cleaned (a missing end is made where its name says).
  std::string location() const;
};

// Walks `path` (relative ones from the resolved folder `from`) part by part:
// "." is skipped, ".." takes the parent of the folder in hand as the system
// does (of where a link led, not of the link's folder), a link's relative
// target is read from the link's own folder, and a link of /proc's own
// (self, thread-self, a descriptor's) is followed as the system follows it.
// `visit` is called for every entry met and returns false to stop the walk;
// `landed`, when given, where each link's target has been walked, and
// stops the walk there as `visit` does. `fromFd`, when given, is `from`
// held open already: a relative path is walked beneath it, never from the
// name `from` looked up again.
LinkWalk walkLinks(const std::string& path, const std::string& from,
                   const std::function<bool(const LinkWalkEntry&)>& visit,
                   const std::function<bool(const LinkLanding&)>& landed = {}, int fromFd = -1);

}  // namespace ks
