#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_read.h"
#include "base/strings.h"
#include "config/files.h"
#include "config/git_guard.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/entry_members.h"
#include "mcplifecycle/places_internal.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

namespace {

bool onlySpace(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The agents write their files from JavaScript, which writes a string holding
// half a surrogate pair as that half's escape: it is the user's value, and
// goes back as it came.
constexpr json::ParseOptions kAgentFile{.keepLoneSurrogates = true};

// The text with its comments and trailing commas blanked out, strings left
// as they are; nullopt when it holds none (or a comment that never ends).
// The index of the quote that closes the string opened at `open`.
size_t stringEnd(std::string_view s, size_t open) {
  size_t i = open + 1;
  for (; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\') ++i;
  }
  return i;
}

std::optional<std::string> withoutCommentsOrTrailingCommas(std::string_view text) {
  std::string out(text);
  bool changed = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '"') {
      i = stringEnd(out, i);
    } else if (c == '/' && i + 1 < out.size() && (out[i + 1] == '/' || out[i + 1] == '*')) {
      const bool line = out[i + 1] == '/';
      const size_t end = line ? out.find('\n', i) : out.find("*/", i + 2);
      if (end == std::string::npos && !line) return std::nullopt;
      const size_t stop = end == std::string::npos ? out.size() : line ? end : end + 2;
      for (size_t j = i; j < stop; ++j) {
        if (out[j] != '\n') out[j] = ' ';
      }
      changed = true;
      i = stop - 1;
    }
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '"') {
      i = stringEnd(out, i);
    } else if (out[i] == ',') {
      const size_t next = out.find_first_not_of(" \t\r\n", i + 1);
      if (next != std::string::npos && (out[next] == '}' || out[next] == ']')) {
        out[i] = ' ';
        changed = true;
      }
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

// A file that would read as an object but for its comments or trailing
// commas: OpenCode's reader allows them, and a hand edit leaves them in any
// file. ks cannot write them back, and says so rather than only where the
// parse stopped.
bool onlyCommentsOrTrailingCommasStandInTheWay(std::string_view content) {
  std::optional<std::string> plain = withoutCommentsOrTrailingCommas(content);
  if (!plain) return false;
  if (onlySpace(*plain)) return true;
  Result<json::Value::Type> t = json::parseType(*plain, kAgentFile);
  return t && (*t == json::Value::Type::Object || *t == json::Value::Type::Null);
}

// Claude Code and OpenCode read past a byte order mark at the start of
// their files; ks does too, and writes it back.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view withoutByteOrderMark(std::string_view content) {
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  return content;
}

// Parsed objects are maps, so the file is written back with the keys of
// every object sorted, whatever order the user kept them in. `plain`: the
// text is one with its comments and trailing commas blanked out already,
// whose faults are of another kind.
Result<json::Value> parseJSONMap(const std::string& path, std::string_view withMark, bool plain = false) {
  const std::string_view content = withoutByteOrderMark(withMark);
  if (onlySpace(content)) return json::Value::object();
  Result<json::Value> v = json::parse(content, kAgentFile);
  if (!v) {
    std::string msg = "parse JSON config " + path + ": " + v.error().message();
    if (!plain && onlyCommentsOrTrailingCommasStandInTheWay(content)) {
      msg +=
          " (the file holds comments or trailing commas, which ks cannot keep; nothing was changed: remove them "
          "and try again)";
    }
    return errorf(msg);
  }
  if (v->isNull()) return json::Value::object();
  if (!v->isObject()) return errorf("parse JSON config " + path + ": the file does not hold a JSON object");
  return v;
}

// A file of OpenCode's own, which may hold comments and trailing commas:
// read as the JSON it stands for.
Result<json::Value> parseJSONWithComments(const std::string& path, std::string_view withMark) {
  const std::string_view content = withoutByteOrderMark(withMark);
  std::optional<std::string> plain = withoutCommentsOrTrailingCommas(content);
  return plain ? parseJSONMap(path, *plain, true) : parseJSONMap(path, content);
}

// `comments`: the file is one of OpenCode's, read as it reads it.
Result<json::Value> readJSONMap(const std::string& path, bool comments = false) {
  Result<std::string> content = readOptionalFile(path);
  if (!content) {
    std::string msg = content.error().message();
    const std::string prefix = "read config ";
    if (msg.rfind(prefix, 0) == 0) msg = "read JSON config " + msg.substr(prefix.size());
    return errorf(msg);
  }
  return comments ? parseJSONWithComments(path, *content) : parseJSONMap(path, *content);
}

// The text of `object` for the file at `path`, which held `was`: a byte
// order mark it began with stays.
Result<std::string> encodeJSONMap(const std::string& path, const json::Value& object, std::string_view was) {
  // Deep nesting can make the indented text many times the file it came
  // from; the encoder stops at the size the file could be read back at.
  Result<std::string> text =
      json::encode(object, json::EncodeOptions{.keepLoneSurrogates = true, .maxBytes = kMaxConfigBytes});
  if (!text && text.error().is<json::OutputTooLong>()) return configTooLarge(path);
  if (!text) return errorf("encode JSON config " + path + ": " + text.error().message());
  if (was.starts_with(kByteOrderMark)) text->insert(0, kByteOrderMark);
  return text;
}

Result<json::Value*> ensureMap(json::Value& object, const std::string& key) {
  json::Value* member = object.find(key);
  if (!member) {
    object.set(key, json::Value::object());
    return object.find(key);
  }
  if (!member->isObject()) return errorf(key + " exists but is not an object");
  return member;
}

json::Value* nestedMap(json::Value& object, const std::vector<std::string>& keyPath) {
  json::Value* at = &object;
  for (const std::string& key : keyPath) {
    at = at->find(key);
    if (!at || !at->isObject()) return nullptr;
  }
  return at;
}

json::Value stringArray(const std::vector<std::string>& words) {
  json::Value list = json::Value::array();
  for (const std::string& w : words) list.push(w);
  return list;
}

bool stringArgsMatch(const json::Value* list, const std::vector<std::string>& want, size_t skip = 0) {
  if (!list || !list->isArray() || list->size() != want.size() + skip) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    const json::Value& item = list->items()[i + skip];
    if (!item.isString() || item.str() != want[i]) return false;
  }
  return true;
}

const json::Value* entryIn(json::Value& object, const std::vector<std::string>& keyPath) {
  json::Value* container = nestedMap(object, keyPath);
  if (!container) return nullptr;
  const json::Value* entry = container->find(kServerName);
  return entry && entry->isObject() ? entry : nullptr;
}

// Whether the program the entry's command names is `serverPath`, as the
// agent run in the working folder finds it: a relative command read from
// there (OpenCode: from the entry's `cwd`), a bare name looked up on the
// PATH the entry's variables set, else the run's.
bool startsProgram(std::string_view agent, const json::Value& entry, const Env& env, const std::string& serverPath) {
  const std::string program = programOf(agent, jsonEntry(agent, std::string(kServerName), entry), "", env);
  return !program.empty() && (program == serverPath || sameFile(program, serverPath));
}

// Claude Code's entry starts `serverPath` with `args`, its words read as
// Claude Code reads them, ${NAME} replaced from `env`.
bool jsonServerCommandMatches(json::Value& object, const std::vector<std::string>& keyPath,
                              const std::string& serverPath, const std::vector<std::string>& args, const Env& env) {
  const json::Value* entry = entryIn(object, keyPath);
  // One Claude Code skips starts nothing, whatever it names.
  if (!entry || !claudeCommandEntry(*entry) || !claudeSkipReason(*entry).empty()) return false;
  const json::Value* command = entry->find("command");
  if (!command || !command->isString()) return false;
  if (claudeExpanded(command->str(), env) != serverPath && !startsProgram("claude", *entry, env, serverPath))
    return false;
  const json::Value* words = entry->find("args");
  if (!words || !words->isArray() || words->size() != args.size()) return false;
  for (size_t i = 0; i < args.size(); ++i)
    if (!words->items()[i].isString() || claudeExpanded(words->items()[i].str(), env) != args[i]) return false;
  return true;
}

bool openCodeCommandMatches(json::Value& object, const std::string& serverPath, const std::vector<std::string>& args,
                            const Env& env) {
  const json::Value* entry = entryIn(object, {"mcp"});
  if (!entry) return false;
  const json::Value* command = entry->find("command");
  if (!command || !command->isArray() || command->size() == 0) return false;
  const json::Value& first = command->items()[0];
  if (!first.isString() || !stringArgsMatch(command, args, 1)) return false;
  return first.str() == serverPath || startsProgram("opencode", *entry, env, serverPath);
}

using Build = json::Value (*)(const std::string& serverPath, const std::vector<std::string>& args);

// How an agent's launch line is written in its file: the member of our
// entry that holds the server's variables, the sequences the agent
// replaces in the texts of its file before it starts anything, the members
// the agent reads of an entry of the type ks writes, and what the agent does
// with an entry one of them does not fit.
struct EntryForm {
  Build build;
  std::string_view variables;
  std::vector<std::string_view> substituted;
  std::span<const EntryMember> members;
  std::string_view overAMember;
};

// A member of the user's that a registration left out, and why the agent
// would not take it.
struct DroppedMember {
  std::string member;
  std::string why;
};

// A registration over an earlier entry keeps what the user set on it: the
// members ks does not write, and the variables ks does not set, ours
// winning where both name one; but only what the agent takes, as a member
// it does not take makes it start nothing of the entry: such a member (or
// variable) goes, and is named in `dropped`. A fresh entry is ours alone.
json::Value mergedEntry(const json::Value* old, json::Value ours, const EntryForm& form,
                        std::vector<DroppedMember>& dropped) {
  if (!old || !old->isObject()) return ours;
  json::Value merged = *old;
  const EntryMember variables{form.variables, MemberKind::TextMap};
  for (const EntryMember& m : form.members) {
    const json::Value* theirs = old->find(m.name);
    if (!theirs || ours.find(m.name)) continue;
    if (std::string why = memberFault(m, *theirs); !why.empty()) {
      merged.erase(m.name);
      dropped.push_back({std::string(m.name), std::move(why)});
    }
  }
  for (const json::Member& m : ours.members()) {
    const json::Value* theirs = old->find(m.key.view());
    if (m.key.view() == form.variables && theirs && theirs->isObject() && m.value.isObject()) {
      json::Value both = json::Value::object();
      for (const json::Member& v : theirs->members()) {
        if (v.value.isString() || m.value.find(v.key.view())) {
          both.set(std::string(v.key.view()), v.value);
          continue;
        }
        dropped.push_back(
            {std::string(form.variables) + "." + std::string(v.key.view()), memberFault(variables, v.value)});
      }
      for (const json::Member& v : m.value.members()) both.set(std::string(v.key.view()), v.value);
      merged.set(std::string(m.key.view()), std::move(both));
      continue;
    }
    // Variables of no object are the user's too, and go as ours take their place.
    if (m.key.view() == form.variables && theirs && !theirs->isObject())
      dropped.push_back({std::string(form.variables), memberFault(variables, *theirs)});
    merged.set(std::string(m.key.view()), m.value);
  }
  return merged;
}

// A server path the agent would rewrite is refused: it would start another
// file than the one registered, or (OpenCode, for a file it cannot read)
// reject its whole configuration.
Error substitutedIn(const std::string& serverPath, const EntryForm& form, std::string_view agent) {
  for (std::string_view seq : form.substituted) {
    if (serverPath.find(seq) == std::string::npos) continue;
    return errorf("register " + std::string(agent) + ": the server path " + serverPath + " holds \"" +
                  std::string(seq) + "\", which " + std::string(agent) +
                  " replaces in its configuration; put the server at a path without it");
  }
  return {};
}

json::Value claudeEntry(const std::string& serverPath, const std::vector<std::string>& args) {
  json::Value e = json::Value::object();
  e.set("type", "stdio");
  e.set("command", serverPath);
  e.set("args", stringArray(args));
  e.set("env", json::Value::object());
  return e;
}

json::Value openCodeEntry(const std::string& serverPath, const std::vector<std::string>& args) {
  std::vector<std::string> command{serverPath};
  command.insert(command.end(), args.begin(), args.end());
  json::Value e = json::Value::object();
  e.set("type", "local");
  e.set("command", stringArray(command));
  e.set("enabled", true);
  e.set("timeout", 90000);
  e.set("environment", json::Value::object());
  return e;
}

const EntryForm kClaudeForm{claudeEntry, "env", {"${"}, claudeMembers("stdio"), "skips an entry over it"};
const EntryForm kOpenCodeForm{openCodeEntry,
                              "environment",
                              {"{env:", "{file:"},
                              openCodeMembers("local"),
                              "drops an entry over it to its \"enabled\" alone"};

AgentResult registerJSONServer(const AgentFile& file, const std::string& containerKey, const EntryForm& form,
                               std::string_view agent, const std::string& serverPath, const std::string& profile,
                               bool addSchema) {
  if (Error e = substitutedIn(serverPath, form, agent)) {
    AgentResult r;
    r.report.configPath = file.path;
    r.error = e;
    return r;
  }
  // Of the last read of the file, the one written.
  std::vector<DroppedMember> dropped;
  AgentResult r = rewriteAgentFile(file, [&](const std::string& content) -> Result<AgentEdit> {
    dropped.clear();
    Result<json::Value> doc = parseJSONMap(file.path, content);
    if (!doc) return doc.error();
    if (addSchema && !doc->has("$schema")) doc->set("$schema", std::string(kOpenCodeSchema));
    Result<json::Value*> container = ensureMap(*doc, containerKey);
    if (!container) return container.error();
    json::Value entry =
        mergedEntry((*container)->find(kServerName), form.build(serverPath, serverArgsFor(profile)), form, dropped);
    (*container)->set(std::string(kServerName), std::move(entry));
    Result<std::string> text = encodeJSONMap(file.path, *doc, content);
    if (!text) return text.error();
    return rewriteTo(std::move(*text), "registered", true);
  });
  if (r.error) return r;
  for (const DroppedMember& d : dropped)
    r.warnings += escapeControls("warning: dropped " + containerKey + ".kestrova." + d.member + " from " + file.path +
                                 ": " + std::string(agent) + " " + std::string(form.overAMember) + " (" + d.why + ")") +
                  "\n";
  return r;
}

// A linked work tree's `.git` file ("gitdir: <its folder in the main
// repository>", with the shared folder in `commondir` there): the main
// repository's folder, or the shared folder itself for a bare one. Nothing
// for a `.git` file of another kind (a submodule's).
std::optional<std::string> mainRepositoryOf(const fs::path& tree) {
  constexpr size_t kMaxGitFile = 4096;
  Result<FileContent> dotGit = readFileBounded((tree / ".git").string(), kMaxGitFile);
  constexpr std::string_view kGitDir = "gitdir:";
  if (!dotGit || !dotGit->Data.starts_with(kGitDir)) return std::nullopt;
  const std::string named = trim(std::string_view(dotGit->Data).substr(kGitDir.size()));
  if (named.empty()) return std::nullopt;
  const std::string gitDir = config::absPath(named, tree.string(), PathForm::Joined);
  Result<FileContent> common = readFileBounded(gitDir + "/commondir", kMaxGitFile);
  if (!common) return std::nullopt;
  const fs::path shared = config::absPath(trim(common->Data), gitDir);
  return (shared.filename() == ".git" ? shared.parent_path() : shared).string();
}

const std::vector<std::string> kClaudeServers{"mcpServers"};

// The kestrova entry the doc sets for the project `key` (Claude Code's local
// scope, which wins over the user's mcpServers there) is not the one
// registered.
bool otherLocalEntry(json::Value& doc, const std::string& key, const std::string& serverPath,
                     const std::vector<std::string>& args, const Env& env) {
  const std::vector<std::string> servers{"projects", key, "mcpServers"};
  const json::Value* container = nestedMap(doc, servers);
  const json::Value* local = container ? container->find(kServerName) : nullptr;
  // One Claude Code skips leaves the user's entry to start.
  if (!local || !claudeSkipReason(*local).empty()) return false;
  return !jsonServerCommandMatches(doc, servers, serverPath, args, env);
}

template <class Match>
AgentReport inspectJSON(const std::string& path, Match match, const char* missing, bool comments = false) {
  AgentReport rep;
  rep.configPath = path;
  Result<json::Value> doc = readJSONMap(path, comments);
  if (!doc) {
    rep.status = "error";
    rep.message = doc.error().message();
    return rep;
  }
  if (match(*doc)) {
    rep.status = "registered";
    rep.registered = true;
    return rep;
  }
  rep.status = "not_registered";
  rep.message = missing;
  return rep;
}

// What an entry starts, word by word: Claude Code's command and args,
// OpenCode's command; empty when a word is not a text.
std::vector<std::string> entryWords(json::Value& object, const std::vector<std::string>& keyPath) {
  const json::Value* entry = entryIn(object, keyPath);
  const json::Value* command = entry ? entry->find("command") : nullptr;
  std::vector<std::string> out;
  auto take = [&](const json::Value* list) {
    if (!list) return true;
    if (!list->isArray()) return false;
    for (const json::Value& w : list->items()) {
      if (!w.isString()) return false;
      out.emplace_back(w.str());
    }
    return true;
  };
  if (command && command->isString()) {
    out.emplace_back(command->str());
    if (!take(entry->find("args"))) return {};
  } else if (!command || !take(command)) {
    return {};
  }
  return out;
}

// The message of an entry there that is not the one judged.
void sayWhatItStarts(AgentReport& rep, std::string_view entry, const std::vector<std::string>& keyPath,
                     const std::string& serverPath, const std::string& profile, bool comments = false) {
  Result<json::Value> doc = readJSONMap(rep.configPath, comments);
  if (!doc) return;
  const std::vector<std::string> starts = entryWords(*doc, keyPath);
  if (starts.empty()) return;
  if (std::string said = startsAnotherServer(entry, starts, serverPath, profile); !said.empty()) rep.message = said;
}

// The program an entry starts: Claude Code's command, the first word of
// OpenCode's.
std::string entryCommand(json::Value& object, const std::vector<std::string>& keyPath) {
  const json::Value* entry = entryIn(object, keyPath);
  const json::Value* command = entry ? entry->find("command") : nullptr;
  if (command && command->isArray() && command->size() > 0) command = &command->items()[0];
  return command && command->isString() ? std::string(command->str()) : std::string();
}

std::string fileCommand(const std::string& path, const std::vector<std::string>& keyPath, bool comments = false) {
  Result<json::Value> doc = readJSONMap(path, comments);
  return doc ? entryCommand(*doc, keyPath) : std::string();
}

}  // namespace

std::string claudeCommand(const std::string& home) { return fileCommand(claudeConfigPath(home), {"mcpServers"}); }

// OpenCode lays the files of its global folder over each other member by
// member, config.json first and opencode.jsonc last, and a command in a
// later one replaces the one before it whole.
std::string openCodeCommand(const std::string& home, const Env& env) {
  const fs::path global(openCodeGlobalFolder(home, env));
  for (std::string_view name : {"opencode.jsonc", "opencode.json", "config.json"})
    if (std::string command = fileCommand((global / name).string(), {"mcp"}, true); !command.empty()) return command;
  return {};
}

AgentResult registerClaude(const std::string& home, const std::string& serverPath, const std::string& profile) {
  return registerJSONServer(claudeFile(home), "mcpServers", kClaudeForm, "Claude Code", serverPath, profile, false);
}

AgentResult registerOpenCode(const std::string& home, const std::string& serverPath, const std::string& profile) {
  return registerJSONServer(openCodeFile(home), "mcp", kOpenCodeForm, "OpenCode", serverPath, profile, true);
}

std::string claudeProjectKey(const std::string& cwd) {
  const std::string real = config::cleanPath(config::resolvedLocation(cwd));
  const std::optional<std::string> top = config::findCheckoutRoot(real);
  if (!top) return real;
  struct stat st {};
  if (::stat(config::joinPath(*top, ".git").c_str(), &st) == 0 && S_ISREG(st.st_mode))
    if (std::optional<std::string> main = mainRepositoryOf(*top)) return *main;
  return *top;
}

bool claudeCommandEntry(const json::Value& entry) {
  const json::Value* type = entry.isObject() ? entry.find("type") : nullptr;
  return entry.isObject() && (!type || (type->isString() && type->str() == "stdio"));
}

std::string claudeSkipReason(const json::Value& entry) {
  if (!entry.isObject()) return "it is not an object";
  const json::Value* type = entry.find("type");
  if (type && !type->isString()) return "its \"type\" is not a text";
  const std::string_view kind = type ? type->str() : std::string_view("stdio");
  const std::span<const EntryMember> members = claudeMembers(kind);
  if (members.empty()) return "its \"type\" is none of \"stdio\", \"http\", \"sse\" and \"ws\"";
  // The one member each form cannot do without.
  const std::string_view needed = kind == "stdio" ? "command" : "url";
  if (!entry.find(needed)) return "its \"" + std::string(needed) + "\" is not a text";
  return membersFault(members, entry);
}

std::string claudeLocalOverride(const std::string& home, const std::string& cwd, const std::string& serverPath,
                                const std::string& profile, const Env& env) {
  Result<json::Value> doc = readJSONMap(claudeConfigPath(home));
  const std::string key = claudeProjectKey(cwd);
  return doc && otherLocalEntry(*doc, key, serverPath, serverArgsFor(profile), env) ? key : std::string();
}

AgentReport inspectClaude(const std::string& home, const std::string& serverPath, const std::string& profile,
                          const std::string& cwd, const Env& env) {
  const std::vector<std::string> args = serverArgsFor(profile);
  std::string overridden;
  AgentReport rep = inspectJSON(
      claudeConfigPath(home),
      [&](json::Value& doc) {
        if (!jsonServerCommandMatches(doc, kClaudeServers, serverPath, args, env)) return false;
        if (cwd.empty()) return true;
        const std::string key = claudeProjectKey(cwd);
        if (otherLocalEntry(doc, key, serverPath, args, env)) overridden = key;
        return overridden.empty();
      },
      "missing Claude mcpServers.kestrova command");
  if (!overridden.empty()) {
    rep.message = rep.configPath + " sets another projects." + overridden +
                  ".mcpServers.kestrova, which Claude Code reads over mcpServers.kestrova in " + overridden;
  } else if (rep.status == "not_registered") {
    sayWhatItStarts(rep, "Claude mcpServers.kestrova", {"mcpServers"}, serverPath, profile);
    Result<json::Value> doc = readJSONMap(rep.configPath);
    const json::Value* entry = doc ? entryIn(*doc, {"mcpServers"}) : nullptr;
    if (const std::string why = entry ? claudeSkipReason(*entry) : std::string(); !why.empty())
      rep.message = rep.configPath + " sets an mcpServers.kestrova that Claude Code skips (" + why +
                    "), so Claude Code starts no kestrova from it";
    else if (entry && !claudeCommandEntry(*entry))
      rep.message = rep.configPath +
                    " sets mcpServers.kestrova to a type other than stdio, so Claude Code starts no "
                    "kestrova command";
  }
  return rep;
}

AgentReport inspectOpenCode(const std::string& home, const std::string& serverPath, const std::string& profile,
                            const Env& env) {
  const std::string path = openCodeConfigPath(home);
  const std::vector<std::string> args = serverArgsFor(profile);
  AgentReport rep = inspectJSON(
      path,
      [&](json::Value& doc) {
        if (openCodeCommandMatches(doc, serverPath, args, env)) return true;
        // OpenCode puts the variables in place of {env:NAME} and the texts
        // of files in place of {file:NAME} in the file's text before it
        // reads it: a command so spelled starts what it names then.
        Result<std::string> text = readOptionalFile(path);
        if (!text || (text->find("{env:") == std::string::npos && text->find("{file:") == std::string::npos))
          return false;
        Result<std::string> read = openCodeFileText(*text, env, path, fs::path(path).parent_path().string());
        if (!read) return false;
        Result<json::Value> expanded = parseJSONWithComments(path, *read);
        return expanded && openCodeCommandMatches(*expanded, serverPath, args, env);
      },
      "missing OpenCode mcp.kestrova command", true);
  // A {file:NAME} there that OpenCode cannot read makes it refuse its
  // configuration.
  if (rep.status != "error") {
    Result<std::string> text = readOptionalFile(path);
    Result<std::string> read = text && text->find("{file:") != std::string::npos
                                   ? openCodeFileText(*text, env, path, fs::path(path).parent_path().string())
                                   : std::move(text);
    if (!read) {
      rep.status = "error";
      rep.registered = false;
      rep.message = read.error().message();
      return rep;
    }
  }
  // Where OpenCode reads another global folder, the places it reads decide
  // alone (judgeWorkingFolder).
  if (openCodeReadsAnotherFolder(home, env)) return rep;
  // OpenCode merges the other files of its folder (its own opencode.jsonc
  // above all, which its `mcp add` writes) with the file ks writes: an entry
  // of that name there decides what it starts, ours too where ks's file
  // holds none. Read, never written. Without the working folder, but for
  // where it puts a relative XDG_CONFIG_HOME.
  Env global = env.withCwd("");
  if (std::optional<std::string> v = env.lookup("XDG_CONFIG_HOME"); v && !v->empty())
    global = global.with("XDG_CONFIG_HOME", config::absPath(*v, env.cwd()));
  if (rep.status == "not_registered" && openCodeStartsOurs(home, global, serverPath, profile)) {
    rep.status = "registered";
    rep.registered = true;
    rep.message.clear();
  }
  if (rep.status == "not_registered") sayWhatItStarts(rep, "OpenCode mcp.kestrova", {"mcp"}, serverPath, profile, true);
  if (!rep.registered) return rep;
  if (std::optional<Override> o = workingFolderOverride("opencode", home, global, serverPath, profile)) {
    rep.status = o->unreadable ? "error" : "not_registered";
    rep.registered = false;
    rep.message = o->message;
  }
  return rep;
}

Result<json::Value> readAgentJSON(const std::string& path, std::string_view text, bool comments) {
  return comments ? parseJSONWithComments(path, text) : parseJSONMap(path, text);
}

AgentResult unregisterJSONServer(const AgentFile& file, const std::vector<std::string>& keyPath, bool comments) {
  return rewriteAgentFile(file, [&](const std::string& content) -> Result<AgentEdit> {
    Result<json::Value> doc = parseJSONMap(file.path, content);
    if (!doc && comments) {
      // Read as the agent reads it, a file without our entry has nothing to
      // take out; one with it is refused, as ks cannot keep its comments.
      Result<json::Value> read = parseJSONWithComments(file.path, content);
      const json::Value* container = read ? nestedMap(*read, keyPath) : nullptr;
      if (read && (!container || !container->find(kServerName))) return leaveAsIs("absent");
    }
    if (!doc) return doc.error();
    json::Value* container = nestedMap(*doc, keyPath);
    if (!container) return leaveAsIs("absent");
    container->erase(kServerName);
    Result<std::string> text = encodeJSONMap(file.path, *doc, content);
    if (!text) return text.error();
    return rewriteTo(std::move(*text), "unregistered");
  });
}

}  // namespace ks::mcplifecycle
