// Where each agent finds its servers for a working folder, as the agents
// themselves were seen to find them:
// - Codex: its user file (CODEX_HOME, else ~/.codex), then the
//   `.codex/config.toml` of every folder from the top of the git work tree
//   (the working folder itself outside one) down to the working folder whose
//   folder is trusted, the deeper one winning key by key;
// - Claude Code: the user's mcpServers, then the `.mcp.json` of the working
//   folder or the nearest folder above it that has one (one the user told it
//   to skip aside), then the local scope of the folder's project, each whole;
// - OpenCode: config.json, opencode.json, opencode.jsonc of its global folder,
//   OPENCODE_CONFIG, the opencode.json(c) of every folder from the top of the
//   git work tree (`/` outside one) down to the working folder, the
//   `.opencode` folders from the working folder up to that top, ~/.opencode,
//   OPENCODE_CONFIG_DIR, OPENCODE_CONFIG_CONTENT and the managed folder
//   (/etc/opencode), merged member by member, each file checked on its own
//   first.
#include "mcplifecycle/agent_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/strings.h"
#include "config/files.h"
#include "config/git_guard.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

namespace {

// The working folder as the agents see it (they read the system's own
// working folder, links resolved).
std::string physical(const std::string& path) {
  if (path.empty()) return {};
  return cleanPath(config::resolvedLocation(path));
}

// The folder holding the nearest `.git` at or above `dir` (a linked work
// tree's own top too); nullopt outside a work tree.
std::optional<fs::path> workTreeTop(const fs::path& dir) {
  if (std::optional<std::string> top = config::findCheckoutRoot(dir.string())) return fs::path(*top);
  return std::nullopt;
}

// The folders from `top` down to `dir` (both included), `top` first.
std::vector<fs::path> foldersDown(const fs::path& top, const fs::path& dir) {
  std::vector<fs::path> out;
  for (fs::path at = dir;; at = at.parent_path()) {
    out.push_back(at);
    if (at == top || at == at.parent_path()) break;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

bool truthy(const Env& env, std::string_view name) {
  const std::string v = toLower(env.get(name));
  return v == "true" || v == "1";
}

// A variable's folder, as the agents read it: an empty value is unset, a
// relative one is read from the working folder.
std::optional<std::string> variableFolder(const Env& env, std::string_view name) {
  std::optional<std::string> v = env.lookup(name);
  if (!v || v->empty()) return std::nullopt;
  return absoluteIn(env, *v);
}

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

// {env:NAME}, which OpenCode replaces in the text of each file before it
// reads it (an unset name becomes nothing).
std::string openCodeExpanded(std::string_view s, const Env& env) {
  constexpr std::string_view kOpen = "{env:";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t open = s.find(kOpen, i);
    const size_t close = open == std::string_view::npos ? open : s.find('}', open + kOpen.size());
    if (close == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, open - i));
    out += env.get(s.substr(open + kOpen.size(), close - open - kOpen.size()));
    i = close + 1;
  }
  return out;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::vector<std::string>> texts(const json::Value* list, size_t skip = 0) {
  if (!list || !list->isArray()) return std::nullopt;
  std::vector<std::string> out;
  for (size_t i = skip; i < list->size(); ++i) {
    const json::Value& item = list->items()[i];
    if (!item.isString()) return std::nullopt;
    out.emplace_back(item.str());
  }
  return out;
}

// A JSON entry as Claude Code (`command` a text) or OpenCode (`command` a
// list) spells it.
RawEntry jsonEntry(std::string_view agent, std::string name, const json::Value& v) {
  RawEntry e;
  e.name = std::move(name);
  if (!v.isObject()) return e;
  const json::Value* command = v.find("command");
  if (agent == "opencode") {
    if (command && command->isArray() && command->size() > 0 && command->items()[0].isString()) {
      e.command = std::string(command->items()[0].str());
      e.args = texts(command, 1);
    }
    if (const json::Value* cwd = v.find("cwd"); cwd && cwd->isString()) e.cwd = std::string(cwd->str());
  } else {
    if (command && command->isString()) e.command = std::string(command->str());
    e.args = texts(v.find("args"));
    if (!v.find("args")) e.args = std::vector<std::string>{};
  }
  if (const json::Value* on = v.find("enabled"); on && on->isBool()) e.enabled = on->boolean();
  const json::Value* vars = v.find(agent == "opencode" ? "environment" : "env");
  const json::Value* path = vars && vars->isObject() ? vars->find("PATH") : nullptr;
  if (path && path->isString()) e.path = std::string(path->str());
  return e;
}

// The text of a place: its file (empty when missing) or its own content.
Result<std::string> placeText(const AgentPlace& p) {
  if (p.content) return *p.content;
  return readOptionalFile(p.path);
}

Result<json::Value> readPlaceJSON(std::string_view agent, const AgentPlace& p, const Env& env) {
  Result<std::string> text = placeText(p);
  if (!text) return text.error();
  // OpenCode reads every one of its files as JSON with comments, after its
  // replacements; Claude Code reads plain JSON.
  if (agent == "opencode") return readAgentJSON(p.path, openCodeExpanded(*text, env), true);
  return readAgentJSON(p.path, *text, false);
}

// The documents of the files read so far in one question, by path: Claude
// Code's file is one place per project, and is read and parsed once.
using Documents = std::map<std::string, Result<json::Value>, std::less<>>;

const json::Value* containerOf(const json::Value& doc, std::string_view agent, const std::string& scope) {
  const json::Value* at = &doc;
  if (!scope.empty()) {
    const json::Value* projects = doc.find("projects");
    at =
        projects && projects->isObject() ? projects->find(scope.substr(std::string_view("projects.").size())) : nullptr;
    if (!at || !at->isObject()) return nullptr;
  }
  const json::Value* servers = at->find(agent == "opencode" ? "mcp" : "mcpServers");
  return servers && servers->isObject() ? servers : nullptr;
}

// Every entry of a place, under any name.
Result<std::vector<RawEntry>> placeEntries(std::string_view agent, const AgentPlace& p, const Env& env,
                                           Documents* seen = nullptr) {
  if (agent == "codex") {
    Result<std::string> text = placeText(p);
    if (!text) return text.error();
    return codexServerEntries(p.path, *text);
  }
  std::optional<Result<json::Value>> own;
  const Result<json::Value>* doc = nullptr;
  if (seen && !p.content) {
    auto it = seen->find(p.path);
    if (it == seen->end()) it = seen->emplace(p.path, readPlaceJSON(agent, p, env)).first;
    doc = &it->second;
  } else {
    doc = &own.emplace(readPlaceJSON(agent, p, env));
  }
  if (!*doc) return doc->error();
  std::vector<RawEntry> out;
  if (const json::Value* servers = containerOf(**doc, agent, p.scope)) {
    for (const json::Member& m : servers->members())
      out.push_back(jsonEntry(agent, std::string(m.key.view()), m.value));
  }
  return out;
}

// The folder Codex itself reads its user file from.
std::string codexUserFolder(const std::string& home, const Env& env) {
  if (std::optional<std::string> v = variableFolder(env, "CODEX_HOME")) return *v;
  return (fs::path(home) / ".codex").string();
}

void addPlace(std::vector<AgentPlace>& out, AgentPlace p) {
  for (const AgentPlace& q : out)
    if (q.path == p.path && q.scope == p.scope && !q.content && !p.content) return;
  out.push_back(std::move(p));
}

std::vector<AgentPlace> codexPlaces(const std::string& home, const Env& env, const std::string& cwd, bool every) {
  std::vector<AgentPlace> out;
  const std::string user = codexConfigPath(home);
  addPlace(out, {user, "", cwd, {}});
  const std::string theirs = (fs::path(codexUserFolder(home, env)) / "config.toml").string();
  if (every) addPlace(out, {theirs, "", cwd, {}});
  if (cwd.empty()) return out;
  // Codex judges each project file by the trust of its own folder: that
  // folder's table, else the one of the top of its work tree, else, for a
  // linked work tree, its main repository's (as Codex was seen to: a trusted
  // subfolder lends nothing to the files above it, nor to those below).
  Result<std::string> userText = readOptionalFile(every ? theirs : user);
  const std::map<std::string, std::string, std::less<>> levels =
      userText ? codexTrustLevels(*userText) : std::map<std::string, std::string, std::less<>>{};
  const fs::path dir(cwd);
  const std::optional<fs::path> top = workTreeTop(dir);
  const auto trusted = [&](const fs::path& at) {
    std::vector<std::string> keys{at.string()};
    if (top) {
      keys.push_back(top->string());
      keys.push_back(claudeProjectKey(top->string()));
    }
    for (const std::string& k : keys)
      if (auto level = levels.find(k); level != levels.end()) return level->second == "trusted";
    return false;
  };
  for (const fs::path& at : foldersDown(top ? *top : dir, dir)) {
    if (every || trusted(at)) addPlace(out, {(at / ".codex" / "config.toml").string(), "", cwd, {}});
  }
  return out;
}

std::vector<AgentPlace> claudePlaces(const std::string& home, const Env& env, const std::string& cwd, bool every) {
  std::vector<AgentPlace> out;
  const std::string user = claudeConfigPath(home);
  std::vector<std::string> users{user};
  if (every) {
    if (std::optional<std::string> v = variableFolder(env, "CLAUDE_CONFIG_DIR")) {
      users.push_back((fs::path(*v) / ".claude.json").string());
      users.push_back((fs::path(*v) / ".config.json").string());
    } else {
      users.push_back((fs::path(home) / ".claude" / ".config.json").string());
    }
  }
  for (const std::string& u : users) addPlace(out, {u, "", cwd, {}});
  if (!cwd.empty()) {
    // The nearest .mcp.json wins: listed from the top down.
    std::vector<fs::path> up = foldersDown(fs::path("/"), fs::path(cwd));
    for (const fs::path& at : up) addPlace(out, {(at / ".mcp.json").string(), "", cwd, {}});
  }
  for (const std::string& u : users) {
    if (every) {
      // Every project's local scope: an uninstall run anywhere must not
      // leave one starting a missing file.
      Result<std::string> text = readOptionalFile(u);
      Result<json::Value> doc = text ? readAgentJSON(u, *text, false) : Result<json::Value>(text.error());
      const json::Value* projects = doc ? doc->find("projects") : nullptr;
      if (projects && projects->isObject()) {
        for (const json::Member& m : projects->members()) {
          const std::string key(m.key.view());
          addPlace(out, {u, "projects." + key, key, {}});
        }
      }
    } else if (!cwd.empty()) {
      addPlace(out, {u, "projects." + claudeProjectKey(cwd), cwd, {}});
    }
  }
  return out;
}

std::vector<AgentPlace> openCodePlaces(const std::string& home, const Env& env, const std::string& cwd, bool every) {
  std::vector<AgentPlace> out;
  const auto both = [&](const fs::path& dir, const std::string& base) {
    addPlace(out, {(dir / "opencode.json").string(), "", base, {}});
    addPlace(out, {(dir / "opencode.jsonc").string(), "", base, {}});
  };
  const fs::path global = fs::path(openCodeConfigPath(home)).parent_path();
  std::vector<fs::path> globals{global};
  if (every) {
    if (std::optional<std::string> v = variableFolder(env, "XDG_CONFIG_HOME"))
      globals.push_back(fs::path(*v) / "opencode");
  }
  for (const fs::path& g : globals) {
    addPlace(out, {(g / "config.json").string(), "", cwd, {}});
    both(g, cwd);
  }
  // Without a working folder only the global files are known.
  if (cwd.empty()) return out;
  if (std::optional<std::string> v = env.lookup("OPENCODE_CONFIG"); v && !v->empty())
    addPlace(out, {absoluteIn(env, *v), "", cwd, {}});
  const bool project = !truthy(env, "OPENCODE_DISABLE_PROJECT_CONFIG");
  const fs::path dir(cwd);
  const fs::path top = workTreeTop(dir).value_or(fs::path("/"));
  if (project) {
    for (const fs::path& at : foldersDown(top, dir)) both(at, cwd);
    std::vector<fs::path> down = foldersDown(top, dir);
    for (auto it = down.rbegin(); it != down.rend(); ++it) both(*it / ".opencode", cwd);
  }
  both(fs::path(home) / ".opencode", cwd);
  if (std::optional<std::string> v = variableFolder(env, "OPENCODE_CONFIG_DIR")) both(fs::path(*v), cwd);
  if (std::optional<std::string> v = env.lookup("OPENCODE_CONFIG_CONTENT"); v && !v->empty())
    out.push_back({"OPENCODE_CONFIG_CONTENT", "", cwd, *v});
  const std::string managed = env.trimmed("OPENCODE_TEST_MANAGED_CONFIG_DIR");
  both(fs::path(managed.empty() ? "/etc/opencode" : managed), cwd);
  return out;
}

// How messages name an entry: its name, or its key path in a local scope.
std::string entryLabel(std::string_view agent, const AgentPlace& p, const std::string& name) {
  if (p.scope.empty()) return name;
  return p.scope + (agent == "opencode" ? ".mcp." : ".mcpServers.") + name;
}

}  // namespace

std::string programOf(std::string_view agent, const RawEntry& entry, const std::string& base, const Env& env) {
  if (!entry.command || entry.command->empty()) return {};
  std::string command = *entry.command;
  std::string cwd = entry.cwd.value_or("");
  if (agent == "claude") command = claudeExpanded(command, env);
  if (agent == "opencode") {
    command = openCodeExpanded(command, env);
    cwd = openCodeExpanded(cwd, env);
  }
  std::string path = entry.path.value_or(env.get("PATH"));
  if (agent == "claude") path = claudeExpanded(path, env);
  std::string from = base.empty() ? env.cwd() : base;
  if (!cwd.empty()) from = absPath(cwd, from, PathForm::Joined);
  if (const size_t slash = command.rfind('/'); slash != std::string::npos) {
    // A path that names a folder keeps its final "/": the system starts
    // no folder, so it is never the server, whatever file it cleans to.
    std::string program = absPath(command, from);
    const std::string_view last = std::string_view(command).substr(slash + 1);
    if ((last.empty() || last == "." || last == "..") && program != "/") program += '/';
    return program;
  }
  // A bare name: the agent's search of its PATH (an empty element is the
  // folder it starts the server in).
  for (const std::string& dir : split(path, ":")) {
    const std::string candidate = absPath(command, dir.empty() ? from : absPath(dir, from, PathForm::Joined));
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

std::vector<AgentPlace> agentPlaces(std::string_view agent, const std::string& home, const Env& env,
                                    bool everyProject) {
  const std::string cwd = physical(env.cwd());
  if (agent == "codex") return codexPlaces(home, env, cwd, everyProject);
  if (agent == "claude") return claudePlaces(home, env, cwd, everyProject);
  if (agent == "opencode") return openCodePlaces(home, env, cwd, everyProject);
  return {};
}

PlaceVerdict entriesStarting(std::string_view agent, const std::string& home, const Env& env,
                             const std::string& binary) {
  PlaceVerdict out;
  Documents seen;
  for (const AgentPlace& p : agentPlaces(agent, home, env, true)) {
    Result<std::vector<RawEntry>> entries = placeEntries(agent, p, env, &seen);
    if (!entries) {
      const bool known =
          std::any_of(out.unreadable.begin(), out.unreadable.end(), [&](const auto& u) { return u.first == p.path; });
      if (!known) out.unreadable.emplace_back(p.path, entries.error());
      continue;
    }
    for (const RawEntry& e : *entries) {
      const std::string program = programOf(agent, e, p.base, env);
      if (!program.empty() && (program == binary || sameFile(program, binary)))
        out.starting.push_back({p.path, entryLabel(agent, p, e.name)});
    }
  }
  return out;
}

// ---- what the agent run in the working folder starts

namespace {

bool startsOurs(std::string_view agent, const RawEntry& e, const std::string& base, const Env& env,
                const std::string& serverPath, const std::vector<std::string>& args) {
  const std::string program = programOf(agent, e, base, env);
  if (program.empty() || !(program == serverPath || sameFile(program, serverPath))) return false;
  return e.args && *e.args == args && e.enabled.value_or(true);
}

// Codex lays each project file's table over what the files before it set,
// key by key.
std::optional<Override> codexOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                      const std::vector<std::string>& args) {
  const std::vector<AgentPlace> places = agentPlaces("codex", home, env);
  RawEntry seen{std::string(kServerName), serverPath, args, true, std::nullopt, std::nullopt};
  std::string decider;
  std::string base;
  for (const AgentPlace& p : places) {
    if (p.path == codexConfigPath(home)) continue;  // judged by the inspection itself
    Result<std::vector<RawEntry>> entries = placeEntries("codex", p, env);
    if (!entries) {
      return Override{entries.error().message(), entries.error().message(), true, false, p.path};
    }
    for (const RawEntry& e : *entries) {
      if (e.name != kServerName) continue;
      if (e.command) seen.command = e.command;
      if (e.args) seen.args = e.args;
      if (e.enabled) seen.enabled = e.enabled;
      if (e.cwd) seen.cwd = e.cwd;
      if (e.path) seen.path = e.path;
      decider = p.path;
      base = p.base;
    }
  }
  if (decider.empty() || startsOurs("codex", seen, base, env, serverPath, args)) return std::nullopt;
  const std::string folder = physical(env.cwd());
  return Override{
      decider + " sets another mcp_servers.kestrova, which Codex reads over " + codexConfigPath(home) + " in " + folder,
      decider + " sets another mcp_servers.kestrova, so codex run in " + folder +
          " starts that server, not the one in " + codexConfigPath(home),
      false, false, decider};
}

// Whether the user told Claude Code to skip the .mcp.json server `name` in
// the project `key` run in `folder`: in the .claude/settings.local.json of
// the project or of the folder itself, in the user's own settings, or in the
// project's entry of ~/.claude.json, where Claude Code keeps that answer
// (as it was seen to: not in a project's shared .claude/settings.json).
// `project` is the project's entry of ~/.claude.json, as the caller read it.
bool claudeSkips(const std::string& home, const std::string& key, const std::string& folder, std::string_view name,
                 const json::Value* project) {
  const auto listed = [&](const json::Value* at) {
    const json::Value* list = at ? at->find("disabledMcpjsonServers") : nullptr;
    if (!list || !list->isArray()) return false;
    return std::any_of(list->items().begin(), list->items().end(),
                       [&](const json::Value& v) { return v.isString() && v.str() == name; });
  };
  for (const fs::path& settings :
       {fs::path(key) / ".claude" / "settings.local.json", fs::path(folder) / ".claude" / "settings.local.json",
        fs::path(home) / ".claude" / "settings.json"}) {
    Result<std::string> text = readOptionalFile(settings.string());
    Result<json::Value> doc = text ? readAgentJSON(settings.string(), *text, false) : Result<json::Value>(text.error());
    if (doc && listed(&*doc)) return true;
  }
  return project && project->isObject() && listed(project);
}

// Claude Code takes each scope's entry whole: the local scope's over the
// nearest .mcp.json's over the user's. The local scope is judged by the
// inspection; a project file is judged only where the local scope has none.
std::optional<Override> claudeOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                       const std::vector<std::string>& args) {
  const std::string folder = physical(env.cwd());
  if (folder.empty()) return std::nullopt;
  const std::string key = claudeProjectKey(folder);
  // A server switched off for the project (`/mcp` in Claude Code) is not
  // started from any scope.
  const std::string user = claudeConfigPath(home);
  // The user file is parsed once here, for its local scope too.
  Documents seen;
  const Result<json::Value>& userDoc =
      seen.emplace(user, readPlaceJSON("claude", AgentPlace{user, "", folder, {}}, env)).first->second;
  const json::Value* projects = userDoc ? userDoc->find("projects") : nullptr;
  const json::Value* project = projects && projects->isObject() ? projects->find(key) : nullptr;
  const json::Value* off = project && project->isObject() ? project->find("disabledMcpServers") : nullptr;
  if (off && off->isArray() && std::any_of(off->items().begin(), off->items().end(), [](const json::Value& v) {
        return v.isString() && v.str() == kServerName;
      })) {
    const std::string what = user + " switches kestrova off for " + key + " (projects." + key + ".disabledMcpServers)";
    return Override{what + ", so Claude Code run in " + folder + " starts no kestrova",
                    what + ", so claude run in " + folder + " starts no kestrova", false, false, user};
  }
  std::optional<RawEntry> chosen;
  AgentPlace from;
  for (const AgentPlace& p : agentPlaces("claude", home, env)) {
    if (!fs::path(p.path).filename().string().ends_with(".mcp.json")) {
      if (p.scope.empty()) continue;
      Result<std::vector<RawEntry>> local = placeEntries("claude", p, env, &seen);
      if (local && std::any_of(local->begin(), local->end(), [](const RawEntry& e) { return e.name == kServerName; }))
        return std::nullopt;  // the local scope decides, and the inspection judged it
      continue;
    }
    Result<std::vector<RawEntry>> entries = placeEntries("claude", p, env);
    if (!entries) {
      return Override{entries.error().message(), entries.error().message(), true, false, p.path};
    }
    for (const RawEntry& e : *entries) {
      if (e.name != kServerName || claudeSkips(home, key, folder, e.name, project)) continue;
      chosen = e;
      from = p;
    }
  }
  if (!chosen || startsOurs("claude", *chosen, from.base, env, serverPath, args)) return std::nullopt;
  return Override{
      from.path + " sets another mcpServers.kestrova, which Claude Code reads over mcpServers.kestrova in " + folder,
      from.path + " sets another mcpServers.kestrova, so claude run in " + folder +
          " starts that server, not mcpServers.kestrova",
      false, false, from.path};
}

// ---- OpenCode's schema of one entry

bool stringMap(const json::Value* v) {
  if (!v) return true;
  if (!v->isObject()) return false;
  for (const json::Member& m : v->members())
    if (!m.value.isString()) return false;
  return true;
}

bool positiveWhole(const json::Value* v) {
  if (!v) return true;
  std::optional<int64_t> n = v->isNumber() ? v->asInt() : std::nullopt;
  return n && *n > 0;
}

bool optionalBool(const json::Value* v) { return !v || v->isBool(); }
bool optionalText(const json::Value* v) { return !v || v->isString(); }

// The fault of a local entry ("" for none).
std::string localFault(const json::Value& e) {
  const json::Value* command = e.find("command");
  if (!command) return "it has no \"command\"";
  if (!texts(command)) return "its \"command\" is not a list of texts";
  if (!optionalText(e.find("cwd"))) return "its \"cwd\" is not a text";
  if (!stringMap(e.find("environment"))) return "its \"environment\" does not map names to texts";
  if (!optionalBool(e.find("enabled"))) return "its \"enabled\" is not true or false";
  if (!positiveWhole(e.find("timeout"))) return "its \"timeout\" is not a whole number above 0";
  return {};
}

std::string remoteFault(const json::Value& e) {
  const json::Value* url = e.find("url");
  if (!url) return "it has no \"url\"";
  if (!url->isString()) return "its \"url\" is not a text";
  if (!optionalBool(e.find("enabled"))) return "its \"enabled\" is not true or false";
  if (!stringMap(e.find("headers"))) return "its \"headers\" do not map names to texts";
  const json::Value* oauth = e.find("oauth");
  if (oauth && !oauth->isObject() && !(oauth->isBool() && !oauth->boolean()))
    return "its \"oauth\" is neither an object nor false";
  if (!positiveWhole(e.find("timeout"))) return "its \"timeout\" is not a whole number above 0";
  return {};
}

enum class Form { Local, Remote, EnabledOnly, Refused };

// Which of OpenCode's three forms the entry takes (a local server, a remote
// one, or `enabled` alone, which switches an entry of another file on or
// off), or why it takes none; OpenCode keeps only the members of the form.
Form formOf(const json::Value& e, std::string* why) {
  if (!e.isObject()) {
    *why = "it is not an object";
    return Form::Refused;
  }
  const json::Value* type = e.find("type");
  std::string fault;
  if (type && type->isString() && type->str() == "local") {
    fault = localFault(e);
    if (fault.empty()) return Form::Local;
  } else if (type && type->isString() && type->str() == "remote") {
    fault = remoteFault(e);
    if (fault.empty()) return Form::Remote;
  }
  const json::Value* enabled = e.find("enabled");
  if (enabled && enabled->isBool()) return Form::EnabledOnly;
  if (fault.empty()) {
    fault = enabled ? "its \"enabled\" is not true or false"
                    : "it has neither \"type\": \"local\" with a \"command\", \"type\": \"remote\" with a \"url\", "
                      "nor \"enabled\"";
  }
  *why = fault;
  return Form::Refused;
}

json::Value kept(const json::Value& e, Form form) {
  static const std::vector<std::string_view> kLocal{"type", "command", "cwd", "environment", "enabled", "timeout"};
  static const std::vector<std::string_view> kRemote{"type", "url", "enabled", "headers", "oauth", "timeout"};
  static const std::vector<std::string_view> kEnabled{"enabled"};
  const std::vector<std::string_view>& keys = form == Form::Local ? kLocal : form == Form::Remote ? kRemote : kEnabled;
  json::Value out = json::Value::object();
  for (std::string_view k : keys)
    if (const json::Value* v = e.find(k)) out.set(std::string(k), *v);
  return out;
}

// `over` laid on `under` member by member, objects merged one level down
// (an entry's environment, headers, oauth), anything else replaced.
void layOver(json::Value& under, const json::Value& over) {
  for (const json::Member& m : over.members()) {
    json::Value* at = under.find(m.key.view());
    if (at && at->isObject() && m.value.isObject()) {
      for (const json::Member& inner : m.value.members()) at->set(std::string(inner.key.view()), inner.value);
    } else {
      under.set(std::string(m.key.view()), m.value);
    }
  }
}

std::string refusedText(const std::string& path, const std::string& why) {
  return path + " sets an mcp.kestrova that OpenCode refuses (" + why +
         "), and OpenCode then reads none of its configuration; an entry there holds \"type\": \"local\" with a "
         "\"command\" list, \"type\": \"remote\" with a \"url\", or \"enabled\": true or false alone";
}

std::optional<Override> openCodeOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                         const std::vector<std::string>& args) {
  const std::string ours = openCodeConfigPath(home);
  json::Value seen = json::Value::object();
  std::string decider;
  std::string base;
  bool others = false;
  for (const AgentPlace& p : agentPlaces("opencode", home, env)) {
    Result<json::Value> doc = readPlaceJSON("opencode", p, env);
    if (!doc) {
      if (p.path == ours) return std::nullopt;  // the inspection says so
      return Override{doc.error().message(), doc.error().message(), true, false, p.path};
    }
    const json::Value* mcp = doc->find("mcp");
    if (mcp && !mcp->isObject()) {
      const std::string text = refusedText(p.path, "its \"mcp\" is not an object");
      return Override{text, text, false, true, p.path};
    }
    const json::Value* entry = mcp ? mcp->find(kServerName) : nullptr;
    if (!entry) continue;
    std::string why;
    const Form form = formOf(*entry, &why);
    if (form == Form::Refused) {
      const std::string text = refusedText(p.path, why);
      return Override{text, text, false, true, p.path};
    }
    layOver(seen, kept(*entry, form));
    if (p.path != ours) {
      others = true;
      decider = p.path;
    }
    base = p.base;
  }
  if (seen.size() == 0) return std::nullopt;  // no entry: the inspection says so
  const json::Value* type = seen.find("type");
  const bool local = type && type->isString() && type->str() == "local";
  if (local &&
      startsOurs("opencode", jsonEntry("opencode", std::string(kServerName), seen), base, env, serverPath, args))
    return std::nullopt;
  const std::string folder = physical(env.cwd());
  const std::string in = folder.empty() ? "" : " in " + folder;
  if (!others) {
    // Our own entry, naming our server, switched off or made remote by
    // hand; any other difference the inspection reports itself.
    RawEntry named = jsonEntry("opencode", std::string(kServerName), seen);
    named.enabled.reset();
    if (!startsOurs("opencode", named, base, env, serverPath, args)) return std::nullopt;
    const json::Value* on = seen.find("enabled");
    const std::string what = on && on->isBool() && !on->boolean() ? " switches mcp.kestrova off"
                                                                  : " sets mcp.kestrova to a type other than local";
    return Override{ours + what + ", so OpenCode starts no kestrova command",
                    ours + what + ", so opencode run" + in + " starts no kestrova command", false, false, ours};
  }
  return Override{
      decider + " sets another mcp.kestrova, which OpenCode reads over " + ours,
      decider + " sets another mcp.kestrova, so opencode run" + in + " starts that server, not the one in " + ours,
      false, false, decider};
}

}  // namespace

std::optional<Override> workingFolderOverride(std::string_view agent, const std::string& home, const Env& env,
                                              const std::string& serverPath, const std::string& profile) {
  const std::vector<std::string> args = serverArgsFor(profile);
  if (agent == "codex") return codexOverride(home, env, serverPath, args);
  if (agent == "claude") return claudeOverride(home, env, serverPath, args);
  if (agent == "opencode") return openCodeOverride(home, env, serverPath, args);
  return std::nullopt;
}

}  // namespace ks::mcplifecycle
