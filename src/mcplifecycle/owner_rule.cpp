// The one owner rule of the files the agents read their servers from. Each
// says which program its agent starts, so another user who owns it, or may
// write it, or may change a folder on the way to it (or put a link there),
// chooses that program, whichever way the agent comes to read the file: the
// one ks writes below the home, one an agent's variable names, a project's
// file in the working folder or above it, a trusted project's, a profile's.
// The files are the place list's (agentFilesRead); the changes refuse only
// the way to the files ks writes, and every other file is only warned of.

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/link_walk.h"
#include "base/secure_path.h"
#include "base/strings.h"
#include "config/files.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/lifecycle.h"

namespace ks::mcplifecycle {

namespace {

// A folder on the way to `path` as a warning names it: as the path names
// it, else by the shortest part of the path whose links lead to it ("<folder>,
// where ~/.codex leads,") or through it ("<folder>, on the way to where
// ~/.codex leads,").
std::string shownFolder(const std::string& path, const std::string& folder) {
  const std::string clean = config::cleanPath(path);
  for (size_t end = clean.find('/', 1);; end = clean.find('/', end + 1)) {
    const std::string part = clean.substr(0, end);
    bool met = false;
    const LinkWalk walk = walkLinks(part, "/", [&](const LinkWalkEntry& e) {
      met = met || e.path == folder;
      return true;
    });
    if (met && part == folder) return folder;
    if (met && walk.end == LinkWalk::End::Resolved && walk.path == folder)
      return format("%s, where %s leads,", {folder, part});
    if (met) return format("%s, on the way to where %s leads,", {folder, part});
    if (end == std::string::npos) return folder;
  }
}

// The entry on the way to one of the agent's files that another user could
// change (as refuseUnsafeAgentWay judges it), in the words of a warning.
std::string unsafeWayWarning(const std::string& agent, const std::string& path, const PathFault& f) {
  const std::string says = format("the file that says which program %s starts", {agent});
  if (f.role == PathFault::Role::Link)
    return "warning: " + anotherUsersLink(f.at, f.owner, config::dirName(f.at)) + "; it leads to " + says;
  const std::string folder = shownFolder(path, f.at);
  if (f.fault == EntryFault::Writable)
    return format("warning: %s is writable by group or others and not sticky; it holds %s: chmod go-w %s",
                  {folder, says, f.at});
  return format("warning: %s is owned by user %s, not by you; it holds %s", {folder, userName(f.owner), says});
}

// The file itself, where it is there: judged where its links lead, and
// named once however many of the paths lead to it.
std::string fileWarning(const std::string& agent, const std::string& path, std::set<std::pair<dev_t, ino_t>>& judged) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (!judged.insert({st.st_dev, st.st_ino}).second) return {};
  const std::optional<EntryFault> f = entryFault(st);
  if (!f) return {};
  struct stat own {};
  const bool linked = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  const std::string target = linked ? config::resolvedLocation(path) : path;
  const std::string file = linked ? format("%s, where %s leads,", {target, path}) : path;
  if (*f == EntryFault::Writable)
    return format("warning: %s is writable by group or others; it says which program %s starts: chmod 600 %s",
                  {file, agent, target});
  return format("warning: %s is owned by user %s, not by you; it says which program %s starts",
                {file, userName(st.st_uid), agent});
}

}  // namespace

std::string agentFileOwnerWarnings(const LifecycleOptions& given) {
  Result<LifecycleOptions> opts = normalize(given);
  if (!opts) return {};
  std::vector<std::string> agents = opts->Agents;
  std::sort(agents.begin(), agents.end());
  std::string lines;
  for (const std::string& agent : agents) {
    const std::vector<std::string> files = agentFilesRead(agent, opts->Home, opts->Environment);
    // The way to each file, judged as a change to it is: who may change a
    // folder on it (the home, ~/.codex, a project's folder, or one a link
    // leads through) may put another file in its place, and one that is not
    // there yet. A file missing in a sticky folder (/tmp) is no one's yet:
    // another user's made there is named once it is. Each entry is named
    // once for the agent.
    std::set<std::string> named;
    for (const std::string& path : files) {
      const std::optional<PathFault> f = judgePath(path, PathEnd::Way).fault;
      // Past a sound way, another user's entry where the backup of the
      // agent's file below the home goes (and OpenCode's own beside it).
      const bool belowHome = path == agentConfigPath(agent, opts->Home) ||
                             (agent == "opencode" && path == openCodeOwnConfigPath(opts->Home));
      const std::string backup = path + std::string(kBackupSuffix);
      if (const std::optional<std::string> theirs = f || !belowHome ? std::nullopt : anotherUsersBackup(backup))
        lines += escapeControls(format(
                     "warning: %s is %s in a folder others may write, not a backup ks made; a change to %s is refused",
                     {backup, *theirs, path})) +
                 "\n";
      if (!f || !named.insert(f->at).second) continue;
      lines += escapeControls(unsafeWayWarning(agent, path, *f)) + "\n";
    }
    std::set<std::pair<dev_t, ino_t>> judged;
    for (const std::string& path : files)
      if (std::string line = fileWarning(agent, path, judged); !line.empty()) lines += escapeControls(line) + "\n";
  }
  return lines;
}

}  // namespace ks::mcplifecycle
