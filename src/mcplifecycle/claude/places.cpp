// Claude Code's room: where it finds its servers for a working folder, as it
// was seen to: the user's mcpServers (of the file CLAUDE_CONFIG_DIR names,
// where it is set), then the `.mcp.json` of the working folder or the
// nearest folder above it that has one (one the user told it to skip
// aside), then the local scope of the folder's project, each whole; where
// the administrator's /etc/claude-code/managed-mcp.json is there, only its
// servers. It starts no server that the allow and deny lists of its
// settings files (the user's, the project's, the managed ones; only the
// managed allow lists where they set allowManagedMcpServersOnly) keep out.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>

#include "base/file_read.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "config/files.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/entry_members.h"
#include "mcplifecycle/places_internal.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;


// ${NAME} and ${NAME:-default}, as Claude Code replaces them in the texts of
// its entries; an unset name without a default stays as written.
std::string claudeExpanded(std::string_view s, const Env& env) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t open = s.find("${", i);
    const size_t close = open == std::string_view::npos ? open : s.find('}', open + 2);
    if (close == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, open - i));
    const std::string_view inner = s.substr(open + 2, close - open - 2);
    const size_t dflt = inner.find(":-");
    const std::string_view name = inner.substr(0, dflt);
    std::optional<std::string> value = env.lookup(name);
    if (value) {
      out += *value;
    } else if (dflt != std::string_view::npos) {
      out.append(inner.substr(dflt + 2));
    } else {
      out.append(s.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  return out;
}
namespace {

// Claude Code's folder of its own: the one CLAUDE_CONFIG_DIR names, else
// ~/.claude. Its settings.json is the user's settings file.
std::string claudeConfigFolder(const std::string& home, const Env& env) {
  return variableFolder(env, "CLAUDE_CONFIG_DIR").value_or((fs::path(home) / ".claude").string());
}

// The user file Claude Code reads, as it was seen to, and why it is not the
// one ks writes ("" where it is): the older `.config.json` of its folder
// where that is there, else the `.claude.json` of the folder
// CLAUDE_CONFIG_DIR names (and no ~/.claude.json then).
struct ClaudeUserFile {
  std::string path;
  std::string why;
};
ClaudeUserFile claudeReadFile(const std::string& home, const Env& env) {
  const std::string ours = claudeConfigPath(home);
  const std::optional<std::string> named = variableFolder(env, "CLAUDE_CONFIG_DIR");
  const std::string older = (fs::path(claudeConfigFolder(home, env)) / ".config.json").string();
  struct stat st {};
  ClaudeUserFile out{ours, ""};
  if (::stat(older.c_str(), &st) == 0) {
    out = {older, named ? "CLAUDE_CONFIG_DIR is set and " + older + " exists" : older + " exists"};
  } else if (named) {
    out = {(fs::path(*named) / ".claude.json").string(), "CLAUDE_CONFIG_DIR is set"};
  }
  if (physical(cleanPath(out.path)) == physical(ours)) out = {ours, ""};
  return out;
}

}  // namespace

// Claude Code's user files: the one it reads, and for `every` the one ks
// writes and the ones its variable or its older name make it read.
std::vector<std::string> claudeUserFiles(const std::string& home, const Env& env, bool every) {
  if (!every) return {claudeReadFile(home, env).path};
  std::vector<std::string> users{claudeConfigPath(home)};
  if (std::optional<std::string> v = variableFolder(env, "CLAUDE_CONFIG_DIR")) {
    users.push_back((fs::path(*v) / ".claude.json").string());
    users.push_back((fs::path(*v) / ".config.json").string());
  } else {
    users.push_back((fs::path(home) / ".claude" / ".config.json").string());
  }
  return users;
}

// The keys of a Claude Code user file's local scopes.
std::vector<std::string> claudeProjectKeys(const std::string& user) {
  Result<std::string> text = readOptionalFile(user);
  Result<json::Value> doc = text ? readAgentJSON(user, *text, false) : Result<json::Value>(text.error());
  const json::Value* projects = doc ? doc->find("projects") : nullptr;
  std::vector<std::string> out;
  if (projects && projects->isObject())
    for (const json::Member& m : projects->members()) out.emplace_back(m.key.view());
  return out;
}

// A project's .mcp.json it may not read Claude Code passes over, naming it
// among its diagnostics, and starts what the other scopes set; and so its
// user file, then starting none of it, as it was seen to.
bool claudePassesOver(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return (name == ".mcp.json" || name == ".claude.json" || name == ".config.json") && mayNotOpen(path);
}

// The nearest .mcp.json wins: listed from the top down.
void claudeProjectPlaces(PlaceList& out, const std::string& cwd) {
  for (const fs::path& at : foldersDown(fs::path("/"), fs::path(cwd)))
    out.add({(at / ".mcp.json").string(), "", cwd, {}});
}

namespace {

// The administrator's servers, the only ones Claude Code starts where the
// file is there.
std::string claudeManagedServersFile() { return (fs::path(claudeManagedFolder()) / "managed-mcp.json").string(); }

}  // namespace

void claudeOtherFiles(std::vector<std::string>& out) { out.push_back(claudeManagedServersFile()); }

void claudePlaces(PlaceList& out, const std::string& home, const Env& env, const std::string& cwd, bool every) {
  // Where an administrator's entry still starts the program, uninstall
  // keeps it; it is read for nothing else here.
  if (every) out.add({claudeManagedServersFile(), "", cwd, {}});
  const std::vector<std::string> users = claudeUserFiles(home, env, every);
  for (const std::string& u : users) out.add({u, "", cwd, {}});
  if (!cwd.empty()) claudeProjectPlaces(out, cwd);
  for (const std::string& u : users) {
    if (every) {
      // Every project's local scope: an uninstall run anywhere must not
      // leave one starting a missing file.
      for (const std::string& key : claudeProjectKeys(u)) out.add({u, "projects." + key, key, {}});
    } else if (!cwd.empty()) {
      out.add({u, "projects." + claudeProjectKey(cwd), cwd, {}});
    }
  }
}
namespace {

// The settings files Claude Code reads, in its order: the user's, the
// project's shared and local ones, then the managed ones of the
// machine (a drop-in whose name starts with a dot is passed over).
// Without a working folder, only the user's and the managed ones.
std::vector<std::string> claudeSettingsFiles(const std::string& own, const std::string& key,
                                             const std::string& folder) {
  std::vector<std::string> out{(fs::path(own) / "settings.json").string()};
  if (!folder.empty()) out.push_back((fs::path(folder) / ".claude" / "settings.json").string());
  for (const std::string& at : {key, folder}) {
    const std::string path = (fs::path(at) / ".claude" / "settings.local.json").string();
    if (!at.empty() && std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  }
  const fs::path managed(claudeManagedFolder());
  out.push_back((managed / "managed-settings.json").string());
  std::error_code ec;
  std::vector<std::string> dropIns;
  for (fs::directory_iterator it(managed / "managed-settings.d", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() == ".json" && !name.starts_with('.')) dropIns.push_back(it->path().string());
  }
  std::sort(dropIns.begin(), dropIns.end());
  out.insert(out.end(), dropIns.begin(), dropIns.end());
  return out;
}

// A settings file that reads, with its document; an administrator's
// (managed) one is read more strictly by Claude Code.
struct SettingsFile {
  std::string path;
  json::Value doc;
  bool managed = false;
};
struct ClaudeSettings {
  std::vector<SettingsFile> files;
  // A managed file that holds anything but a JSON object (blank is none):
  // Claude Code then refuses to run at all.
  std::string brokenManaged;
};

// `null`, which ks reads as an empty file but Claude Code as no object.
bool onlyNull(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first) == "null";
}

// `own`: claudeConfigFolder, which holds the user's settings.
ClaudeSettings claudeSettings(const std::string& own, const std::string& key, const std::string& folder) {
  ClaudeSettings out;
  const std::string managed = cleanPath(claudeManagedFolder());
  for (const std::string& path : claudeSettingsFiles(own, key, folder)) {
    const bool isManaged = atOrBelow(cleanPath(path), managed);
    Result<std::string> text = readOptionalFile(path);
    Result<json::Value> doc = text ? readAgentJSON(path, *text, false) : Result<json::Value>(text.error());
    if (isManaged && out.brokenManaged.empty() && text && (!doc || onlyNull(*text))) out.brokenManaged = path;
    if (doc) out.files.push_back({path, std::move(*doc), isManaged});
  }
  return out;
}

bool listsText(const json::Value* list, std::string_view name) {
  if (!list || !list->isArray()) return false;
  return std::any_of(list->items().begin(), list->items().end(),
                     [&](const json::Value& v) { return v.isString() && v.str() == name; });
}

// Whether the user told Claude Code to skip the .mcp.json server `name`: in
// any of its settings files, or in the project's entry of ~/.claude.json,
// where Claude Code keeps that answer. `project` is the project's entry of
// ~/.claude.json, as the caller read it.
bool claudeSkips(const ClaudeSettings& settings, std::string_view name, const json::Value* project) {
  for (const SettingsFile& f : settings.files)
    if (listsText(f.doc.find("disabledMcpjsonServers"), name)) return true;
  return project && project->isObject() && listsText(project->find("disabledMcpjsonServers"), name);
}

}  // namespace

// Whether Claude Code, run where the place is read from, starts no server
// `name` of it because the user switched it off: a local scope's or a
// .mcp.json's server the project switched off (`/mcp`,
// `disabledMcpServers`), or a .mcp.json server it was told to skip. The
// user file is parsed once for the question (`seen`): every project's local
// scope may hold such an entry.
bool claudeSwitchedOff(const std::string& home, const Env& env, const AgentPlace& p, const std::string& name,
                       Documents& seen) {
  const bool projectFile = fs::path(p.path).filename() == ".mcp.json";
  if (p.base.empty() || (p.scope.empty() && !projectFile)) return false;
  const std::string key =
      p.scope.empty() ? claudeProjectKey(p.base) : p.scope.substr(std::string_view("projects.").size());
  const std::string user = claudeConfigPath(home);
  auto it = seen.find(user);
  if (it == seen.end()) it = seen.emplace(user, readPlaceJSON("claude", AgentPlace{user, "", p.base, {}}, env)).first;
  const Result<json::Value>& doc = it->second;
  const json::Value* projects = doc ? doc->find("projects") : nullptr;
  const json::Value* project = projects && projects->isObject() ? projects->find(key) : nullptr;
  if (project && project->isObject() && listsText(project->find("disabledMcpServers"), name)) return true;
  return projectFile && claudeSkips(claudeSettings(claudeConfigFolder(home, env), key, p.base), name, project);
}

namespace {

// One entry of allowedMcpServers or deniedMcpServers, which Claude Code
// reads only with exactly one of its three members: the server's name, the
// command with its arguments (a stdio server), or an address (a remote one).
enum class Rule { Name, Command, Url, Unread };
Rule ruleOf(const json::Value& v) {
  if (!v.isObject() || v.size() != 1) return Rule::Unread;
  if (const json::Value* n = v.find("serverName")) return n->isString() ? Rule::Name : Rule::Unread;
  if (const json::Value* c = v.find("serverCommand")) return texts(c) ? Rule::Command : Rule::Unread;
  if (const json::Value* u = v.find("serverUrl")) return u->isString() ? Rule::Url : Rule::Unread;
  return Rule::Unread;
}

bool ruleMatches(const json::Value& v, const std::vector<std::string>& words) {
  const Rule rule = ruleOf(v);
  if (rule == Rule::Name) return v.find("serverName")->str() == kServerName;
  if (rule == Rule::Command) return texts(v.find("serverCommand")) == words;
  return false;
}

// The managed settings file whose allowManagedMcpServersOnly leaves only
// the managed allow lists counting ("" for none), as Claude Code was seen to
// read it: the managed files in their order (managed-settings.json, then
// the drop-ins by name), the last that sets it (null is unset) deciding, and
// any value but false or the text "false" switching it on; another
// settings file's is not read.
std::string managedListsOnly(const ClaudeSettings& settings) {
  std::string by;
  for (const auto& [path, doc, managed] : settings.files) {
    const json::Value* v = managed ? doc.find("allowManagedMcpServersOnly") : nullptr;
    if (!v || v->isNull()) continue;
    const bool off = (v->isBool() && !v->boolean()) || (v->isString() && v->str() == "false");
    by = off ? std::string() : path;
  }
  return by;
}

// Where Claude Code's allow and deny lists keep our server from starting,
// as it was seen to read them: the lists of every settings file count
// together (one that is not a list counts as none); a server in a deny list
// is not started; where any file sets an allow list, a stdio server is
// started only when its name is in one (its command, where the lists name
// any command at all); where the managed settings say only theirs count
// (managedListsOnly), no other file's allow list counts, and with none of
// theirs nothing is kept out by one. The text says which file and which
// list.
std::optional<std::pair<std::string, std::string>> claudeListRefusal(const ClaudeSettings& settings,
                                                                     const std::string& serverPath,
                                                                     const std::vector<std::string>& args) {
  std::vector<std::string> words{serverPath};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> allowing;
  bool admitted = false;
  bool byCommand = false;
  bool commandAdmitted = false;
  const std::string onlyManaged = managedListsOnly(settings);
  for (const auto& [path, doc, managed] : settings.files) {
    const json::Value* denied = doc.find("deniedMcpServers");
    if (denied && denied->isArray()) {
      for (const json::Value& v : denied->items()) {
        if (!ruleMatches(v, words)) continue;
        return std::pair{path, path + (ruleOf(v) == Rule::Name ? " lists kestrova" : " lists the command of kestrova") +
                                   " in deniedMcpServers"};
      }
    }
    const json::Value* allowed = !managed && !onlyManaged.empty() ? nullptr : doc.find("allowedMcpServers");
    // An administrator's allow list that is not a list is enforced as an
    // empty one; any other file's counts as none.
    if (!allowed || (!allowed->isArray() && !managed)) continue;
    allowing.push_back(path);
    if (!allowed->isArray()) continue;
    for (const json::Value& v : allowed->items()) {
      const Rule rule = ruleOf(v);
      if (rule == Rule::Command) {
        byCommand = true;
        commandAdmitted = commandAdmitted || ruleMatches(v, words);
      }
      if (rule == Rule::Name) admitted = admitted || ruleMatches(v, words);
    }
  }
  if (allowing.empty() || (byCommand ? commandAdmitted : admitted)) return std::nullopt;
  std::string files;
  for (const std::string& f : allowing) files += (files.empty() ? "" : " and ") + f;
  const std::string verb = allowing.size() == 1 ? " lists" : " list";
  const std::string only =
      onlyManaged.empty() ? "" : " (" + onlyManaged + " sets allowManagedMcpServersOnly: no other allow list counts)";
  return std::pair{
      allowing.front(),
      files + verb +
          (byCommand ? " no command of kestrova in allowedMcpServers" : " no kestrova in allowedMcpServers") + only};
}

// Where the administrator's managed-mcp.json is there, Claude Code starts
// its servers and none of the user's or the project's, as it was seen to (a
// file that names no server too): nullopt where there is none, or where its
// kestrova is ours, which is then the one started.
std::optional<std::optional<Override>> claudeManagedServers(const std::string& home, const Env& env,
                                                            const std::string& folder, const std::string& serverPath,
                                                            const std::vector<std::string>& args) {
  const AgentPlace p{claudeManagedServersFile(), "", folder, {}};
  struct stat st {};
  if (::lstat(p.path.c_str(), &st) != 0) return std::nullopt;
  Result<std::vector<RawEntry>> entries = placeEntries("claude", p, env);
  const std::string in = folder.empty() ? "" : " in " + folder;
  const std::string what = p.path + " holds the only servers Claude Code starts, and ";
  if (!entries) {
    // Claude Code still runs, and starts none of them.
    const std::string why = what + "does not read (" + entries.error().message() + "), so ";
    const std::string text = why + "Claude Code run" + in + " starts no kestrova";
    return Override{text, text, false, false, p.path};
  }
  const auto named =
      std::find_if(entries->begin(), entries->end(), [](const RawEntry& e) { return e.name == kServerName; });
  if (named != entries->end() && startsOurs("claude", *named, folder, env, serverPath, args))
    return std::optional<Override>();
  if (named == entries->end()) {
    const std::string text = what + "names no kestrova, so Claude Code run" + in + " starts no kestrova";
    return Override{text, text, false, false, p.path};
  }
  if (!named->skipped.empty()) {
    const std::string text = what + "sets an mcpServers.kestrova that Claude Code skips (" + named->skipped +
                             "), so Claude Code run" + in + " starts no kestrova";
    return Override{text, text, false, false, p.path};
  }
  const std::string user = claudeConfigPath(home);
  const std::string text = what + "sets another mcpServers.kestrova, so Claude Code run" + in +
                           " starts that server, not the one in " + user;
  return Override{text, text, false, false, p.path};
}

// White space as Claude Code trims it from a switch (JavaScript's trim):
// Unicode's spaces and the byte order mark, not NEL.
bool switchSpace(char32_t r) { return r == 0xFEFF || (r != 0x85 && isUnicodeSpace(r)); }
std::string_view switchTrimmed(std::string_view s) {
  while (!s.empty()) {
    auto [r, n] = utf8::decode(s);
    if (n == 0 || !switchSpace(r)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    auto [r, n] = utf8::decodeLast(s);
    if (n == 0 || !switchSpace(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

// A switch Claude Code takes as on: 1, true, yes or on, in any case, white
// space around it aside.
bool switchOn(std::string_view value) {
  const std::string word = toLower(switchTrimmed(value));
  return word == "1" || word == "true" || word == "yes" || word == "on";
}

// Whether a settings file's `env` value turns a switch on, as Claude Code
// makes a text of it (JavaScript's String()): true is "true", a number
// equal to 1 is "1", a list of one item is that item's text (null's is
// ""), and null, an object or a longer list are no word it takes.
bool switchOn(const json::Value& value) {
  const json::Value* v = &value;
  while (v->isArray() && v->size() == 1) v = &v->items()[0];
  if (v->isString()) return switchOn(std::string_view(v->str()));
  if (v->isBool()) return v->boolean();
  return v->isNumber() && v->asDouble() == 1.0;
}

// A settings value as a message shows it: its JSON text.
std::string encodedValue(const json::Value& v) {
  Result<std::string> text = json::encodeCompact(v);
  return text ? *text : "a value";
}

// Claude Code's switches that leave its configured servers unstarted:
// CLAUDE_CODE_SAFE_MODE (`--safe-mode`) starts none at all, the
// administrator's among them; CLAUDE_CODE_SIMPLE (`--bare`) none in a
// session, though `claude mcp list` still starts them: a session is what
// the user runs, so it decides, as for a project's server not yet approved.
// Each is read as Claude Code was seen to read it: the run's variable, over
// it the `env` of the user's settings file, over that the managed settings'
// (the last to name it deciding, whatever its value; the project's settings
// are not read for it).
std::optional<Override> claudeSwitchedOffAll(const ClaudeSettings& settings, const Env& env, const std::string& folder,
                                             const std::string& own) {
  const std::string userSettings = (fs::path(own) / "settings.json").string();
  const std::string in = folder.empty() ? "" : " in " + folder;
  for (const std::string_view name : {"CLAUDE_CODE_SAFE_MODE", "CLAUDE_CODE_SIMPLE"}) {
    std::optional<std::string> value = env.lookup(name);
    bool on = value && switchOn(std::string_view(*value));
    std::string by = value ? std::string(name) + " is set to " + quote(*value) : "";
    std::string from;
    for (const SettingsFile& f : settings.files) {
      if (!f.managed && f.path != userSettings) continue;
      const json::Value* vars = f.doc.find("env");
      const json::Value* v = vars && vars->isObject() ? vars->find(name) : nullptr;
      if (!v) continue;
      on = switchOn(*v);
      by = f.path + " sets env." + std::string(name) + " to " + encodedValue(*v);
      from = f.path;
    }
    if (!on) continue;
    const std::string text =
        name == "CLAUDE_CODE_SAFE_MODE"
            ? by + ", so Claude Code run" + in + " starts no MCP server, kestrova neither"
            : by + ", so a Claude Code session run" + in + " starts no kestrova (claude mcp list still starts it)";
    return Override{text, text, false, false, from};
  }
  return std::nullopt;
}

}  // namespace

// Claude Code takes each scope's entry whole: the local scope's over the
// nearest .mcp.json's over the user's. The local scope is judged by the
// inspection; a project file is judged only where the local scope has none.
std::optional<Override> claudeOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                       const std::vector<std::string>& args) {
  const std::string folder = physical(env.cwd());
  const std::string own = claudeConfigFolder(home, env);
  if (folder.empty()) {
    if (std::optional<Override> off = claudeSwitchedOffAll(claudeSettings(own, "", ""), env, folder, own)) return off;
    return claudeManagedServers(home, env, folder, serverPath, args).value_or(std::nullopt);
  }
  const std::string key = claudeProjectKey(folder);
  // A server switched off for the project (`/mcp` in Claude Code) is not
  // started from any scope.
  const ClaudeUserFile reads = claudeReadFile(home, env);
  const std::string& user = reads.path;
  // Where Claude Code reads another user file than ks's, the inspection
  // judged neither its user scope nor its local one: they are judged here.
  const bool elsewhere = !reads.why.empty();
  // The user file is parsed once here, for its local scope too.
  Documents seen;
  const Result<json::Value>& userDoc =
      seen.emplace(user, readPlaceJSON("claude", AgentPlace{user, "", folder, {}}, env)).first->second;
  if (elsewhere && !userDoc) return Override{userDoc.error().message(), userDoc.error().message(), true, false, user};
  const json::Value* projects = userDoc ? userDoc->find("projects") : nullptr;
  const json::Value* project = projects && projects->isObject() ? projects->find(key) : nullptr;
  const ClaudeSettings settings = claudeSettings(own, key, folder);
  if (!settings.brokenManaged.empty()) {
    const std::string text = settings.brokenManaged +
                             ", a managed settings file, does not hold a JSON object, so Claude Code refuses to run";
    return Override{text, text, true, false, settings.brokenManaged};
  }
  if (std::optional<Override> off = claudeSwitchedOffAll(settings, env, folder, own)) return off;
  if (std::optional<std::pair<std::string, std::string>> refusal = claudeListRefusal(settings, serverPath, args)) {
    const auto& [from, what] = *refusal;
    const std::string text = what + ", so Claude Code run in " + folder + " starts no kestrova";
    return Override{text, text, false, false, from};
  }
  if (project && project->isObject() && listsText(project->find("disabledMcpServers"), kServerName)) {
    const std::string what = user + " switches kestrova off for " + key + " (projects." + key + ".disabledMcpServers)";
    const std::string text = what + ", so Claude Code run in " + folder + " starts no kestrova";
    return Override{text, text, false, false, user};
  }
  if (std::optional<std::optional<Override>> managed = claudeManagedServers(home, env, folder, serverPath, args))
    return *managed;
  std::optional<RawEntry> chosen;
  AgentPlace from;
  // Ours in the user file Claude Code reads elsewhere that it skips, and why.
  std::string skipped;
  for (const AgentPlace& p : agentPlaces("claude", home, env)) {
    if (!fs::path(p.path).filename().string().ends_with(".mcp.json")) {
      if (p.scope.empty() && !elsewhere) continue;
      Result<std::vector<RawEntry>> scope = placeEntries("claude", p, env, &seen);
      for (const RawEntry& e : scope ? *scope : std::vector<RawEntry>{}) {
        if (e.name != kServerName) continue;
        if (p.scope.empty() && !e.skipped.empty()) skipped = e.skipped;
        // One Claude Code skips leaves the scope below to decide.
        if (!e.skipped.empty()) continue;
        if (!elsewhere) return std::nullopt;  // the local scope decides, and the inspection judged it
        chosen = e;
        from = p;
      }
      continue;
    }
    Result<std::vector<RawEntry>> entries = placeEntries("claude", p, env);
    if (!entries) {
      return Override{entries.error().message(), entries.error().message(), true, false, p.path};
    }
    for (const RawEntry& e : *entries) {
      if (e.name != kServerName || !e.skipped.empty() || claudeSkips(settings, e.name, project)) continue;
      chosen = e;
      from = p;
    }
  }
  const std::string instead =
      reads.why + ", so Claude Code reads " + user + ", not " + claudeConfigPath(home) + ", and that file ";
  if (elsewhere && !chosen) {
    const std::string what =
        instead + (skipped.empty() ? "sets no mcpServers.kestrova"
                                   : "sets an mcpServers.kestrova that Claude Code skips (" + skipped + ")");
    const std::string text = what + ", so Claude Code run in " + folder + " starts no kestrova";
    return Override{text, text, false, false, user};
  }
  if (!chosen || startsOurs("claude", *chosen, from.base, env, serverPath, args)) return std::nullopt;
  if (elsewhere && from.path == user && from.scope.empty()) {
    const std::string what = instead + "sets another mcpServers.kestrova, so ";
    const std::string text = what + "Claude Code run in " + folder + " starts that server";
    return Override{text, text, false, false, user};
  }
  return Override{
      from.path + " sets another mcpServers.kestrova, which Claude Code reads over mcpServers.kestrova in " + folder,
      from.path + " sets another mcpServers.kestrova, so Claude Code run in " + folder +
          " starts that server, not mcpServers.kestrova",
      false, false, from.path};
}

std::string& claudeManagedFolder() {
  static std::string folder = "/etc/claude-code";
  return folder;
}
}  // namespace ks::mcplifecycle
