// Where each agent finds its servers for a working folder, as the agents
// themselves were seen to find them:
// - Codex: the machine's /etc/codex/config.toml, its user file (CODEX_HOME,
//   else ~/.codex), then the `.codex/config.toml` of every folder from the
//   top of the git work tree (the working folder itself outside one) down to
//   the working folder whose folder is trusted (by the machine's file, the
//   user file over it, the administrator's over both), then the
//   administrator's /etc/codex/managed_config.toml, each later one winning
//   key by key, and Codex refuses to run over an entry of what they make that
//   it does not take; and /etc/codex/requirements.toml, which starts only the
//   servers it lists;
// - Claude Code: the user's mcpServers (of the file CLAUDE_CONFIG_DIR names,
//   where it is set), then the `.mcp.json` of the working
//   folder or the nearest folder above it that has one (one the user told it
//   to skip aside), then the local scope of the folder's project, each whole;
//   where the administrator's /etc/claude-code/managed-mcp.json is there,
//   only its servers;
// - OpenCode: config.json, opencode.json, opencode.jsonc of its global folder,
//   OPENCODE_CONFIG, the opencode.json(c) of every folder from the top of the
//   git work tree (`/` outside one) down to the working folder, the
//   `.opencode` folders from the working folder up to that top, ~/.opencode,
//   OPENCODE_CONFIG_DIR, OPENCODE_CONFIG_CONTENT and the managed folder
//   (/etc/opencode), merged member by member, each file checked on its own
//   first.
// An entry's `cwd` (Codex, OpenCode) is read from the working folder, with
// no `~` replaced; Claude Code starts no server that the allow and deny
// lists of its settings files (the user's, the project's, the managed ones;
// only the managed allow lists where they set allowManagedMcpServersOnly)
// keep out. For uninstall, the project files of every folder the agents
// keep settings for are read too, each from its own folder.
#include "mcplifecycle/agent_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <span>
#include <unordered_set>

#include "base/file_read.h"
#include "base/strings.h"
#include "config/files.h"
#include "config/git_guard.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/entry_members.h"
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

}  // namespace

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
// reads it (an unset name becomes nothing, and {env:} stays).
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
    // OpenCode takes a name of one character at least: {env:} stays.
    const std::string_view name = s.substr(open + kOpen.size(), close - open - kOpen.size());
    out += name.empty() ? std::string(kOpen) + "}" : env.get(name);
    i = close + 1;
  }
  return out;
}

Result<std::string> openCodeFileText(std::string_view text, const Env& env, const std::string& path,
                                     const std::string& folder) {
  constexpr std::string_view kOpen = "{file:";
  const std::string s = openCodeExpanded(text, env);
  std::string out;
  size_t i = 0;
  // The first character other than white space of the line read so far
  // (npos: none yet), kept as the search goes on: a long line of many
  // references is read once.
  size_t scanned = 0;
  size_t lead = std::string::npos;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  for (size_t open = s.find(kOpen); open != std::string::npos; open = s.find(kOpen, i)) {
    const size_t close = s.find('}', open + kOpen.size());
    // OpenCode takes a name of one character at least, and no reference
    // without its "}".
    if (close == std::string::npos) break;
    const size_t next = close + 1;
    for (; scanned < open; ++scanned) {
      if (s[scanned] == '\n') lead = std::string::npos;
      if (s[scanned] != '\n' && lead == std::string::npos && !blank(s[scanned])) lead = scanned;
    }
    const bool commented = lead != std::string::npos && s.compare(lead, 2, "//") == 0;
    std::string name = s.substr(open + kOpen.size(), close - open - kOpen.size());
    if (name.empty() || commented) {
      out.append(s, i, next - i);
      i = next;
      continue;
    }
    out.append(s, i, open - i);
    if (name.starts_with("~/")) name = (fs::path(env.get("HOME")) / name.substr(2)).string();
    const std::string named = absPath(name, folder, PathForm::Joined);
    Result<FileContent> content = readFileBounded(named, kMaxConfigBytes);
    if (!content) {
      return errorf("read config " + path + ": OpenCode refuses its configuration over " + s.substr(open, next - open) +
                    ", as " + named + " cannot be read: " + content.error().message());
    }
    std::string_view words = content->Data;
    const size_t first = words.find_first_not_of(" \t\n\r\v\f");
    words = first == std::string_view::npos ? std::string_view() : words.substr(first);
    words = words.substr(0, words.find_last_not_of(" \t\n\r\v\f") + 1);
    const std::string quoted = json::quoteString(words);
    out.append(quoted, 1, quoted.size() - 2);
    if (out.size() > kMaxConfigBytes) {
      return errorf("read config " + path + ": its {file:} references make it larger than " +
                    std::to_string(kMaxConfigBytes >> 20) + " MiB, more than ks reads");
    }
    i = next;
  }
  out.append(s, i, std::string::npos);
  return out;
}

namespace {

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
    e.skipped = claudeSkipReason(v);
    e.commandForm = claudeCommandEntry(v);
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
  if (agent == "opencode") {
    // A reference in OPENCODE_CONFIG_CONTENT is read from the folder the
    // agent runs in.
    const std::string folder = p.content ? env.cwd() : fs::path(p.path).parent_path().string();
    Result<std::string> expanded = openCodeFileText(*text, env, p.path, folder);
    if (!expanded) return expanded.error();
    return readAgentJSON(p.path, *expanded, true);
  }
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

// The places of one question in the agent's order, each file (and each
// scope of one) listed once, where it first comes. A home whose agents keep
// settings for thousands of projects lists hundreds of thousands of places,
// most of them the same folders above the projects: each is looked up among
// the keys listed so far, not compared with every place before it.
class PlaceList {
 public:
  void add(AgentPlace p) {
    if (!p.content && !keys_.insert(p.path + '\0' + p.scope).second) return;
    places_.push_back(std::move(p));
  }
  std::vector<AgentPlace> take() && { return std::move(places_); }

 private:
  std::vector<AgentPlace> places_;
  std::unordered_set<std::string> keys_;
};

// The user file Codex itself reads.
std::string codexUserFile(const std::string& home, const Env& env) {
  return (fs::path(codexUserFolder(home, env)) / "config.toml").string();
}

// Codex's machine layers: the one below the user's file, and the
// administrator's, over every other.
std::string codexSystemFile() { return (fs::path(codexSystemFolder()) / "config.toml").string(); }
std::string codexManagedFile() { return (fs::path(codexSystemFolder()) / "managed_config.toml").string(); }
std::string codexRequirementsFile() { return (fs::path(codexSystemFolder()) / "requirements.toml").string(); }

using TrustLevels = std::map<std::string, std::string, std::less<>>;

// Codex's trust levels, by folder, merged as Codex merges its layers (as it
// was seen to): the machine's config.toml, the user file Codex reads (for
// `every` the one below `home` too, before it), then the administrator's
// managed_config.toml, a later file's level of a folder winning.
TrustLevels codexLevels(const std::string& home, const Env& env, bool every) {
  std::vector<std::string> files{codexSystemFile()};
  if (every) files.push_back(codexConfigPath(home));
  if (files.back() != codexUserFile(home, env)) files.push_back(codexUserFile(home, env));
  files.push_back(codexManagedFile());
  TrustLevels out;
  for (const std::string& file : files) {
    Result<std::string> text = readOptionalFile(file);
    if (!text) continue;
    for (auto& [folder, level] : codexTrustLevels(*text)) out.insert_or_assign(folder, std::move(level));
  }
  return out;
}

// The `.codex/config.toml` of every folder from the top of the work tree of
// `cwd` down to it. Codex judges each by the trust of its own folder: that
// folder's table, else the one of the top of its work tree, else, for a
// linked work tree, its main repository's (as Codex was seen to: a trusted
// subfolder lends nothing to the files above it, nor to those below). An
// untrusted one is listed only for `every`, as dormant.
void codexProjectPlaces(PlaceList& out, const std::string& cwd,
                        const std::map<std::string, std::string, std::less<>>& levels, bool every) {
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
    const bool trust = trusted(at);
    if (!every && !trust) continue;
    AgentPlace p{(at / ".codex" / "config.toml").string(), "", cwd, {}};
    if (!trust) p.dormant = "Codex does not trust " + at.string() + " yet, and reads that file once it does";
    out.add(std::move(p));
  }
}

// `levels`: codexLevels(home, env, every), read once for the question.
void codexPlaces(PlaceList& out, const std::string& home, const Env& env, const std::string& cwd, bool every,
                 const std::map<std::string, std::string, std::less<>>& levels) {
  out.add({codexSystemFile(), "", cwd, {}});
  // The file ks writes, where CODEX_HOME has Codex read another, is read
  // only for uninstall.
  if (every) out.add({codexConfigPath(home), "", cwd, {}});
  out.add({codexUserFile(home, env), "", cwd, {}});
  if (!cwd.empty()) codexProjectPlaces(out, cwd, levels, every);
  out.add({codexManagedFile(), "", cwd, {}});
}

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

// The nearest .mcp.json wins: listed from the top down.
void claudeProjectPlaces(PlaceList& out, const std::string& cwd) {
  for (const fs::path& at : foldersDown(fs::path("/"), fs::path(cwd)))
    out.add({(at / ".mcp.json").string(), "", cwd, {}});
}

// The administrator's servers, the only ones Claude Code starts where the
// file is there.
std::string claudeManagedServersFile() { return (fs::path(claudeManagedFolder()) / "managed-mcp.json").string(); }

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

void openCodeBoth(PlaceList& out, const fs::path& dir, const std::string& base) {
  out.add({(dir / "opencode.json").string(), "", base, {}});
  out.add({(dir / "opencode.jsonc").string(), "", base, {}});
}

// The opencode.json(c) of every folder from the top of the git work tree
// (`/` outside one) down to `cwd`, then the `.opencode` folders from `cwd`
// up to that top.
void openCodeProjectPlaces(PlaceList& out, const Env& env, const std::string& cwd) {
  if (truthy(env, "OPENCODE_DISABLE_PROJECT_CONFIG")) return;
  const fs::path dir(cwd);
  const std::vector<fs::path> down = foldersDown(workTreeTop(dir).value_or(fs::path("/")), dir);
  for (const fs::path& at : down) openCodeBoth(out, at, cwd);
  for (auto it = down.rbegin(); it != down.rend(); ++it) openCodeBoth(out, *it / ".opencode", cwd);
}

void openCodePlaces(PlaceList& out, const std::string& home, const Env& env, const std::string& cwd, bool every) {
  const fs::path global = fs::path(openCodeConfigPath(home)).parent_path();
  std::vector<fs::path> globals{global};
  if (every) {
    if (std::optional<std::string> v = variableFolder(env, "XDG_CONFIG_HOME"))
      globals.push_back(fs::path(*v) / "opencode");
  }
  for (const fs::path& g : globals) {
    out.add({(g / "config.json").string(), "", cwd, {}});
    openCodeBoth(out, g, cwd);
  }
  // Without a working folder only the global files are known.
  if (cwd.empty()) return;
  if (std::optional<std::string> v = env.lookup("OPENCODE_CONFIG"); v && !v->empty())
    out.add({absoluteIn(env, *v), "", cwd, {}});
  openCodeProjectPlaces(out, env, cwd);
  openCodeBoth(out, fs::path(home) / ".opencode", cwd);
  if (std::optional<std::string> v = variableFolder(env, "OPENCODE_CONFIG_DIR")) openCodeBoth(out, fs::path(*v), cwd);
  if (std::optional<std::string> v = env.lookup("OPENCODE_CONFIG_CONTENT"); v && !v->empty())
    out.add({"OPENCODE_CONFIG_CONTENT", "", cwd, *v});
  const std::string managed = env.trimmed("OPENCODE_TEST_MANAGED_CONFIG_DIR");
  openCodeBoth(out, fs::path(managed.empty() ? "/etc/opencode" : managed), cwd);
}

// The project files an agent run in `folder` reads, each read from there.
void projectPlacesOf(PlaceList& out, std::string_view agent, const Env& env, const std::string& folder,
                     const std::map<std::string, std::string, std::less<>>& levels) {
  if (agent == "codex") codexProjectPlaces(out, folder, levels, true);
  if (agent == "claude") claudeProjectPlaces(out, folder);
  if (agent == "opencode") openCodeProjectPlaces(out, env, folder);
}

// How messages name an entry: its name, or its key path in a local scope.
std::string entryLabel(std::string_view agent, const AgentPlace& p, const std::string& name) {
  if (p.scope.empty()) return name;
  return p.scope + (agent == "opencode" ? ".mcp." : ".mcpServers.") + name;
}

// The folder the agent starts the entry's server in: its `cwd`, read from
// `base` (else the working folder).
std::string entryFolder(std::string_view agent, const RawEntry& entry, const std::string& base, const Env& env) {
  std::string cwd = entry.cwd.value_or("");
  if (agent == "opencode") cwd = openCodeExpanded(cwd, env);
  std::string from = base.empty() ? env.cwd() : base;
  if (!cwd.empty()) from = absPath(cwd, from, PathForm::Joined);
  return from;
}

}  // namespace

std::string programOf(std::string_view agent, const RawEntry& entry, const std::string& base, const Env& env) {
  if (!entry.command || entry.command->empty()) return {};
  std::string command = *entry.command;
  if (agent == "claude") command = claudeExpanded(command, env);
  if (agent == "opencode") command = openCodeExpanded(command, env);
  std::string path = entry.path.value_or(env.get("PATH"));
  if (agent == "claude") path = claudeExpanded(path, env);
  const std::string from = entryFolder(agent, entry, base, env);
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

std::vector<std::string> knownProjectFolders(const std::string& home, const Env& env) {
  std::vector<std::string> out;
  for (const std::string& u : claudeUserFiles(home, env, true))
    for (const std::string& key : claudeProjectKeys(u)) out.push_back(physical(key));
  // Every layer Codex reads trust from, and the file below `home` too where
  // CODEX_HOME moves Codex's own.
  for (const auto& [folder, level] : codexLevels(home, env, true)) out.push_back(physical(folder));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::erase_if(out, [](const std::string& f) { return !fs::path(f).is_absolute(); });
  return out;
}

namespace {

// The working folder's places, then for `projects` the project files of
// each of those folders: the other folders the agents were run in, whose
// project files an uninstall run elsewhere must not leave starting a
// missing file.
std::vector<AgentPlace> placesOf(std::string_view agent, const std::string& home, const Env& env, bool everyProject,
                                 const std::vector<std::string>* projects) {
  const std::string cwd = physical(env.cwd());
  // Codex's user file is parsed once for the whole list: with thousands of
  // projects it is large.
  const std::map<std::string, std::string, std::less<>> levels =
      agent == "codex" ? codexLevels(home, env, everyProject) : std::map<std::string, std::string, std::less<>>{};
  PlaceList out;
  if (agent == "codex") codexPlaces(out, home, env, cwd, everyProject, levels);
  if (agent == "claude") claudePlaces(out, home, env, cwd, everyProject);
  if (agent == "opencode") openCodePlaces(out, home, env, cwd, everyProject);
  if (!everyProject || !projects) return std::move(out).take();
  for (const std::string& folder : *projects) projectPlacesOf(out, agent, env, folder, levels);
  return std::move(out).take();
}

}  // namespace

std::vector<AgentPlace> agentPlaces(std::string_view agent, const std::string& home, const Env& env,
                                    bool everyProject) {
  if (!everyProject) return placesOf(agent, home, env, false, nullptr);
  const std::vector<std::string> projects = knownProjectFolders(home, env);
  return placesOf(agent, home, env, true, &projects);
}

std::vector<AgentPlace> everyPlace(std::string_view agent, const std::string& home, const Env& env,
                                   const std::vector<std::string>& projects) {
  return placesOf(agent, home, env, true, &projects);
}

namespace {

bool pathCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-' || c == '/';
}

// $HOME and ${HOME}, which a shell the entry starts replaces with the home
// folder the agent passes on (the entry's own HOME, else the run's).
std::string shellHomeExpanded(std::string word, const std::string& home) {
  for (std::string_view var : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
    for (size_t at = word.find(var); at != std::string::npos; at = word.find(var, at + home.size())) {
      const size_t end = at + var.size();
      if (var == "$HOME" && end < word.size() &&
          (std::isalnum(static_cast<unsigned char>(word[end])) != 0 || word[end] == '_')) {
        at += 1;
        continue;
      }
      word.replace(at, var.size(), home);
    }
  }
  return word;
}

// Whether `word` holds `path` as a whole path of its own (not a part of a
// longer name or a folder above something).
bool namesPath(std::string_view word, std::string_view path) {
  for (size_t at = word.find(path); at != std::string_view::npos; at = word.find(path, at + 1)) {
    const size_t end = at + path.size();
    const bool startsThere = at == 0 || !pathCharacter(word[at - 1]);
    const bool endsThere = end == word.size() || !pathCharacter(word[end]);
    if (startsThere && endsThere) return true;
  }
  return false;
}

// The words a shell would make of `text`, its quotes dropped: what lies
// between blanks and the shell's operators.
std::vector<std::string> shellWords(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : text) {
    if (c == '"' || c == '\'') continue;
    if (std::isspace(static_cast<unsigned char>(c)) != 0 ||
        std::string_view(";&|()`<>").find(c) != std::string_view::npos) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Whether one of the words a shell makes of an argument starts `binary`: a
// path to it in any spelling (`//`, `/./`, `..`, `~`, `$HOME`, relative to
// the folder the server starts in or to the home a bare `cd` goes to), or
// its bare name on a PATH the entry or its words set (`env PATH=... ks`).
bool argumentStarts(const std::vector<std::string>& args, const std::string& folder, const std::string& home,
                    const std::string& path, const std::string& binary) {
  std::vector<std::string> words;
  std::string paths = path;
  for (const std::string& a : args) {
    for (std::string w : shellWords(a)) {
      if (w.starts_with("PATH=")) paths = w.substr(5) + ":" + paths;
      if (const size_t eq = w.find('='); eq != std::string::npos) w.erase(0, eq + 1);
      if (!home.empty() && (w == "~" || w.starts_with("~/"))) w.replace(0, 1, home);
      if (!home.empty()) w = shellHomeExpanded(std::move(w), home);
      if (!w.empty()) words.push_back(std::move(w));
    }
  }
  const std::string name = fs::path(binary).filename().string();
  const auto names = [&](const std::string& candidate) { return candidate == binary || sameFile(candidate, binary); };
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    if (w.find('/') == std::string::npos) {
      if (w != name) return false;
      for (const std::string& dir : split(paths, ":"))
        if (!dir.empty() && dir.starts_with('/') && names(absPath(w, dir))) return true;
      return false;
    }
    if (w.starts_with('/')) return names(absPath(w, "/"));
    return names(absPath(w, folder)) || (!home.empty() && names(absPath(w, home)));
  });
}

}  // namespace

bool entryStarts(std::string_view agent, const RawEntry& entry, const std::string& base, const Env& env,
                 const std::string& binary) {
  const std::string program = programOf(agent, entry, base, env);
  if (!program.empty() && (program == binary || sameFile(program, binary))) return true;
  if (!entry.command || !entry.args) return false;
  // The command itself is started as the agent reads it (above); only the
  // arguments reach a shell, which replaces $HOME and `~` in them.
  std::vector<std::string> args = *entry.args;
  for (std::string& a : args) {
    if (agent == "claude") a = claudeExpanded(a, env);
    if (agent == "opencode") a = openCodeExpanded(a, env);
  }
  const std::string home = env.get("HOME");
  std::string path = entry.path.value_or(env.get("PATH"));
  if (agent == "claude") path = claudeExpanded(path, env);
  if (std::any_of(args.begin(), args.end(), [&](const std::string& a) {
        return namesPath(home.empty() ? a : shellHomeExpanded(a, home), binary);
      }))
    return true;
  return argumentStarts(args, entryFolder(agent, entry, base, env), home, path, binary);
}

namespace {
bool claudeSwitchedOff(const std::string& home, const Env& env, const AgentPlace& p, const std::string& name,
                       Documents& seen);
}  // namespace

PlaceVerdict entriesStarting(std::string_view agent, const std::string& home, const Env& env, const std::string& binary,
                             const std::vector<std::string>& projects) {
  PlaceVerdict out;
  Documents seen;
  std::unordered_set<std::string> unreadable;
  for (const AgentPlace& p : everyPlace(agent, home, env, projects)) {
    Result<std::vector<RawEntry>> entries = placeEntries(agent, p, env, &seen);
    if (!entries) {
      if (unreadable.insert(p.path).second) out.unreadable.emplace_back(p.path, entries.error());
      continue;
    }
    for (const RawEntry& e : *entries) {
      if (!entryStarts(agent, e, p.base, env, binary)) continue;
      // Switching the entry on, or trusting its project, would start a
      // missing file: it counts, said as what it is.
      std::string dormant = p.dormant;
      if (dormant.empty() &&
          (e.enabled == false || (agent == "claude" && claudeSwitchedOff(home, env, p, e.name, seen))))
        dormant = "it is switched off now, and starts it once switched on";
      out.starting.push_back({p.path, entryLabel(agent, p, e.name), dormant});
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
  if (!e.skipped.empty() || !e.commandForm) return false;
  return e.args && *e.args == args && e.enabled.value_or(true);
}

// The folder an entry's `cwd` names, where it is not a folder, so that the
// agent cannot start the server there: Codex and OpenCode read a relative
// one from the folder they run in and replace no `~` (OpenCode replaces its
// {env:NAME}), as they were seen to. nullopt for a folder, no `cwd`, or a
// relative one with no working folder to read it from.
std::optional<std::string> missingCwd(const std::optional<std::string>& given, const std::string& base) {
  if (!given || given->empty()) return std::nullopt;
  if (!given->starts_with('/') && base.empty()) return std::nullopt;
  // The agent enters the folder as the system resolves it: a ".." after a
  // link leads out of the link's target, so it is kept.
  const std::string folder = absPath(*given, base, PathForm::Joined);
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

// The override of an entry of ours whose `cwd` (set in `from`, as the file
// spells it) is not a folder.
Override cwdOverride(std::string_view agent, const std::string& from, const std::string& key, const std::string& cwd,
                     const std::string& folder) {
  const std::string what = from + " sets the cwd " + cwd + " of " + key + ", which is not a folder, so ";
  const std::string in = folder.empty() ? "" : " in " + folder;
  const std::string text = what + (agent == "codex" ? "Codex" : "OpenCode") + " run" + in + " cannot start it";
  return Override{text, text, false, false, from};
}

// An entry of ours whose `cwd` Codex cannot start it in, or none: an empty
// one, which Codex was seen to fail on ("No such file or directory") though
// OpenCode starts its server in the working folder, or one that is not a
// folder.
std::optional<Override> codexCwdOverride(const std::optional<std::string>& cwd, const std::string& from,
                                         const std::string& folder) {
  if (cwd && cwd->empty()) {
    const std::string in = folder.empty() ? "" : " in " + folder;
    const std::string text =
        from + " sets an empty cwd for mcp_servers.kestrova, so Codex run" + in + " cannot start it";
    return Override{text, text, false, false, from};
  }
  if (std::optional<std::string> gone = missingCwd(cwd, folder))
    return cwdOverride("codex", from, "mcp_servers.kestrova", *gone, folder);
  return std::nullopt;
}

// The administrator's requirements, which switch off every server they do
// not list with the command the entry names (as written), whatever the
// layers say.
std::optional<Override> codexRequirementsOverride(const std::string& command, const std::string& folder) {
  const std::string path = codexRequirementsFile();
  Result<std::string> text = readOptionalFile(path);
  Result<CodexAllowance> allows = text ? codexAllowance(path, *text) : Result<CodexAllowance>(text.error());
  if (!allows) return Override{allows.error().message(), allows.error().message(), true, false, path};
  if (!allows->listsServers || allows->command == command) return std::nullopt;
  const std::string what = path +
                           (allows->command ? " allows kestrova only with another command" : " allows no kestrova") +
                           " in mcp_servers, so ";
  const std::string said = what + "Codex run" + (folder.empty() ? "" : " in " + folder) + " starts no kestrova";
  return Override{said, said, false, false, path};
}

// Codex merges its layers key by key, each over the ones before it: the
// machine's config.toml, the user file, the trusted project files from the
// top down, and the administrator's managed_config.toml over them all, and
// refuses to run where an entry of any name in what they make is one it
// does not take. The user file's table is the one ks registered (the
// inspection judged it), but where CODEX_HOME has Codex read another file;
// the others may switch it off or change what it starts, and any of them
// may give it a `cwd`.
std::optional<Override> codexOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                      const std::vector<std::string>& args) {
  // Codex refuses to run where CODEX_HOME names no folder ("failed to
  // resolve CODEX_HOME").
  if (std::optional<std::string> named = variableFolder(env, "CODEX_HOME")) {
    struct stat st {};
    if (::stat(named->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      const std::string text = "CODEX_HOME names " + *named + ", which is not a folder, so Codex refuses to run";
      return Override{text, text, true, false, *named};
    }
  }
  const std::vector<AgentPlace> places = agentPlaces("codex", home, env);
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
    if (!entries) return Override{entries.error().message(), entries.error().message(), true, false, p.path};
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
  if (std::optional<CodexFault> f = codexServerFault(layers)) {
    const std::string text =
        f->path + " sets " + f->key + ", which Codex does not take (" + f->why + "), so Codex refuses to run";
    return Override{text, text, true, true, f->path};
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
    if (std::optional<Override> kept = codexRequirementsOverride(*seen.command, folder)) return kept;
    return codexCwdOverride(seen.cwd, pathOf(cwdFrom), folder);
  }
  if (moved) {
    const std::string what = "CODEX_HOME is set, so Codex reads " + user + ", not " + codexConfigPath(home) + ", and ";
    const std::string starts = !seen.command           ? " finds no mcp_servers.kestrova"
                               : seen.enabled == false ? " starts no kestrova, as mcp_servers.kestrova is switched off"
                                                       : " starts another server than the one ks registered";
    const std::string text = what + "Codex run" + in + starts;
    return Override{text, text, false, false, user};
  }
  if (seen.enabled == false && (switchedBy == user || switchedBy == codexSystemFile())) {
    // Switched off below the files that win over ours, or in it.
    const std::string what = switchedBy == user ? switchedBy + " switches mcp_servers.kestrova off, so "
                                                : switchedBy +
                                                      " switches mcp_servers.kestrova off, and Codex merges that "
                                                      "into the one in " +
                                                      user + ", so ";
    const std::string text = what + "Codex run" + in + " starts no kestrova";
    return Override{text, text, false, false, switchedBy};
  }
  if (decider.empty()) return std::nullopt;  // the user file's own table: the inspection judged it
  if (decider == codexSystemFile()) {
    const std::string what = decider + " sets keys of mcp_servers.kestrova that " + user +
                             " leaves unset, and Codex merges them into it, so ";
    return Override{what + "Codex run" + in + " starts another server",
                    what + "Codex run" + in + " starts another server, not the one in " + user, false, false, decider};
  }
  return Override{decider + " sets another mcp_servers.kestrova, which Codex reads over " + user + " in " + folder,
                  decider + " sets another mcp_servers.kestrova, so Codex run in " + folder +
                      " starts that server, not the one in " + user,
                  false, false, decider};
}

// The settings files Claude Code run in `folder` (of the project `key`)
// reads, as it was seen to: the user's, the shared one of the folder itself
// (not the project's, from a subfolder of it), the local ones of the project
// and of the folder, and the managed ones an administrator puts on the
// machine (a drop-in whose name starts with a dot is passed over).
std::vector<std::string> claudeSettingsFiles(const std::string& own, const std::string& key,
                                             const std::string& folder) {
  std::vector<std::string> out{(fs::path(own) / "settings.json").string(),
                               (fs::path(folder) / ".claude" / "settings.json").string()};
  for (const std::string& at : {key, folder}) {
    const std::string path = (fs::path(at) / ".claude" / "settings.local.json").string();
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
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

// Claude Code takes each scope's entry whole: the local scope's over the
// nearest .mcp.json's over the user's. The local scope is judged by the
// inspection; a project file is judged only where the local scope has none.
std::optional<Override> claudeOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                       const std::vector<std::string>& args) {
  const std::string folder = physical(env.cwd());
  if (folder.empty()) return claudeManagedServers(home, env, folder, serverPath, args).value_or(std::nullopt);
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
  const ClaudeSettings settings = claudeSettings(claudeConfigFolder(home, env), key, folder);
  if (!settings.brokenManaged.empty()) {
    const std::string text = settings.brokenManaged +
                             ", a managed settings file, does not hold a JSON object, so Claude Code refuses to run";
    return Override{text, text, true, false, settings.brokenManaged};
  }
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

// ---- OpenCode's schema of one entry

// The fault of a local or remote entry ("" for none): the member each
// cannot do without, then every member of its type (openCodeMembers).
std::string typedFault(const json::Value& e, std::string_view type) {
  const std::string_view needed = type == "local" ? "command" : "url";
  if (!e.find(needed)) return "it has no \"" + std::string(needed) + "\"";
  return membersFault(openCodeMembers(type), e);
}

enum class Form { Local, Remote, EnabledOnly, Refused };

// Which of OpenCode's three forms the entry takes (a local server, a remote
// one, or `enabled` alone, which switches an entry of another file on or
// off), or why it takes none; OpenCode keeps only the members of the form.
// An entry with a `type` that OpenCode takes as `enabled` alone, as it was
// seen to over a member of another kind, says why in `why` too.
Form formOf(const json::Value& e, std::string* why) {
  if (!e.isObject()) {
    *why = "it is not an object";
    return Form::Refused;
  }
  const json::Value* type = e.find("type");
  const std::string_view kind = type && type->isString() ? type->str() : std::string_view();
  std::string fault;
  if (kind == "local" || kind == "remote") {
    fault = typedFault(e, kind);
    if (fault.empty()) return kind == "local" ? Form::Local : Form::Remote;
  }
  const json::Value* enabled = e.find("enabled");
  if (enabled && enabled->isBool()) {
    if (type) *why = fault.empty() ? "its \"type\" is neither \"local\" nor \"remote\"" : fault;
    // A server's members without a type are dropped as well: only an
    // entry that holds `enabled` alone means to switch another file's.
    if (!type && e.members().size() > 1) *why = "it has no \"type\"";
    return Form::EnabledOnly;
  }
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

std::string refusedText(const std::string& path, std::string_view name, const std::string& why) {
  return path + " sets an mcp." + std::string(name) + " that OpenCode refuses (" + why +
         "), and OpenCode then reads none of its configuration; an entry there holds \"type\": \"local\" with a "
         "\"command\" list, \"type\": \"remote\" with a \"url\", or \"enabled\": true or false alone";
}

std::optional<Override> openCodeOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                         const std::vector<std::string>& args) {
  const std::string ours = openCodeConfigPath(home);
  json::Value seen = json::Value::object();
  std::string decider;
  std::string base;
  // The files that last set the entry's `cwd` and its `enabled`.
  std::string cwdFrom;
  std::string switchedBy;
  // Why OpenCode takes our own entry as `enabled` alone, where it does.
  std::string dropped;
  bool others = false;
  for (const AgentPlace& p : agentPlaces("opencode", home, env)) {
    Result<json::Value> doc = readPlaceJSON("opencode", p, env);
    if (!doc) {
      if (p.path == ours) return std::nullopt;  // the inspection says so
      return Override{doc.error().message(), doc.error().message(), true, false, p.path};
    }
    const json::Value* mcp = doc->find("mcp");
    if (mcp && !mcp->isObject()) {
      const std::string text = p.path +
                               " sets an \"mcp\" that is not an object, and OpenCode then reads none of its "
                               "configuration; \"mcp\" there holds an object of servers by name";
      return Override{text, text, true, true, p.path};
    }
    // An entry of any name that OpenCode refuses, ours too, makes it refuse
    // its whole configuration: it runs with none of it, which is an error of
    // that file, not a server left out.
    for (const json::Member& m : mcp ? mcp->members() : std::span<const json::Member>()) {
      std::string why;
      if (m.key.view() == kServerName || formOf(m.value, &why) != Form::Refused) continue;
      const std::string text = refusedText(p.path, m.key.view(), why);
      return Override{text, text, true, true, p.path};
    }
    const json::Value* entry = mcp ? mcp->find(kServerName) : nullptr;
    if (!entry) continue;
    std::string why;
    const Form form = formOf(*entry, &why);
    if (p.path == ours) dropped = form == Form::EnabledOnly ? why : std::string();
    if (form == Form::Refused) {
      const std::string text = refusedText(p.path, kServerName, why);
      return Override{text, text, true, true, p.path};
    }
    const json::Value taken = kept(*entry, form);
    if (taken.find("cwd")) cwdFrom = p.path;
    if (taken.find("enabled")) switchedBy = p.path;
    layOver(seen, taken);
    // An overlay that only switches the entry on or off sets no other
    // server: what it switches is judged below.
    if (p.path != ours && form != Form::EnabledOnly) {
      others = true;
      decider = p.path;
    }
    base = p.base;
  }
  if (seen.size() == 0) return std::nullopt;  // no entry: the inspection says so
  const json::Value* type = seen.find("type");
  const bool local = type && type->isString() && type->str() == "local";
  const std::string folder = physical(env.cwd());
  const std::string in = folder.empty() ? "" : " in " + folder;
  RawEntry merged = jsonEntry("opencode", std::string(kServerName), seen);
  if (local && startsOurs("opencode", merged, base, env, serverPath, args)) {
    // Judged with the working folder only, the one a relative `cwd` is
    // read from.
    std::optional<std::string> gone =
        folder.empty() ? std::nullopt : missingCwd(openCodeExpanded(merged.cwd.value_or(""), env), folder);
    if (gone) return cwdOverride("opencode", cwdFrom, "mcp.kestrova", *gone, folder);
    return std::nullopt;
  }
  if (!others) {
    // Our own entry, naming our server, switched off (here or by an overlay)
    // or made remote by hand; any other difference the inspection reports
    // itself.
    if (!dropped.empty()) {
      const std::string what =
          ours + " sets an mcp.kestrova that OpenCode takes as \"enabled\" alone (" + dropped + "), so ";
      return Override{what + "OpenCode starts no kestrova command",
                      what + "OpenCode run" + in + " starts no kestrova command", false, false, ours};
    }
    RawEntry named = merged;
    named.enabled.reset();
    if (!startsOurs("opencode", named, base, env, serverPath, args)) return std::nullopt;
    const json::Value* on = seen.find("enabled");
    const bool off = on && on->isBool() && !on->boolean();
    const std::string from = off ? switchedBy : ours;
    const std::string what = off ? " switches mcp.kestrova off" : " sets mcp.kestrova to a type other than local";
    return Override{from + what + ", so OpenCode starts no kestrova command",
                    from + what + ", so OpenCode run" + in + " starts no kestrova command", false, false, from};
  }
  return Override{
      decider + " sets another mcp.kestrova, which OpenCode reads over " + ours,
      decider + " sets another mcp.kestrova, so OpenCode run" + in + " starts that server, not the one in " + ours,
      false, false, decider};
}

}  // namespace

std::string& claudeManagedFolder() {
  static std::string folder = "/etc/claude-code";
  return folder;
}

bool codexReadsAnotherFile(const std::string& home, const Env& env) {
  return physical(codexUserFile(home, env)) != physical(codexConfigPath(home));
}

std::string& codexSystemFolder() {
  static std::string folder = "/etc/codex";
  return folder;
}

std::optional<Override> workingFolderOverride(std::string_view agent, const std::string& home, const Env& env,
                                              const std::string& serverPath, const std::string& profile) {
  const std::vector<std::string> args = serverArgsFor(profile);
  if (agent == "codex") return codexOverride(home, env, serverPath, args);
  if (agent == "claude") return claudeOverride(home, env, serverPath, args);
  if (agent == "opencode") return openCodeOverride(home, env, serverPath, args);
  return std::nullopt;
}

}  // namespace ks::mcplifecycle
