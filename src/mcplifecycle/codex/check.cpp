// The checks of a new Codex file before it is written.
#include "mcplifecycle/codex/toml_reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/plain_text.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"

namespace ks::mcplifecycle {

namespace {

// toml++ quotes what it met between single quotes (a header's whole text
// among them), which is bounded as every quote of a file's content is.
std::string boundedDescription(std::string_view d) {
  const size_t open = d.find('\'');
  const size_t close = d.rfind('\'');
  if (open == std::string_view::npos || close == open) return std::string(d);
  return std::string(d.substr(0, open + 1)) + excerpt(d.substr(open + 1, close - open - 1), Excerpt::Bare) +
         std::string(d.substr(close));
}

std::string describe(const toml::parse_error& e) {
  return boundedDescription(e.description()) + " at line " + std::to_string(e.source().begin.line) + ", column " +
         std::to_string(e.source().begin.column);
}

bool declaresOurServer(const toml::table& root, const std::string& serverPath, const std::vector<std::string>& args) {
  const toml::table* servers = root["mcp_servers"].as_table();
  const toml::table* ours = servers ? (*servers)[kServerName].as_table() : nullptr;
  if (!ours || ours->is_inline()) return false;
  std::optional<std::string_view> command = (*ours)["command"].value<std::string_view>();
  const toml::array* list = (*ours)["args"].as_array();
  if (!command || *command != serverPath || !list || list->size() != args.size()) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::optional<std::string_view> a = (*list)[i].value<std::string_view>();
    if (!a || *a != args[i]) return false;
  }
  return true;
}

// A result that would not parse is reported where the user can find the
// fault: in the file as it is, when that is no valid TOML either.
Error parseFault(const std::string& path, std::string_view original, const toml::parse_error& next,
                 const std::string& what) {
  toml::parse_result now = toml::parse(original, std::string_view(path));
  if (!now) return errorf("parse codex config " + path + ": " + describe(now.error()));
  return errorf("codex config " + path + " " + what + ": " + boundedDescription(next.description()));
}

bool bareKey(std::string_view k) {
  return !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// A key's part as a dotted key spells it.
std::string spelled(std::string_view name) { return bareKey(name) ? std::string(name) : tomlString(name); }

// The tables of both documents, numbered by their path, the same number in
// both: a setting is known by its table and its own name, so that no dotted
// key is spelled out but the one a refusal names (a long table name would
// otherwise be copied once for every key below it). A table's number is
// greater than its parent's.
class Tables {
 public:
  static constexpr size_t kRoot = 0;
  size_t child(size_t parent, std::string_view name) {
    auto [it, added] = ids_.try_emplace({parent, name}, parents_.size());
    if (added) {
      parents_.push_back(parent);
      names_.push_back(name);
    }
    return it->second;
  }
  size_t size() const { return parents_.size(); }
  size_t parent(size_t id) const { return parents_[id]; }
  std::string_view name(size_t id) const { return names_[id]; }
  // The dotted key of `name` in table `id`, as much of it as a message
  // quotes of a file: its names' characters are counted, each name cut
  // before it is spelled, so that no escape is cut.
  std::string key(size_t id, std::string_view name) const {
    std::vector<std::string_view> parts{name};
    for (size_t t = id; t != kRoot; t = parents_[t]) parts.push_back(names_[t]);
    std::string out;
    size_t left = kQuotedContentChars;
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
      const ContentHead head = contentHead(*p, left);
      out += (out.empty() ? "" : ".") + spelled(head.kept);
      left -= head.chars;
      if (head.cut || (left == 0 && p + 1 != parts.rend())) return out + "...";
    }
    return out;
  }

 private:
  std::vector<size_t> parents_{kRoot};
  std::vector<std::string_view> names_{std::string_view()};
  std::map<std::pair<size_t, std::string_view>, size_t> ids_;
};

// Every setting of a document but our server's, by its table and name:
// values, arrays whole, and inline tables left empty (a table a header opens
// with nothing in it sets nothing). The names are the document's own.
using Settings = std::map<std::pair<size_t, std::string_view>, const toml::node*>;

void collect(const toml::table& root, Tables& tables, Settings& out) {
  std::vector<std::pair<const toml::table*, size_t>> todo{{&root, Tables::kRoot}};
  while (!todo.empty()) {
    const auto [t, id] = todo.back();
    todo.pop_back();
    const bool servers = id != Tables::kRoot && tables.parent(id) == Tables::kRoot && tables.name(id) == "mcp_servers";
    for (auto&& [k, v] : *t) {
      const std::string_view name = k.str();
      if (servers && name == kServerName) continue;
      const toml::table* sub = v.as_table();
      if (sub && !(sub->is_inline() && sub->empty())) {
        todo.emplace_back(sub, tables.child(id, name));
      } else {
        out.emplace(std::pair{id, name}, &v);
      }
    }
  }
}

enum class FaultKind { Lost, Changed, New };

struct Fault {
  size_t line = 0;
  FaultKind kind = FaultKind::Lost;
  size_t table = 0;
  std::string_view name;
};

std::string describe(const Fault& f, const Tables& tables) {
  const std::string key = tables.key(f.table, f.name);
  switch (f.kind) {
    case FaultKind::Lost: return "sets " + key + ", which would be lost";
    case FaultKind::Changed: return "sets " + key + ", whose value would change";
    case FaultKind::New: break;
  }
  return "would set " + key + ", which the file does not set now";
}

// One fault as the text after a table's dotted key sees it: the first part
// below that table, then "," for a setting of that table itself or "." for
// one further down.
struct Candidate {
  std::string first;
  bool own = false;
  size_t fault = 0;
};

// Whether a's text comes before b's. Two parts spelled alike are a setting
// and a table of one name; where one part begins the other, the shorter is
// bare, so the character after it is the one that tells.
bool comesFirst(const Candidate& a, const Candidate& b) {
  const size_t n = std::min(a.first.size(), b.first.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.first[i] != b.first[i]) return (unsigned char)a.first[i] < (unsigned char)b.first[i];
  }
  auto after = [n](const Candidate& c) -> unsigned char { return c.first.size() > n ? c.first[n] : c.own ? ',' : '.'; };
  return after(a) < after(b);
}

// The fault a refusal names: the first by line, then the first by its text.
// Texts are compared a table at a time, from the deepest up, so that what
// two keys share is never read twice.
std::string firstFault(const std::vector<Fault>& faults, const Tables& tables) {
  size_t line = faults.front().line;
  for (const Fault& f : faults) line = std::min(line, f.line);
  // "sets" comes before "would set".
  bool sets = false;
  for (const Fault& f : faults) sets = sets || (f.line == line && f.kind != FaultKind::New);
  std::vector<std::optional<Candidate>> best(tables.size());
  auto offer = [&](size_t table, Candidate c) {
    if (!best[table] || comesFirst(c, *best[table])) best[table] = std::move(c);
  };
  for (size_t i = 0; i < faults.size(); ++i) {
    const Fault& f = faults[i];
    if (f.line == line && (f.kind != FaultKind::New) == sets) offer(f.table, Candidate{spelled(f.name), true, i});
  }
  for (size_t t = tables.size(); t-- > 1;) {
    if (best[t]) offer(tables.parent(t), Candidate{spelled(tables.name(t)), false, best[t]->fault});
  }
  return "line " + std::to_string(line) + " " + describe(faults[best[Tables::kRoot]->fault], tables);
}

bool sameValue(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: {
      const toml::table& x = *a.as_table();
      const toml::table& y = *b.as_table();
      if (x.size() != y.size()) return false;
      for (auto&& [k, v] : x) {
        const toml::node* w = y.get(k);
        if (!w || !sameValue(v, *w)) return false;
      }
      return true;
    }
    case toml::node_type::array: {
      const toml::array& x = *a.as_array();
      const toml::array& y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!sameValue(x[i], y[i])) return false;
      }
      return true;
    }
    case toml::node_type::floating_point: {
      const double x = a.as_floating_point()->get();
      const double y = b.as_floating_point()->get();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case toml::node_type::string: return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer: return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::boolean: return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date: return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time: return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time: return a.as_date_time()->get() == b.as_date_time()->get();
    default: return false;
  }
}

// Where each line of a text starts, so that finding a line is a search.
std::vector<size_t> lineStarts(std::string_view text) {
  std::vector<size_t> starts{0};
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    starts.push_back(at + 1);
  }
  return starts;
}

// The line of the file as it was that holds what is on a line of the new
// text; the new text's own line where that came from nowhere.
class OriginalLines {
 public:
  OriginalLines(std::string_view original, const CodexRest& written)
      : written_(written), writtenStarts_(lineStarts(written.text)), originalStarts_(lineStarts(original)) {}

  size_t of(size_t line) const {
    if (line == 0 || line > writtenStarts_.size()) return line;
    const size_t at = writtenStarts_[line - 1];
    if (at >= written_.text.size()) return line;
    const std::vector<CodexPiece>& origin = written_.origin;
    auto p = std::upper_bound(origin.begin(), origin.end(), at, [](size_t a, const CodexPiece& x) { return a < x.at; });
    if (p == origin.begin() || at >= std::prev(p)->at + std::prev(p)->size) return line;
    const size_t from = std::prev(p)->from + (at - std::prev(p)->at);
    return size_t(std::upper_bound(originalStarts_.begin(), originalStarts_.end(), from) - originalStarts_.begin());
  }

 private:
  const CodexRest& written_;
  std::vector<size_t> writtenStarts_;
  std::vector<size_t> originalStarts_;
};

// What keeps the meaning of the user's file: every setting but our server's
// in the same table with the same value, and no new one (a key after our end
// marker belongs to our table; moved with the block it would join another).
Error settingsKept(const std::string& path, std::string_view original, const CodexRest& written,
                   const toml::table& next, const std::string& what) {
  toml::parse_result now = toml::parse(original, std::string_view(path));
  // A file Codex cannot read has no settings to keep; the new one reads.
  if (!now) return {};
  Tables tables;
  Settings before;
  Settings after;
  collect(now.table(), tables, before);
  collect(next, tables, after);
  std::vector<Fault> faults;
  std::optional<OriginalLines> lines;
  for (const auto& [key, node] : before) {
    auto it = after.find(key);
    if (it == after.end()) {
      faults.push_back({node->source().begin.line, FaultKind::Lost, key.first, key.second});
    } else if (!sameValue(*node, *it->second)) {
      faults.push_back({node->source().begin.line, FaultKind::Changed, key.first, key.second});
    }
  }
  for (const auto& [key, node] : after) {
    if (before.count(key)) continue;
    if (!lines) lines.emplace(original, written);
    faults.push_back({lines->of(node->source().begin.line), FaultKind::New, key.first, key.second});
  }
  if (faults.empty()) return {};
  return errorf("codex config " + path + " " + what + ": " + firstFault(faults, tables));
}

// The reader walks what it reads as deep as it is nested.
Error depthFault(const std::string& path, std::string_view original, const CodexRest& written) {
  if (Error e = codexDepthFault(path, original)) return e;
  return codexDepthFault(path, written.text);
}

// ---- the members of a server entry, as Codex takes them

// What a member must hold for Codex to take it, as Codex 0.177 was seen to
// read each (`codex mcp get --json`): any other value makes it refuse its
// whole configuration.
enum class Shape {
  Text,
  Flag,
  // Seconds as a number, whole or not: from 0 (-0.0 too) to below 2^64;
  // a negative one, inf and nan are refused.
  Seconds,
  // A whole number from 0, or from 1.
  Count,
  Positive,
  Texts,
  // A table whose members are texts; Codex merges its members layer by
  // layer, each judged where it was set.
  TextMap,
  // A table whose members are tables: `tools`, merged a tool at a time.
  Tables,
  Table,
  // A text among `words`, or a table of one member named by one of them
  // that holds an empty table or list (Codex reads either as that word); a
  // list of them.
  Choice,
  Choices,
  // env_vars: a list whose items are names, or tables of a text `name` and
  // an optional `source` of "local" or "remote", and nothing else.
  EnvVars,
};

// The servers a member is for: Codex starts a server with a `command` as a
// program and one with a `url` over HTTP, and refuses a member of the other
// kind; `bearer_token` it takes for none.
enum class For { Any, Command, Url, None };

struct Member {
  std::string_view name;
  Shape shape;
  For server = For::Any;
  std::vector<std::string_view> words = {};
};

// Every member of an `[mcp_servers.<name>]` entry Codex reads; it passes
// over any other (`type`, `transport` and the like).
const std::vector<Member>& codexMembers() {
  static const std::vector<Member> kMembers{
      {"args", Shape::Texts, For::Command},
      {"auth", Shape::Choice, For::Url, {"oauth", "chatgpt", "ema_auth"}},
      {"bearer_token", Shape::Text, For::None},
      {"bearer_token_env_var", Shape::Text, For::Url},
      {"command", Shape::Text, For::Command},
      {"cwd", Shape::Text, For::Command},
      {"default_tools_approval_mode", Shape::Choice, For::Any, {"auto", "prompt", "writes", "approve"}},
      {"disabled_tools", Shape::Texts},
      {"enabled", Shape::Flag},
      {"enabled_tools", Shape::Texts},
      {"env", Shape::TextMap, For::Command},
      {"env_http_headers", Shape::TextMap, For::Url},
      {"env_vars", Shape::EnvVars, For::Command},
      {"environment_id", Shape::Text},
      {"http_headers", Shape::TextMap, For::Url},
      {"http_headers_helper", Shape::Text, For::Url},
      {"http_headers_helper_env_vars", Shape::Texts, For::Url},
      {"name", Shape::Text},
      {"oauth", Shape::Table, For::Url},
      {"oauth_resource", Shape::Text, For::Url},
      {"omit_tools_from", Shape::Choices, For::Any, {"code_mode", "deferred", "direct"}},
      {"required", Shape::Flag},
      {"scopes", Shape::Texts},
      {"startup_readiness", Shape::Choice, For::Any, {"connection", "catalog"}},
      {"startup_timeout_ms", Shape::Count},
      {"startup_timeout_sec", Shape::Seconds},
      {"supports_parallel_tool_calls", Shape::Flag},
      {"tool_input_schema_max_bytes", Shape::Positive},
      {"tool_timeout_sec", Shape::Seconds},
      {"tools", Shape::Tables},
      {"url", Shape::Text, For::Url},
  };
  return kMembers;
}

// Every member of a tool's table, `[mcp_servers.<name>.tools.<tool>]`, as
// Codex 0.177 was seen to read it; it passes over any other. A tool given a
// list in place of its table has these read from the list in this order.
const std::vector<Member>& codexToolMembers() {
  static const std::vector<Member> kMembers{
      {"approval_mode", Shape::Choice, For::Any, {"auto", "prompt", "writes", "approve"}},
      {"output_token_limit", Shape::Positive},
  };
  return kMembers;
}

const Member* memberIn(const std::vector<Member>& all, std::string_view name) {
  const auto m = std::find_if(all.begin(), all.end(), [&](const Member& x) { return x.name == name; });
  return m != all.end() ? &*m : nullptr;
}

const Member* memberNamed(std::string_view name) {
  const std::vector<Member>& all = codexMembers();
  auto m =
      std::lower_bound(all.begin(), all.end(), name, [](const Member& x, std::string_view n) { return x.name < n; });
  return m != all.end() && m->name == name ? &*m : nullptr;
}

// Whether Codex merges the member's own members layer by layer, judging each
// (`tools`, a table of tables, is merged a tool at a time, each tool member
// by member, apart).
bool mergedByMember(Shape s) { return s == Shape::TextMap; }

std::string wordsText(const std::vector<std::string_view>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i)
    out += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + std::string("\"") + std::string(words[i]) + "\"";
  return out;
}

// What the member holds where Codex takes it, as a refusal says it.
std::string rangeOf(const Member& m) {
  switch (m.shape) {
    case Shape::Text: return "a text";
    case Shape::Flag: return "true or false";
    case Shape::Seconds: return "a number of seconds from 0, below 2^64";
    case Shape::Count: return "a whole number from 0";
    case Shape::Positive: return "a whole number from 1";
    case Shape::Texts: return "a list of texts";
    case Shape::TextMap: return "a table of texts";
    case Shape::Tables: return "a table of tables";
    case Shape::Table: return "a table";
    case Shape::Choice: return "one of " + wordsText(m.words) + (m.name == "auth" ? ", or a table of one member" : "");
    case Shape::Choices: return "a list of " + wordsText(m.words);
    case Shape::EnvVars: return "a list of names, or of tables of a name and a source of \"local\" or \"remote\"";
  }
  return {};
}

bool allTexts(const toml::node& n) {
  const toml::array* a = n.as_array();
  return a && std::all_of(a->begin(), a->end(), [](const toml::node& x) { return x.is_string(); });
}

bool oneOf(const toml::node& n, const std::vector<std::string_view>& words) {
  const toml::value<std::string>* s = n.as_string();
  return s && std::find(words.begin(), words.end(), std::string_view(s->get())) != words.end();
}

bool holdsNothing(const toml::node& n) {
  const toml::table* t = n.as_table();
  const toml::array* a = n.as_array();
  return (t && t->empty()) || (a && a->empty());
}

// A word of `words` as Codex reads one: the text, or a table of one member
// of that name holding nothing (`{ auto = {} }`).
bool wordOf(const toml::node& n, const std::vector<std::string_view>& words) {
  if (oneOf(n, words)) return true;
  const toml::table* t = n.as_table();
  if (!t || t->size() != 1) return false;
  for (auto&& [name, value] : *t)
    return std::find(words.begin(), words.end(), name.str()) != words.end() && holdsNothing(value);
  return false;
}

bool envVar(const toml::node& n) {
  if (n.is_string()) return true;
  const toml::table* t = n.as_table();
  if (!t || !(*t)["name"].is_string()) return false;
  for (auto&& [k, v] : *t) {
    if (k.str() == "name") continue;
    if (k.str() != "source" || !oneOf(v, {"local", "remote"})) return false;
  }
  return true;
}

// Whether Codex takes `n` as the member `m` (for a member merged by its
// own members, the value as a whole: its members are judged one by one).
bool takes(const Member& m, const toml::node& n) {
  switch (m.shape) {
    case Shape::Text: return n.is_string();
    case Shape::Flag: return n.is_boolean();
    case Shape::Seconds: {
      double v = 0;
      if (const toml::value<int64_t>* i = n.as_integer()) {
        v = static_cast<double>(i->get());
      } else if (const toml::value<double>* f = n.as_floating_point()) {
        v = f->get();
      } else {
        return false;
      }
      // A comparison with nan is false: it is refused with the rest.
      return v >= 0 && v < 18446744073709551616.0;
    }
    case Shape::Count: return n.is_integer() && n.as_integer()->get() >= 0;
    case Shape::Positive: return n.is_integer() && n.as_integer()->get() >= 1;
    case Shape::Texts: return allTexts(n);
    case Shape::TextMap:
    case Shape::Tables:
    case Shape::Table: return n.is_table();
    case Shape::Choice: return wordOf(n, m.words);
    case Shape::Choices: {
      const toml::array* a = n.as_array();
      return a && std::all_of(a->begin(), a->end(), [&](const toml::node& x) { return wordOf(x, m.words); });
    }
    case Shape::EnvVars: {
      const toml::array* a = n.as_array();
      return a && std::all_of(a->begin(), a->end(), envVar);
    }
  }
  return false;
}

// One value of the merged servers, and the layer that set it.
struct Set {
  const toml::node* node = nullptr;
  size_t layer = 0;
};

// One tool's settings as the layers merge them: its members, each from the
// last layer that set it, or the value of a layer that set the tool to
// anything but a table, which replaces what came before.
struct MergedTool {
  std::optional<Set> notTable;
  std::map<std::string_view, Set> members;
};

// One server entry as the layers merge it: its members, each from the last
// layer that set it (and for a member merged by its own members, each of
// those, and for `tools` each tool's), or the value of a layer that set the
// entry to anything but a table, which replaces what came before.
struct MergedEntry {
  std::optional<Set> notTable;
  std::map<std::string_view, Set> members;
  std::map<std::string_view, std::map<std::string_view, Set>> inner;
  std::map<std::string_view, MergedTool> tools;
  size_t last = 0;
};

// Why Codex refuses the value of a tool's member, or "" where it takes it.
std::string toolMemberFault(const Member& m, const toml::node& n) {
  return takes(m, n) ? std::string() : "it is not " + rangeOf(m);
}

// Why Codex refuses a tool given a value other than a table: a list it reads
// as the tool's members in their order, of at most as many items, or "".
std::string toolValueFault(const toml::node& n) {
  const toml::array* list = n.as_array();
  if (!list) return "it is not a table";
  const std::vector<Member>& members = codexToolMembers();
  if (list->size() > members.size())
    return "it is a list of more than " + std::to_string(members.size()) +
           " items, which Codex reads as the tool's approval_mode and output_token_limit";
  for (size_t i = 0; i < list->size(); ++i) {
    if (takes(members[i], *list->get(i))) continue;
    return "its item " + std::to_string(i + 1) + ", which Codex reads as the tool's " + std::string(members[i].name) +
           ", is not " + rangeOf(members[i]);
  }
  return {};
}

void mergeTools(MergedEntry& e, const toml::table& tools, size_t layer) {
  for (auto&& [k, v] : tools) {
    MergedTool& tool = e.tools[k.str()];
    const toml::table* t = v.as_table();
    if (!t) {
      tool = MergedTool{Set{&v, layer}, {}};
      continue;
    }
    if (tool.notTable) tool = MergedTool{};
    for (auto&& [mk, mv] : *t) tool.members[mk.str()] = Set{&mv, layer};
  }
}

void mergeEntry(MergedEntry& e, const toml::node& node, size_t layer) {
  const toml::table* t = node.as_table();
  if (!t) {
    e = MergedEntry{Set{&node, layer}, {}, {}, {}, layer};
    return;
  }
  if (e.notTable) e = MergedEntry{};
  e.last = layer;
  for (auto&& [k, v] : *t) {
    const std::string_view name = k.str();
    const Member* m = memberNamed(name);
    const toml::table* sub = v.as_table();
    auto was = e.members.find(name);
    const bool wasTable = was != e.members.end() && was->second.node->is_table();
    if (name == "tools" && sub) {
      // Each tool is merged member by member, as the tools are one by one.
      if (!wasTable) e.tools.clear();
      mergeTools(e, *sub, layer);
    } else if (m && mergedByMember(m->shape) && sub) {
      if (!wasTable) e.inner.erase(name);
      for (auto&& [sk, sv] : *sub) e.inner[name][sk.str()] = Set{&sv, layer};
    } else {
      e.inner.erase(name);
      if (name == "tools") e.tools.clear();
    }
    e.members[name] = Set{&v, layer};
  }
}

}  // namespace

std::optional<CodexFault> codexServerFault(const std::vector<CodexLayer>& layers) {
  // Kept for the whole judgement: the merged entries point into them.
  std::vector<std::optional<toml::parse_result>> docs;
  docs.reserve(layers.size());
  std::optional<Set> serversNotTable;
  std::map<std::string_view, MergedEntry> entries;
  for (size_t i = 0; i < layers.size(); ++i) {
    // A layer that does not read is refused on its own, before this.
    if (codexDepthFault({}, layers[i].text)) continue;
    const toml::parse_result& doc = docs.emplace_back(toml::parse(layers[i].text)).value();
    if (!doc) continue;
    const toml::node* servers = doc.table().get("mcp_servers");
    if (!servers) continue;
    if (!servers->is_table()) {
      serversNotTable = Set{servers, i};
      entries.clear();
      continue;
    }
    serversNotTable.reset();
    for (auto&& [name, node] : *servers->as_table()) mergeEntry(entries[name.str()], node, i);
  }
  Tables keys;
  const size_t servers = keys.child(Tables::kRoot, "mcp_servers");
  if (serversNotTable) return CodexFault{layers[serversNotTable->layer].path, "mcp_servers", "it is not a table"};
  for (const auto& [name, e] : entries) {
    const size_t entry = keys.child(servers, name);
    if (e.notTable) return CodexFault{layers[e.notTable->layer].path, keys.key(servers, name), "it is not a table"};
    for (const auto& [member, set] : e.members) {
      const Member* m = memberNamed(member);
      if (!m) continue;
      if (!takes(*m, *set.node))
        return CodexFault{layers[set.layer].path, keys.key(entry, member), "it is not " + rangeOf(*m)};
      if (member == "tools") {
        const size_t tools = keys.child(entry, member);
        for (const auto& [name, tool] : e.tools) {
          if (tool.notTable) {
            const std::string why = toolValueFault(*tool.notTable->node);
            if (why.empty()) continue;
            return CodexFault{layers[tool.notTable->layer].path, keys.key(tools, name), why};
          }
          const size_t table = keys.child(tools, name);
          for (const auto& [sub, at] : tool.members) {
            const Member* tm = memberIn(codexToolMembers(), sub);
            const std::string why = tm ? toolMemberFault(*tm, *at.node) : std::string();
            if (!why.empty()) return CodexFault{layers[at.layer].path, keys.key(table, sub), why};
          }
        }
        continue;
      }
      auto inner = e.inner.find(member);
      if (inner == e.inner.end()) continue;
      const size_t table = keys.child(entry, member);
      for (const auto& [sub, at] : inner->second) {
        if (at.node->is_string()) continue;
        return CodexFault{layers[at.layer].path, keys.key(table, sub), "it is not a text"};
      }
    }
    const auto command = e.members.find("command");
    const auto url = e.members.find("url");
    if (command == e.members.end() && url == e.members.end())
      return CodexFault{layers[e.last].path, keys.key(servers, name),
                        "it has neither a command nor a url: \"invalid transport\""};
    // A command makes the server a program: a url beside it is refused.
    const For kind = command != e.members.end() ? For::Command : For::Url;
    for (const auto& [member, set] : e.members) {
      const Member* m = memberNamed(member);
      if (!m || m->server == For::Any || m->server == kind) continue;
      const std::string why = m->server == For::None ? "Codex takes it for no server; it reads bearer_token_env_var"
                              : kind == For::Command ? "a server with a command takes no " + std::string(member)
                                                     : "a server with a url takes no " + std::string(member);
      return CodexFault{layers[set.layer].path, keys.key(entry, member), why};
    }
  }
  return std::nullopt;
}

namespace {

// A value is dropped with the whole of the lines that set it: from its key
// to the end of its value (a list may span lines). A table under a header
// of its own, or an array of them, has no such lines, and is left for
// status to name.
struct DropSite {
  size_t firstLine = 0;
  size_t lastLine = 0;
};
std::optional<DropSite> siteOf(const toml::key& k, const toml::node& v) {
  const toml::array* a = v.as_array();
  if (a && !a->empty() && a->is_array_of_tables() && !a->front().as_table()->is_inline()) return std::nullopt;
  if (const toml::table* t = v.as_table(); t && !t->is_inline()) return std::nullopt;
  const size_t first = k.source().begin.line;
  const size_t last = v.source().end.line;
  if (first == 0 || last < first) return std::nullopt;
  return DropSite{first, last};
}

// The first member of an inline tool table that Codex refuses, as "" and
// why where there is none.
std::pair<std::string_view, std::string> inlineToolFault(const toml::table& tool) {
  for (auto&& [mk, mv] : tool) {
    const Member* m = memberIn(codexToolMembers(), mk.str());
    if (std::string why = m ? toolMemberFault(*m, mv) : std::string(); !why.empty()) return {mk.str(), why};
  }
  return {};
}

}  // namespace

std::vector<CodexDrop> codexToolDrops(std::string_view text) {
  std::vector<CodexDrop> out;
  if (codexDepthFault({}, text)) return out;
  toml::parse_result doc = toml::parse(text);
  if (!doc) return out;
  const toml::table* servers = doc.table()["mcp_servers"].as_table();
  const toml::table* ours = servers ? (*servers)[kServerName].as_table() : nullptr;
  if (!ours || ours->is_inline()) return out;
  Tables keys;
  const size_t entry = keys.child(keys.child(Tables::kRoot, "mcp_servers"), kServerName);
  const auto drop = [&](const toml::key& k, const toml::node& v, size_t table, const std::string& over,
                        std::string why) {
    std::optional<DropSite> at = siteOf(k, v);
    if (!at) return;
    std::string key = keys.key(table, k.str());
    out.push_back({at->firstLine, at->lastLine, std::move(key), over, std::move(why)});
  };
  for (auto&& [k, v] : *ours) {
    if (k.str() != "tools") continue;
    const toml::table* tools = v.as_table();
    if (!tools) {
      drop(k, v, entry, {}, "it is not a table of tables");
      continue;
    }
    const size_t toolsTable = keys.child(entry, "tools");
    for (auto&& [tk, tv] : *tools) {
      const toml::table* tool = tv.as_table();
      const size_t toolTable = keys.child(toolsTable, tk.str());
      std::string over, why;
      if (!tool) {
        why = toolValueFault(tv);
        over = keys.key(toolsTable, tk.str());
      } else if (tools->is_inline() || tool->is_inline()) {
        auto [member, fault] = inlineToolFault(*tool);
        if (!member.empty()) over = keys.key(toolTable, member);
        why = std::move(fault);
      } else {
        for (auto&& [mk, mv] : *tool) {
          const Member* m = memberIn(codexToolMembers(), mk.str());
          if (std::string fault = m ? toolMemberFault(*m, mv) : std::string(); !fault.empty())
            drop(mk, mv, toolTable, {}, std::move(fault));
        }
        continue;
      }
      if (why.empty()) continue;
      // Written on one line with the rest of the tools' (or the tool's)
      // settings: that line goes whole.
      if (tools->is_inline()) {
        drop(k, v, entry, over, std::move(why));
        break;
      }
      drop(tk, tv, toolsTable, over == keys.key(toolsTable, tk.str()) ? std::string() : over, std::move(why));
    }
  }
  std::sort(out.begin(), out.end(), [](const CodexDrop& a, const CodexDrop& b) { return a.firstLine < b.firstLine; });
  return out;
}

bool codexReadsAsTOML(std::string_view text) { return bool(toml::parse(text)); }

Error checkCodexConfig(const std::string& path, std::string_view original, const CodexRest& written,
                       const std::string& serverPath, const std::vector<std::string>& args) {
  if (Error e = depthFault(path, original, written)) return e;
  toml::parse_result next = toml::parse(written.text, std::string_view(path));
  if (!next) return parseFault(path, original, next.error(), "cannot take the managed block");
  if (!declaresOurServer(next.table(), serverPath, args)) {
    return errorf("codex config " + path + " cannot take the managed block: mcp_servers." + std::string(kServerName) +
                  " does not read back as the block's table");
  }
  return settingsKept(path, original, written, next.table(), "cannot take the managed block");
}

Result<std::vector<std::string>> codexServerCommands(const std::string& path, std::string_view text) {
  if (Error e = codexDepthFault(path, text)) return e;
  toml::parse_result doc = toml::parse(text, std::string_view(path));
  if (!doc) return errorf("parse codex config " + path + ": " + describe(doc.error()));
  std::vector<std::string> out;
  if (std::optional<std::string_view> command =
          doc.table()["mcp_servers"][kServerName]["command"].value<std::string_view>())
    out.emplace_back(*command);
  return out;
}

Result<std::vector<RawEntry>> codexServerEntries(const std::string& path, std::string_view text) {
  if (Error e = codexDepthFault(path, text)) return e;
  toml::parse_result doc = toml::parse(text, std::string_view(path));
  if (!doc) return errorf("parse codex config " + path + ": " + describe(doc.error()));
  std::vector<RawEntry> out;
  const toml::table* servers = doc.table()["mcp_servers"].as_table();
  if (!servers) return out;
  for (const auto& [name, node] : *servers) {
    const toml::table* t = node.as_table();
    if (!t) continue;
    RawEntry e;
    e.name = std::string(name.str());
    if (std::optional<std::string_view> c = (*t)["command"].value<std::string_view>()) e.command = std::string(*c);
    if (const toml::array* list = (*t)["args"].as_array()) {
      std::vector<std::string> args;
      bool allTexts = true;
      for (const toml::node& a : *list) {
        std::optional<std::string_view> v = a.value<std::string_view>();
        allTexts = allTexts && v.has_value();
        if (v) args.emplace_back(*v);
      }
      if (allTexts) e.args = std::move(args);
    }
    if (std::optional<bool> on = (*t)["enabled"].value<bool>()) e.enabled = *on;
    if (std::optional<std::string_view> cwd = (*t)["cwd"].value<std::string_view>()) e.cwd = std::string(*cwd);
    if (std::optional<std::string_view> path = (*t)["env"]["PATH"].value<std::string_view>())
      e.path = std::string(*path);
    if (std::optional<std::string_view> home = (*t)["env"]["HOME"].value<std::string_view>())
      e.home = std::string(*home);
    out.push_back(std::move(e));
  }
  return out;
}

Result<CodexAllowance> codexAllowance(const std::string& path, std::string_view text) {
  if (Error e = codexDepthFault(path, text)) return e;
  toml::parse_result doc = toml::parse(text, std::string_view(path));
  if (!doc) return errorf("parse codex config " + path + ": " + describe(doc.error()));
  CodexAllowance out;
  const toml::table* servers = doc.table()["mcp_servers"].as_table();
  if (!servers) return out;
  out.listsServers = true;
  const toml::node* ours = servers->get(kServerName);
  if (!ours) return out;
  const toml::table* identity = ours->as_table() ? (*ours->as_table())["identity"].as_table() : nullptr;
  if (!identity) {
    return errorf("codex requirements " + path + " list mcp_servers." + std::string(kServerName) +
                  " without an identity, and Codex refuses to run");
  }
  if (std::optional<std::string_view> c = (*identity)["command"].value<std::string_view>())
    out.command = std::string(*c);
  return out;
}

std::vector<std::string> codexServerWords(std::string_view text) {
  Result<std::vector<RawEntry>> entries = codexServerEntries({}, text);
  if (!entries) return {};
  for (RawEntry& e : *entries) {
    if (e.name != kServerName) continue;
    if (!e.command) return {};
    std::vector<std::string> out{std::move(*e.command)};
    if (e.args) out.insert(out.end(), e.args->begin(), e.args->end());
    return out;
  }
  return {};
}

std::map<std::string, std::string, std::less<>> codexTrustLevels(std::string_view text) {
  return codexProjectKeys(text).levels;
}

namespace {

// A list of texts, as Codex takes project_root_markers; nullopt for
// anything else.
std::optional<std::vector<std::string>> markerList(const toml::node& n) {
  const toml::array* list = n.as_array();
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (const toml::node& item : *list) {
    const toml::value<std::string>* name = item.as_string();
    if (!name) return std::nullopt;
    out.push_back(name->get());
  }
  return out;
}

}  // namespace

CodexProjectKeys codexProjectKeys(std::string_view text) {
  CodexProjectKeys out;
  if (codexDepthFault({}, text)) return out;
  toml::parse_result doc = toml::parse(text);
  if (!doc) return out;
  if (const toml::node* markers = doc.table().get("project_root_markers")) {
    out.setsMarkers = true;
    out.markers = markerList(*markers);
  }
  const toml::table* projects = doc.table()["projects"].as_table();
  if (!projects) return out;
  for (const auto& [folder, node] : *projects) {
    const toml::table* project = node.as_table();
    std::optional<std::string_view> level =
        project ? (*project)["trust_level"].value<std::string_view>() : std::nullopt;
    if (level && !level->empty()) out.levels.emplace(std::string(folder.str()), std::string(*level));
  }
  return out;
}

std::optional<CodexFault> codexMarkersFault(const std::vector<CodexLayer>& layers) {
  // The last layer that sets them decides: a later one's list replaces a
  // refused one.
  for (size_t i = layers.size(); i-- > 0;) {
    const CodexProjectKeys keys = codexProjectKeys(layers[i].text);
    if (!keys.setsMarkers) continue;
    if (keys.markers) return std::nullopt;
    return CodexFault{layers[i].path, "project_root_markers", "it is not a list of texts"};
  }
  return std::nullopt;
}

void codexPluginSwitches(std::string_view text, CodexPluginSwitches& out) {
  if (codexDepthFault({}, text)) return;
  toml::parse_result doc = toml::parse(text);
  if (!doc) return;
  if (std::optional<bool> on = doc.table()["features"]["plugins"].value<bool>()) out.feature = *on;
  const toml::table* plugins = doc.table()["plugins"].as_table();
  if (!plugins) return;
  for (const auto& [name, node] : *plugins) {
    const toml::table* plugin = node.as_table();
    if (!plugin) continue;
    // Merged with the tables below it: one that sets no `enabled` keeps
    // theirs, and switches the plugin on where none set it.
    const std::optional<bool> on = (*plugin)["enabled"].value<bool>();
    auto [at, added] = out.plugins.try_emplace(std::string(name.str()), on.value_or(true));
    if (!added && on) at->second = *on;
  }
}

bool codexSetsProfileSelector(std::string_view text) {
  if (codexDepthFault({}, text)) return false;
  toml::parse_result doc = toml::parse(text);
  return doc && doc.table().contains("profile");
}

std::vector<std::string> codexLegacyProfiles(std::string_view text) {
  std::vector<std::string> out;
  if (codexDepthFault({}, text)) return out;
  toml::parse_result doc = toml::parse(text);
  const toml::table* profiles = doc ? doc.table()["profiles"].as_table() : nullptr;
  if (profiles)
    for (auto&& [name, node] : *profiles) out.emplace_back(name.str());
  return out;
}

bool codexMayChangeServers(std::string_view text) {
  if (codexDepthFault({}, text)) return true;
  toml::parse_result doc = toml::parse(text);
  // Markers move the project's top, and so which project files Codex reads.
  return !doc || doc.table().contains("mcp_servers") || doc.table().contains("projects") ||
         doc.table().contains("profile") || doc.table().contains("project_root_markers");
}

Error checkCodexRemoval(const std::string& path, std::string_view original, const CodexRest& written) {
  if (Error e = depthFault(path, original, written)) return e;
  toml::parse_result next = toml::parse(written.text, std::string_view(path));
  if (!next) return parseFault(path, original, next.error(), "would not parse without the managed block");
  return settingsKept(path, original, written, next.table(), "would not keep its settings without the managed block");
}

}  // namespace ks::mcplifecycle
