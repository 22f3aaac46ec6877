// Codex's room: where it finds its servers for a working folder, as it was
// seen to: the machine's /etc/codex/config.toml, its user file (CODEX_HOME,
// else ~/.codex), then the `.codex/config.toml` of every folder from the
// project's top (the nearest folder holding a name of the layers'
// project_root_markers, `.git` where none sets them; the working folder
// itself where none holds one) down to the working folder whose folder is
// trusted (by the machine's file, the user file over it, the
// administrator's over both), then the administrator's
// /etc/codex/managed_config.toml, each later one winning key by key; Codex
// refuses to run over an entry of what they make that it does not take; and
// /etc/codex/requirements.toml starts only the servers it lists. Run as
// `codex --profile <name>`, it reads `<name>.config.toml` beside the user
// file right over it (its trust levels too), and no legacy
// `[profiles.<name>]` table of the user file, which it refuses to run with.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>

#include "base/file_read.h"
#include "base/strings.h"
#include "config/files.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/entry_members.h"
#include "mcplifecycle/places_internal.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

namespace {

// The folder Codex itself reads its user file from.
std::string codexUserFolder(const std::string& home, const Env& env) {
  if (std::optional<std::string> v = variableFolder(env, "CODEX_HOME")) return *v;
  return (fs::path(home) / ".codex").string();
}

// Codex's machine layers: the one below the user's file, and the
// administrator's, over every other.
std::string codexSystemFile() { return (fs::path(codexSystemFolder()) / "config.toml").string(); }
std::string codexManagedFile() { return (fs::path(codexSystemFolder()) / "managed_config.toml").string(); }
std::string codexRequirementsFile() { return (fs::path(codexSystemFolder()) / "requirements.toml").string(); }

// The name of a profile as `codex --profile` takes one: letters, digits,
// `_` and `-` (a name with a dot or another character it refuses).
bool codexProfileName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

// The user file Codex itself reads.
std::string codexUserFile(const std::string& home, const Env& env) {
  return (fs::path(codexUserFolder(home, env)) / "config.toml").string();
}

std::vector<CodexProfile> codexProfiles(const std::string& folder) {
  constexpr std::string_view kSuffix = ".config.toml";
  std::vector<CodexProfile> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.ends_with(kSuffix)) continue;
    const std::string name = file.substr(0, file.size() - kSuffix.size());
    if (codexProfileName(name)) out.push_back({name, it->path().string()});
  }
  std::sort(out.begin(), out.end(), [](const CodexProfile& a, const CodexProfile& b) { return a.name < b.name; });
  return out;
}

namespace {

// The profile files uninstall reads: those beside the user file Codex reads
// and beside the one ks writes.
std::vector<CodexProfile> everyProfile(const std::string& home, const Env& env) {
  std::vector<CodexProfile> out = codexProfiles(codexUserFolder(home, env));
  if (codexReadsAnotherFile(home, env)) {
    std::vector<CodexProfile> ours = codexProfiles(fs::path(codexConfigPath(home)).parent_path().string());
    out.insert(out.end(), ours.begin(), ours.end());
  }
  return out;
}

}  // namespace

// Codex's trust levels, by folder, merged as Codex merges its layers (as it
// was seen to): the machine's config.toml, the user file Codex reads (for
// `every` the one below `home` too, before it), the profile file (for
// `every`, each), then the administrator's managed_config.toml, a later
// file's level of a folder winning. The project_root_markers are those of
// the last file that sets them of those Codex run without a profile (or
// with `profile`) reads; `[".git"]` where none does, or where the last sets
// what Codex refuses to run with (which status says).
CodexProjects codexProjects(const std::string& home, const Env& env, bool every, const CodexProfile* profile) {
  // Each file, and whether Codex run in the working folder takes its
  // markers.
  std::vector<std::pair<std::string, bool>> files{{codexSystemFile(), true}};
  const std::string user = codexUserFile(home, env);
  if (every && codexConfigPath(home) != user) files.emplace_back(codexConfigPath(home), false);
  files.emplace_back(user, true);
  if (profile) files.emplace_back(profile->path, true);
  // A folder some profile trusts is one an uninstall reads the files of.
  if (every)
    for (const CodexProfile& p : everyProfile(home, env)) files.emplace_back(p.path, false);
  files.emplace_back(codexManagedFile(), true);
  CodexProjects out;
  std::optional<std::optional<std::vector<std::string>>> markers;
  for (const auto& [file, takesMarkers] : files) {
    Result<std::string> text = readOptionalFile(file);
    if (!text) continue;
    CodexProjectKeys keys = codexProjectKeys(*text);
    for (auto& [folder, level] : keys.levels) out.levels.insert_or_assign(folder, std::move(level));
    if (takesMarkers && keys.setsMarkers) markers = std::move(keys.markers);
  }
  out.markers = markers && *markers ? std::move(**markers) : std::vector<std::string>{".git"};
  return out;
}

TrustLevels codexLevels(const std::string& home, const Env& env, bool every, const CodexProfile* profile) {
  return codexProjects(home, env, every, profile).levels;
}

namespace {

// The top of the project of `dir` as Codex finds it: the nearest folder at
// or above it holding a file or folder of a name `markers` lists (a link
// counting by what it leads to, so one that leads nowhere does not; a name
// may hold slashes, and an absolute one is read as it is), else `dir`
// itself, as with no markers at all.
fs::path codexProjectTop(const fs::path& dir, const std::vector<std::string>& markers) {
  if (markers.empty()) return dir;
  // Any of them marks the top: each name is looked for once at each
  // folder, however often the list repeats it.
  std::vector<std::string> names = markers;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (fs::path at = dir;; at = at.parent_path()) {
    for (const std::string& name : names) {
      struct stat st {};
      if (::stat((at / name).c_str(), &st) == 0) return at;
    }
    if (at == at.parent_path()) break;
  }
  return dir;
}

}  // namespace

// The `.codex/config.toml` of every folder from the project's top (by its
// markers) down to `cwd`. Codex judges each by the trust of its own
// folder: that folder's table, else the one of the project's top, else the
// one of the git repository `cwd` is in (the top of its work tree, a
// linked work tree's main repository), whatever marks the top (as Codex
// was seen to: a trusted subfolder lends nothing to the files above it,
// nor to those below). An untrusted one is listed only for `every`, as
// dormant.
void codexProjectPlaces(PlaceList& out, const std::string& cwd, const CodexProjects& projects, bool every) {
  const fs::path dir(cwd);
  const fs::path top = codexProjectTop(dir, projects.markers);
  const std::optional<fs::path> git = workTreeTop(dir);
  std::vector<std::string> keys{top.string()};
  if (git) keys.push_back(claudeProjectKey(git->string()));
  const auto trusted = [&](const fs::path& at) {
    if (auto level = projects.levels.find(at.string()); level != projects.levels.end())
      return level->second == "trusted";
    for (const std::string& k : keys)
      if (auto level = projects.levels.find(k); level != projects.levels.end()) return level->second == "trusted";
    return false;
  };
  for (const fs::path& at : foldersDown(top, dir)) {
    const bool trust = trusted(at);
    if (!every && !trust) continue;
    AgentPlace p{(at / ".codex" / "config.toml").string(), "", cwd, {}};
    if (!trust) p.dormant = "Codex does not trust " + at.string() + " yet, and reads that file once it does";
    out.add(std::move(p));
  }
}

// `projects`: codexProjects(home, env, every, profile), read once for the
// question.
void codexPlaces(PlaceList& out, const std::string& home, const Env& env, const std::string& cwd, bool every,
                 const CodexProjects& projects, const CodexProfile* profile) {
  out.add({codexSystemFile(), "", cwd, {}});
  // The file ks writes, where CODEX_HOME has Codex read another, is read
  // only for uninstall.
  if (every) out.add({codexConfigPath(home), "", cwd, {}});
  out.add({codexUserFile(home, env), "", cwd, {}});
  if (profile) out.add({profile->path, "", cwd, {}});
  // Uninstall reads every profile file: `codex --profile <name>` starts
  // what one holds.
  if (every) {
    for (const CodexProfile& p : everyProfile(home, env)) {
      AgentPlace place{p.path, "", cwd, {}};
      place.dormant = "Codex reads that file only when run as codex --profile " + p.name;
      out.add(std::move(place));
    }
  }
  if (!cwd.empty()) codexProjectPlaces(out, cwd, projects, every);
  out.add({codexManagedFile(), "", cwd, {}});
  // And the servers of its plugins, for uninstall: those of the folder
  // Codex reads, and of ~/.codex where CODEX_HOME names another, each
  // switched on or off by the layers read with that folder's config.toml.
  if (!every) return;
  std::vector<std::string> folders{codexUserFolder(home, env)};
  if (codexReadsAnotherFile(home, env)) folders.push_back(fs::path(codexConfigPath(home)).parent_path().string());
  for (const std::string& folder : folders) {
    CodexPluginSwitches switches;
    for (const std::string& file : {codexSystemFile(), (fs::path(folder) / "config.toml").string(), codexManagedFile()})
      if (Result<std::string> text = readOptionalFile(file)) codexPluginSwitches(*text, switches);
    codexPluginPlaces(out, folder, switches, cwd);
  }
}

// A profile's file is `<name>.config.toml` beside the user file, which
// `codex --profile <name>` reads over it.
void codexOtherFiles(std::vector<std::string>& out, const std::string& home, const Env& env) {
  out.push_back(codexRequirementsFile());
  for (const auto& [folder, level] : codexLevels(home, env, false))
    if (level == "trusted" && fs::path(folder).is_absolute())
      out.push_back((fs::path(folder) / ".codex" / "config.toml").string());
  for (const CodexProfile& p : codexProfiles(codexUserFolder(home, env))) out.push_back(p.path);
}

namespace {

// An entry of ours whose `cwd` Codex cannot start it in, or none: an empty
// one, which Codex was seen to fail on ("No such file or directory") though
// OpenCode starts its server in the working folder, or one that is not a
// folder. `runner`: Codex as the messages name it run.
std::optional<Override> codexCwdOverride(const std::optional<std::string>& cwd, const std::string& from,
                                         const std::string& folder, const std::string& runner) {
  const std::string in = folder.empty() ? "" : " in " + folder;
  if (cwd && cwd->empty()) {
    const std::string text =
        from + " sets an empty cwd for mcp_servers.kestrova, so " + runner + " run" + in + " cannot start it";
    return Override{text, text, false, false, from};
  }
  if (std::optional<std::string> gone = missingCwd(cwd, folder)) {
    const std::string text = from + " sets the cwd " + *gone + " of mcp_servers.kestrova, which is not a folder, so " +
                             runner + " run" + in + " cannot start it";
    return Override{text, text, false, false, from};
  }
  return std::nullopt;
}

// The administrator's requirements, which switch off every server they do
// not list with the command the entry names (as written), whatever the
// layers say.
std::optional<Override> codexRequirementsOverride(const std::string& command, const std::string& folder,
                                                  const std::string& runner) {
  const std::string path = codexRequirementsFile();
  Result<std::string> text = readOptionalFile(path);
  Result<CodexAllowance> allows = text ? codexAllowance(path, *text) : Result<CodexAllowance>(text.error());
  if (!allows) return Override{allows.error().message(), allows.error().message(), true, false, path};
  if (!allows->listsServers || allows->command == command) return std::nullopt;
  const std::string what = path +
                           (allows->command ? " allows kestrova only with another command" : " allows no kestrova") +
                           " in mcp_servers, so ";
  const std::string said = what + runner + " run" + (folder.empty() ? "" : " in " + folder) + " starts no kestrova";
  return Override{said, said, false, false, path};
}

// A legacy `[profiles.<name>]` table of the user file, with which Codex
// refuses to run as `codex --profile <name>` ("move those settings into
// <name>.config.toml").
std::optional<Override> legacyProfileOverride(const std::string& user, std::string_view text,
                                              const CodexProfile& profile) {
  const std::vector<std::string> legacy = codexLegacyProfiles(text);
  if (!std::binary_search(legacy.begin(), legacy.end(), profile.name)) return std::nullopt;
  const std::string said = user + " holds the legacy profile table profiles." + profile.name + ", so codex --profile " +
                           profile.name + " refuses to run";
  return Override{said, said, true, true, user};
}

}  // namespace

// Codex merges its layers key by key, each over the ones before it: the
// machine's config.toml, the user file, the profile file where one is
// given, the trusted project files from the top down, and the
// administrator's managed_config.toml over them all, and refuses to run
// where an entry of any name in what they make is one it does not take.
// The user file's table is the one ks registered (the inspection judged
// it), but where CODEX_HOME has Codex read another file; the others may
// switch it off or change what it starts, and any of them may give it a
// `cwd`.
std::optional<Override> codexOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                      const std::vector<std::string>& args, const CodexProfile* profile) {
  // Codex refuses to run where CODEX_HOME names no folder ("failed to
  // resolve CODEX_HOME").
  if (std::optional<std::string> named = variableFolder(env, "CODEX_HOME")) {
    struct stat st {};
    if (::stat(named->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      const std::string text = "CODEX_HOME names " + *named + ", which is not a folder, so Codex refuses to run";
      return Override{text, text, true, false, *named};
    }
  }
  const std::string runner = profile ? "codex --profile " + profile->name : "Codex";
  std::vector<AgentPlace> places;
  if (profile) {
    PlaceList list;
    codexPlaces(list, home, env, physical(env.cwd()), false, codexProjects(home, env, false, profile), profile);
    places = std::move(list).take();
  } else {
    places = agentPlaces("codex", home, env);
  }
  const std::string user = codexUserFile(home, env);
  const bool moved = codexReadsAnotherFile(home, env);
  RawEntry seen{std::string(kServerName), serverPath, args, true, std::nullopt, std::nullopt, {}, true};
  // Where Codex reads another user file, nothing of ours is assumed.
  if (moved) {
    seen.command.reset();
    seen.args.reset();
    seen.enabled.reset();
  }
  // The place that last set each key (-1: none; the user file's command and
  // words are the ones registered).
  int commandFrom = -1, argsFrom = -1, pathFrom = -1, enabledFrom = -1, cwdFrom = -1;
  std::vector<CodexLayer> layers;
  for (size_t i = 0; i < places.size(); ++i) {
    const AgentPlace& p = places[i];
    const int at = static_cast<int>(i);
    Result<std::string> text = placeText(p);
    Result<std::vector<RawEntry>> entries =
        text ? codexServerEntries(p.path, *text) : Result<std::vector<RawEntry>>(text.error());
    if (!entries) {
      const std::string said =
          entries.error().message() + (profile ? ", so " + runner + " refuses to run" : std::string());
      return Override{said, said, true, false, p.path};
    }
    if (profile && p.path == user)
      if (std::optional<Override> legacy = legacyProfileOverride(user, *text, *profile)) return legacy;
    // The legacy selector: Codex refuses to run wherever it merges one, but
    // in a project's file, which it reads no profile from.
    const bool project = p.path != user && p.path != codexSystemFile() && p.path != codexManagedFile() &&
                         !(profile && p.path == profile->path);
    if (!project && codexSetsProfileSelector(*text)) {
      const std::string said = p.path +
                               " sets profile, the legacy profile selector Codex no longer takes (it reads codex "
                               "--profile <name> and <name>.config.toml), so " +
                               runner + " refuses to run";
      return Override{said, said, true, true, p.path};
    }
    layers.push_back({p.path, std::move(*text)});
    for (const RawEntry& e : *entries) {
      if (e.name != kServerName) continue;
      const auto take = [&](auto& field, const auto& value, int& from) {
        if (!value) return;
        field = value;
        from = at;
      };
      take(seen.command, e.command, commandFrom);
      take(seen.args, e.args, argsFrom);
      take(seen.path, e.path, pathFrom);
      take(seen.enabled, e.enabled, enabledFrom);
      take(seen.cwd, e.cwd, cwdFrom);
    }
  }
  std::optional<CodexFault> fault = codexServerFault(layers);
  if (!fault) fault = codexMarkersFault(layers);
  if (fault) {
    const std::string text = fault->path + " sets " + fault->key + ", which Codex does not take (" + fault->why +
                             "), so " + runner + " refuses to run";
    return Override{text, text, true, true, fault->path};
  }
  const auto pathOf = [&](int at) { return at < 0 ? user : places[static_cast<size_t>(at)].path; };
  // What the entry starts was last changed here, by a file other than the
  // user's.
  int last = -1;
  for (int from : {commandFrom, argsFrom, pathFrom, enabledFrom})
    if (from > last && pathOf(from) != user) last = from;
  const std::string decider = last < 0 ? std::string() : pathOf(last);
  const std::string base = last < 0 ? std::string() : places[static_cast<size_t>(last)].base;
  const std::string switchedBy = pathOf(enabledFrom);
  const std::string folder = physical(env.cwd());
  const std::string in = folder.empty() ? "" : " in " + folder;
  if (startsOurs("codex", seen, base, env, serverPath, args)) {
    if (std::optional<Override> kept = codexRequirementsOverride(*seen.command, folder, runner)) return kept;
    return codexCwdOverride(seen.cwd, pathOf(cwdFrom), folder, runner);
  }
  const bool byProfile = profile && decider == profile->path;
  if (moved && !byProfile) {
    const std::string what = "CODEX_HOME is set, so Codex reads " + user + ", not " + codexConfigPath(home) + ", and ";
    const std::string starts = !seen.command           ? " finds no mcp_servers.kestrova"
                               : seen.enabled == false ? " starts no kestrova, as mcp_servers.kestrova is switched off"
                                                       : " starts another server than the one ks registered";
    const std::string text = what + runner + " run" + in + starts;
    return Override{text, text, false, false, user};
  }
  const bool offByProfile = byProfile && switchedBy == profile->path;
  if (seen.enabled == false && (switchedBy == user || switchedBy == codexSystemFile() || offByProfile)) {
    // Switched off below the files that win over ours, or in it, or by the
    // profile over it.
    const std::string what = switchedBy == user || offByProfile
                                 ? switchedBy + " switches mcp_servers.kestrova off, so "
                                 : switchedBy +
                                       " switches mcp_servers.kestrova off, and Codex merges that "
                                       "into the one in " +
                                       user + ", so ";
    const std::string text = what + runner + " run" + in + " starts no kestrova";
    return Override{text, text, false, false, switchedBy};
  }
  if (decider.empty()) return std::nullopt;  // the user file's own table: the inspection judged it
  if (decider == codexSystemFile()) {
    const std::string what = decider + " sets keys of mcp_servers.kestrova that " + user +
                             " leaves unset, and Codex merges them into it, so ";
    return Override{what + runner + " run" + in + " starts another server",
                    what + runner + " run" + in + " starts another server, not the one in " + user, false, false,
                    decider};
  }
  return Override{decider + " sets another mcp_servers.kestrova, which Codex reads over " + user + " in " + folder,
                  decider + " sets another mcp_servers.kestrova, so " + runner + " run in " + folder +
                      " starts that server, not the one in " + user,
                  false, false, decider};
}

std::vector<std::string> codexProfileWarnings(const std::string& home, const Env& env, const std::string& serverPath,
                                              const std::string& profile) {
  const std::vector<std::string> args = serverArgsFor(profile);
  std::vector<std::string> out;
  std::optional<std::optional<Override>> plain;
  const Result<std::string> user = readOptionalFile(codexUserFile(home, env));
  const std::vector<std::string> legacy = user ? codexLegacyProfiles(*user) : std::vector<std::string>{};
  for (const CodexProfile& p : codexProfiles(codexUserFolder(home, env))) {
    // A file that sets no server and trusts no project changes nothing of
    // what Codex starts (but one that does not read stops it, and so does a
    // legacy table of its name in the user file).
    Result<std::string> text = readOptionalFile(p.path);
    if (text && !codexMayChangeServers(*text) && !std::binary_search(legacy.begin(), legacy.end(), p.name)) continue;
    const std::optional<Override> o = codexOverride(home, env, serverPath, args, &p);
    if (!o) continue;
    if (!plain) plain = codexOverride(home, env, serverPath, args);
    // What Codex run without the profile does already, said for it.
    if (*plain && (*plain)->path == o->path && o->path != p.path && (*plain)->refused == o->refused) continue;
    out.push_back(o->warning);
  }
  return out;
}

bool codexReadsAnotherFile(const std::string& home, const Env& env) {
  return physical(codexUserFile(home, env)) != physical(codexConfigPath(home));
}

std::string& codexSystemFolder() {
  static std::string folder = "/etc/codex";
  return folder;
}
}  // namespace ks::mcplifecycle
