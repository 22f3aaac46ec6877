#include "config/planted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <ostream>

#include "base/env.h"
#include "base/secure_path.h"
#include "base/strings.h"
#include "config/files.h"

namespace ks::config {

// A repository the agent works in could otherwise hand it any file the user
// can read; and a shared parent (/tmp, a shared workspace) holds what other
// users put there, which would be read to the agent as the platform's word.
// A variable may name such a place as well (set by a script, a shared shell
// profile or the agent's own entry), so only the confinement is the walk's.
bool plantedFileUsable(const std::string& path, const std::string& folder, std::ostream& warnings) {
  auto refuse = [&](const std::string& why) {
    warnings << "ks-cli: warning: ignoring " << escapeControls(path) << ": " << why << "\n";
    warnings.flush();
    return false;
  };
  if (!folder.empty()) {
    auto real = resolveWithin(path, folder);
    if (!real) return false;
    if (!real->inside) return refuse("a symbolic link leads out of " + escapeControls(folder));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  // The one test of a path another user could change, on the path as it
  // was found: the file, every folder and link on the way.
  std::string from = "/";
  if (!path.starts_with('/')) {
    from = Env::processCwd();
    if (from.empty()) return false;
  }
  const std::optional<PathFault> f = judgePath(path, PathEnd::Judged, from).fault;
  if (!f) return true;
  if (f->role == PathFault::Role::Itself || f->role == PathFault::Role::Target)
    return refuse(f->fault == EntryFault::ForeignOwner ? escapeControls("owned by user " + userName(f->owner))
                                                       : std::string("writable by group or others"));
  return refuse(escapeControls(f->reason()));
}

}  // namespace ks::config
