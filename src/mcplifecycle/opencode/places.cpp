// OpenCode's room: where it finds its servers for a working folder, as it
// was seen to: config.json, opencode.json, opencode.jsonc of its global
// folder (the `opencode` of XDG_CONFIG_HOME where that is not empty, else
// ~/.config/opencode, nothing of the other), OPENCODE_CONFIG, the
// opencode.json(c) of every folder from the top of the git work tree (`/`
// outside one) down to the working folder, the `.opencode` folders from the
// working folder up to that top, ~/.opencode (that of OPENCODE_TEST_HOME
// where it is set), OPENCODE_CONFIG_DIR, OPENCODE_CONFIG_CONTENT and the
// managed folder (/etc/opencode), merged member by member, each file
// checked on its own first; its {env:} and {file:} replacements; and what
// it starts under our name.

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
                                     const std::string& folder, std::vector<std::string>* named) {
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
    const std::string file = absPath(name, folder, PathForm::Joined);
    if (named) named->push_back(file);
    Result<FileContent> content = readFileBounded(file, kMaxConfigBytes);
    if (!content) {
      return errorf("read config " + path + ": OpenCode refuses its configuration over " + s.substr(open, next - open) +
                    ", as " + file + " cannot be read: " + content.error().message());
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

void openCodeBoth(PlaceList& out, const fs::path& dir, const std::string& base) {
  out.add({(dir / "opencode.json").string(), "", base, {}});
  out.add({(dir / "opencode.jsonc").string(), "", base, {}});
}

}  // namespace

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

std::string openCodeGlobalFolder(const std::string& home, const Env& env) {
  if (std::optional<std::string> v = variableFolder(env, "XDG_CONFIG_HOME"))
    return (fs::path(*v) / "opencode").string();
  return fs::path(openCodeConfigPath(home)).parent_path().string();
}

bool openCodeReadsAnotherFolder(const std::string& home, const Env& env) {
  return physical(openCodeGlobalFolder(home, env)) != physical(fs::path(openCodeConfigPath(home)).parent_path());
}

void openCodePlaces(PlaceList& out, const std::string& home, const Env& env, const std::string& cwd, bool every) {
  // The folder ks writes in, where XDG_CONFIG_HOME has OpenCode read
  // another, is read only for uninstall.
  std::vector<fs::path> globals;
  if (every) globals.push_back(fs::path(openCodeConfigPath(home)).parent_path());
  globals.emplace_back(openCodeGlobalFolder(home, env));
  for (const fs::path& g : globals) {
    out.add({(g / "config.json").string(), "", cwd, {}});
    openCodeBoth(out, g, cwd);
  }
  // Without a working folder only the global files are known.
  if (cwd.empty()) return;
  if (std::optional<std::string> v = env.lookup("OPENCODE_CONFIG"); v && !v->empty())
    out.add({absoluteIn(env, *v), "", cwd, {}});
  openCodeProjectPlaces(out, env, cwd);
  // OPENCODE_TEST_HOME, where it is set at all (empty names the working
  // folder), is the home of OpenCode's .opencode folder in place of the real
  // one, and of nothing else it reads; the real one's is read only for
  // uninstall then.
  const std::optional<std::string> testHome = env.lookup("OPENCODE_TEST_HOME");
  if (!testHome || every) openCodeBoth(out, fs::path(home) / ".opencode", cwd);
  if (testHome) openCodeBoth(out, fs::path(absoluteIn(env, *testHome)) / ".opencode", cwd);
  if (std::optional<std::string> v = variableFolder(env, "OPENCODE_CONFIG_DIR")) openCodeBoth(out, fs::path(*v), cwd);
  if (std::optional<std::string> v = env.lookup("OPENCODE_CONFIG_CONTENT"); v && !v->empty())
    out.add({"OPENCODE_CONFIG_CONTENT", "", cwd, *v});
  const std::string managed = env.trimmed("OPENCODE_TEST_MANAGED_CONFIG_DIR");
  openCodeBoth(out, fs::path(managed.empty() ? "/etc/opencode" : managed), cwd);
}

void openCodeOtherFiles(std::vector<std::string>& out, const std::vector<AgentPlace>& places, const Env& env) {
  std::vector<AgentPlace> read = places;
  if (const std::optional<std::string> v = variableFolder(env, "XDG_CONFIG_HOME")) {
    const fs::path global = fs::path(*v) / "opencode";
    for (const char* name : {"config.json", "opencode.json", "opencode.jsonc"}) {
      out.push_back((global / name).string());
      read.push_back({out.back(), "", env.cwd(), {}});
    }
  }
  // The text a {file:} reference puts in an entry is read from its file as
  // the entry's own.
  for (const AgentPlace& p : read) {
    Result<std::string> text = placeText(p);
    if (!text || text->find("{file:") == std::string::npos) continue;
    const std::string folder = p.content ? env.cwd() : fs::path(p.path).parent_path().string();
    (void)openCodeFileText(*text, env, p.path, folder, &out);
  }
}

// OpenCode passes over a file it may not read (another user's, made 0600),
// as it was seen to, and starts what its other files set.
bool openCodePassesOver(const std::string& path) { return mayNotOpen(path); }

// ---- OpenCode's schema of one entry

namespace {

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

}  // namespace

std::optional<Override> openCodeOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                         const std::vector<std::string>& args, bool* startsOursToo) {
  const std::string ours = openCodeConfigPath(home);
  const bool moved = openCodeReadsAnotherFolder(home, env);
  // OpenCode makes its global folder, and the folders above it, before it
  // reads anything, and stops where one of them is no folder ("ENOTDIR").
  if (moved) {
    const fs::path global(openCodeGlobalFolder(home, env));
    for (const fs::path& at : {global.parent_path(), global}) {
      struct stat st {};
      if (::stat(at.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      const std::string text = "XDG_CONFIG_HOME is set, so OpenCode reads " + (global / "opencode.json").string() +
                               ", but " + at.string() + " is not a folder, so OpenCode refuses to run";
      return Override{text, text, true, false, at.string()};
    }
  }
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
  const std::string folder = physical(env.cwd());
  const std::string in = folder.empty() ? "" : " in " + folder;
  // Where XDG_CONFIG_HOME has OpenCode read another global folder, the file
  // ks wrote is none of its places, and what those say is all there is.
  const auto elsewhere = [&](std::string_view starts) {
    const std::string read = (fs::path(openCodeGlobalFolder(home, env)) / "opencode.json").string();
    const std::string text = "XDG_CONFIG_HOME is set, so OpenCode reads " + read + ", not " + ours +
                             ", and OpenCode run" + in + std::string(starts);
    return Override{text, text, false, false, read};
  };
  if (seen.size() == 0) {
    if (moved) return elsewhere(" finds no mcp.kestrova");
    return std::nullopt;  // no entry: the inspection says so
  }
  const json::Value* type = seen.find("type");
  const bool local = type && type->isString() && type->str() == "local";
  RawEntry merged = jsonEntry("opencode", std::string(kServerName), seen);
  if (local && startsOurs("opencode", merged, base, env, serverPath, args)) {
    if (startsOursToo) *startsOursToo = true;
    // Judged with the working folder only, the one a relative `cwd` is
    // read from.
    std::optional<std::string> gone =
        folder.empty() ? std::nullopt : missingCwd(openCodeExpanded(merged.cwd.value_or(""), env), folder);
    if (gone) return cwdOverride("opencode", cwdFrom, "mcp.kestrova", *gone, folder);
    return std::nullopt;
  }
  if (moved) {
    if (merged.enabled == false) return elsewhere(" starts no kestrova, as mcp.kestrova is switched off");
    if (!local) return elsewhere(" starts no kestrova command");
    return elsewhere(" starts another server than the one ks registered");
  }
  // Our server switched off (here or by an overlay), whichever file set it,
  // or ks's own entry made remote by hand; any other difference in ks's
  // own entry the inspection reports itself.
  RawEntry named = merged;
  named.enabled.reset();
  const bool oursIfOn = startsOurs("opencode", named, base, env, serverPath, args);
  const json::Value* on = seen.find("enabled");
  const bool off = on && on->isBool() && !on->boolean();
  if (!others || (off && oursIfOn)) {
    if (!others && !dropped.empty()) {
      const std::string what =
          ours + " sets an mcp.kestrova that OpenCode takes as \"enabled\" alone (" + dropped + "), so ";
      return Override{what + "OpenCode starts no kestrova command",
                      what + "OpenCode run" + in + " starts no kestrova command", false, false, ours};
    }
    if (!oursIfOn) return std::nullopt;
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

}  // namespace ks::mcplifecycle
