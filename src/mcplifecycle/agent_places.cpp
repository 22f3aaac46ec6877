// The one list of the places each agent reads its servers from, and the
// one judge of what an entry there starts. Each agent's own places, in its
// own order, and what decides there are in its room (codex/, claude/,
// opencode/ of this folder), as the real agents were seen to read them.
// An entry's `cwd` (Codex, OpenCode) is read from the working folder, with
// no `~` replaced. For uninstall, the project files of every folder the
// agents keep settings for are read too, each from its own folder.
#include "mcplifecycle/agent_places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "base/file_read.h"
#include "base/strings.h"
#include "config/files.h"
#include "config/git_guard.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/entry_members.h"
#include "mcplifecycle/places_internal.h"
#include "mcplifecycle/provision_internal.h"
#include "mcplifecycle/shell_script.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

// The most of a script file read to tell whether it names the program: a
// script past it may start anything. And the most the system reads of a #!
// line.
constexpr size_t kMaxScriptBytes = size_t(1) << 20;
constexpr size_t kMaxHashBangBytes = 256;
// The most of the scripts a script runs in turn that are read.
constexpr size_t kMaxScriptsRun = 8;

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

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::vector<std::string>> texts(const json::Value* list, size_t skip) {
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
  const json::Value* home = vars && vars->isObject() ? vars->find("HOME") : nullptr;
  if (home && home->isString()) e.home = std::string(home->str());
  return e;
}

bool mayNotOpen(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EACCES;
}

// The text of a place: its file (empty when missing) or its own content.
Result<std::string> placeText(const AgentPlace& p) {
  if (p.content) return *p.content;
  return readOptionalFile(p.path);
}

Result<json::Value> readPlaceJSON(std::string_view agent, const AgentPlace& p, const Env& env) {
  const bool passedOver = !p.content && ((agent == "opencode" && openCodePassesOver(p.path)) ||
                                         (agent == "claude" && claudePassesOver(p.path)));
  Result<std::string> text = passedOver ? Result<std::string>(std::string()) : placeText(p);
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
namespace {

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
}  // namespace

// Every entry of a place, under any name.
Result<std::vector<RawEntry>> placeEntries(std::string_view agent, const AgentPlace& p, const Env& env,
                                           Documents* seen) {
  if (agent == "codex") {
    if (!p.plugin.empty()) return codexPluginEntries(p);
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
namespace {

// The project files an agent run in `folder` reads, each read from there.
void projectPlacesOf(PlaceList& out, std::string_view agent, const Env& env, const std::string& folder,
                     const CodexProjects& codex) {
  if (agent == "codex") codexProjectPlaces(out, folder, codex, true);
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
  const CodexProjects codex = agent == "codex" ? codexProjects(home, env, everyProject) : CodexProjects{};
  PlaceList out;
  if (agent == "codex") codexPlaces(out, home, env, cwd, everyProject, codex);
  if (agent == "claude") claudePlaces(out, home, env, cwd, everyProject);
  if (agent == "opencode") openCodePlaces(out, home, env, cwd, everyProject);
  if (!everyProject || !projects) return std::move(out).take();
  for (const std::string& folder : *projects) projectPlacesOf(out, agent, env, folder, codex);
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

// The start of the file at `path`, as much of it as the system reads for a
// #! line; empty for what is no regular file or cannot be read. Opened
// without blocking, so a FIFO under the name cannot hang the run.
std::string fileHead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[kMaxHashBangBytes];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.assign(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Whether the file at `path` is a script a shell runs: its #! line names a
// shell, or it has none and holds text (a shell runs such a file itself).
bool shellScriptFile(const std::string& path) {
  const std::string head = fileHead(path);
  if (head.empty()) return false;
  if (head.starts_with("#!")) return interpreterCall(head, path, {}).has_value();
  return head.find('\0') == std::string::npos;
}

// The script files `words` (a script's) run in turn: a path to a shell's
// script (`~/start.sh`, `$HOME/bin/run`, `./run` from `folder`), or a name
// after `.`, `source` or a shell's name (`sh start.sh`). At most
// kMaxScriptsRun of them, never the program itself.
std::vector<std::string> scriptsRun(const std::vector<std::string>& words, const std::string& home,
                                    const std::string& folder, const std::string& binary) {
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size() && out.size() < kMaxScriptsRun; ++i) {
    std::string w = words[i];
    const bool after = i > 0 && (words[i - 1] == "." || words[i - 1] == "source" || shellCall(words[i - 1], {}));
    if (w.empty() || (!after && w.find('/') == std::string::npos)) continue;
    if (!home.empty() && (w == "~" || w.starts_with("~/"))) w.replace(0, 1, home);
    if (!home.empty()) w = shellHomeExpanded(std::move(w), home);
    const std::string file = absPath(w, folder);
    if (file == binary || std::find(out.begin(), out.end(), file) != out.end()) continue;
    if (shellScriptFile(file)) out.push_back(file);
  }
  return out;
}

}  // namespace

EntryReach entryReach(std::string_view agent, const RawEntry& entry, const std::string& base, const Env& env,
                      const std::string& binary) {
  const std::string program = programOf(agent, entry, base, env);
  if (!program.empty() && (program == binary || sameFile(program, binary))) return {Reach::Starts};
  // An entry that sets no `args` is started with none.
  if (!entry.command) return {};
  const auto read = [&](std::string text) {
    if (agent == "claude") return claudeExpanded(text, env);
    if (agent == "opencode") return openCodeExpanded(text, env);
    return text;
  };
  // The command itself is started as the agent reads it (above); only the
  // arguments reach a shell, which replaces $HOME and `~` in them.
  std::vector<std::string> args = entry.args.value_or(std::vector<std::string>{});
  for (std::string& a : args) a = read(std::move(a));
  // A shell is read by the words it makes of what it is given, its
  // comments left out, with the HOME the entry (or an `env` on the way)
  // gives it. A script the command is, by its #! line, is that shell given
  // the script.
  std::optional<ShellCall> shell = shellCall(read(*entry.command), args);
  if (!shell && !program.empty()) shell = interpreterCall(fileHead(program), program, args);
  std::string home = env.get("HOME");
  const std::string folder = entryFolder(agent, entry, base, env);
  // The words of a script file the shell reads: only what may start the
  // program, as the file may change before the agent next starts it.
  std::vector<std::string> fileWords;
  std::string scriptPath;
  if (shell) {
    if (entry.home) home = read(*entry.home);
    if (shell->home) home = *shell->home;
    args.clear();
    for (const std::string& a : shell->args)
      for (std::string& w : scriptWords(a)) args.push_back(std::move(w));
    if (const std::optional<std::string> file = scriptFile(shell->args)) {
      scriptPath = absPath(*file, folder);
      Result<FileContent> text = readFileBounded(scriptPath, kMaxScriptBytes);
      // One that is not there starts nothing; one that cannot be read
      // (another user's, past the bound) may start anything.
      if (!text && !isMissingFile(text.error())) return {Reach::MayStart, scriptPath};
      if (text) fileWords = scriptWords(text->Data);
    }
  }
  std::string path = entry.path.value_or(env.get("PATH"));
  if (agent == "claude") path = claudeExpanded(path, env);
  if (std::any_of(args.begin(), args.end(), [&](const std::string& a) {
        return namesPath(home.empty() ? a : shellHomeExpanded(a, home), binary);
      }))
    return {Reach::Starts};
  if (argumentStarts(args, folder, home, path, binary)) return {Reach::Starts};
  if (!shell) return {};
  if (std::optional<std::string> word = scriptNaming(args, binary, home, env.get("HOME"), folder))
    return {Reach::MayStart, *word};
  if (std::optional<std::string> word = scriptNaming(fileWords, binary, home, env.get("HOME"), folder))
    return {Reach::MayStart, *word + " in " + scriptPath};
  // The scripts those words run in turn, one level down.
  std::vector<std::string> words = std::move(args);
  words.insert(words.end(), fileWords.begin(), fileWords.end());
  for (const std::string& file : scriptsRun(words, home, folder, binary)) {
    Result<FileContent> text = readFileBounded(file, kMaxScriptBytes);
    if (!text) continue;
    if (std::optional<std::string> word = scriptNaming(scriptWords(text->Data), binary, home, env.get("HOME"), folder))
      return {Reach::MayStart, *word + " in " + file};
  }
  return {};
}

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
      const EntryReach reach = entryReach(agent, e, p.base, env, binary);
      if (reach.reach == Reach::None) continue;
      // Switching the entry on, or trusting its project, would start a
      // missing file: it counts, said as what it is.
      std::string dormant = p.dormant;
      if (dormant.empty() &&
          (e.enabled == false || (agent == "claude" && claudeSwitchedOff(home, env, p, e.name, seen))))
        dormant = "it is switched off now, and starts it once switched on";
      // A shell script cannot be followed to tell: one that names the way
      // to the program counts.
      if (dormant.empty() && reach.reach == Reach::MayStart)
        dormant = "the shell script it runs names " + reach.word + ", and ks cannot tell what a script starts";
      out.starting.push_back({p.path, entryLabel(agent, p, e.name), dormant});
    }
  }
  return out;
}
// ---- what the agent run in the working folder starts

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
std::vector<std::string> agentFilesRead(std::string_view agent, const std::string& home, const Env& env) {
  std::vector<std::string> out{agentConfigPath(std::string(agent), home)};
  if (agent == "opencode") out.push_back(openCodeOwnConfigPath(home));
  const std::vector<AgentPlace> places = agentPlaces(agent, home, env);
  for (const AgentPlace& p : places)
    if (!p.content) out.push_back(p.path);
  if (agent == "codex") codexOtherFiles(out, home, env);
  if (agent == "claude") claudeOtherFiles(out);
  if (agent == "opencode") openCodeOtherFiles(out, places, env);
  std::unordered_set<std::string> seen;
  std::erase_if(out, [&](const std::string& path) { return !seen.insert(path).second; });
  return out;
}

bool openCodeStartsOurs(const std::string& home, const Env& env, const std::string& serverPath,
                        const std::string& profile) {
  bool starts = false;
  return !openCodeOverride(home, env, serverPath, serverArgsFor(profile), &starts) && starts;
}

bool readsAnotherUserFile(std::string_view agent, const std::string& home, const Env& env) {
  if (agent == "codex") return codexReadsAnotherFile(home, env);
  if (agent == "opencode") return openCodeReadsAnotherFolder(home, env);
  return false;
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
