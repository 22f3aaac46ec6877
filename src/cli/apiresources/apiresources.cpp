// `ks api-resources`: the resource nouns the tool can address, projected from
// the command line's lifecycle inventory and the MCP builder catalogue, plus
// the nouns that have no command, each with the reason why. Disclosure only:
// no profile, no request, no file.
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/exit_code.h"
#include "base/strings.h"
#include "base/tabwriter.h"
#include "cli/apiresources/apiresources.h"
#include "cli/command_table.h"
#include "cli/group.h"
#include "cli/help.h"
#include "cli/output.h"
#include "json/json.h"
#include "lifecycleinventory/inventory.h"
#include "surface/surface.h"
#include "usage/usage_table.h"

namespace ks::cli {
namespace {

using json::Value;

// One row of an inventory. Method and Path may be empty, and the JSON then leaves them out; Status
// is kAvailable or kNotImplemented.
struct APIOperation {
  std::string Name;
  std::string Kind;
  std::string Method;
  std::string Path;
  std::string Status;
};

// One noun on one surface. Surface is "cli" or "mcp" for nouns gathered from the inventories and
// "none" for the disclosed ones, which carry a Detail and no Operations; the gathered ones have it
// the other way round.
struct APIResource {
  std::string Resource;
  std::string Surface;
  std::string Status;
  std::string Detail;
  std::vector<APIOperation> Operations;
};

constexpr const char* kAvailable = "available";
constexpr const char* kNotImplemented = "not_implemented";

// The help below its first line, the usage row.
constexpr const char* kHelpText =
    "\n"
    "List the resource nouns ks can address, grouped from the CLI and MCP operation\n"
    "inventories, with each operation's verb, HTTP method, backend path, and whether\n"
    "it is available or not implemented.\n"
    "\n"
    "This is disclosure, not execution. Nouns without a command of their own are named\n"
    "here rather than stubbed into the command tree, because an unrunnable command in\n"
    "help generates support tickets. They are distinguished:\n"
    "\n"
    "  reserved        no API serves this noun at any layer\n"
    "  not_exposed     the platform serves it, but ks wraps no command for it\n"
    "  not_implemented ks has the command, the backend API behind it does not\n"
    "\n"
    "  --output json   (default) full inventory, one object per resource\n"
    "  --output table  one line per resource for humans";

constexpr const char* kSummary =
    "Resource nouns addressable through ks, projected from the CLI and MCP operation inventories. Reserved nouns are "
    "disclosed without a command.";

// Nouns that no command addresses, named so that nobody goes looking for one.
std::vector<APIResource> disclosedResources() {
  return {
      {"partitions",
       "none",
       "reserved",
       "Project Memory partitions a store by org and partition key, but both are derived from the execution token and "
       "are never request inputs (proto/mnemora/mnemora.proto). No RPC or REST route addresses a partition, so there "
       "is nothing for a command to call.",
       {}},
      {"journal",
       "none",
       "not_exposed",
       "Two different things are called a journal. The instance data journal is a real route \xe2\x80\x94 GET "
       "/api/instances/{instance_id}/journal, the coalesced view of an instance's data entries \xe2\x80\x94 but ks "
       "wraps no command for it. Project Memory's entity revision journal is not a separate noun at all: it is served "
       "as history, by ks memory history <workflow> <entity-id> --type TYPE.",
       {}},
  };
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The first two words of an inventory name ("ks workflow create" -> "ks workflow").
std::string cliResourceName(std::string_view name) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < name.size() && words.size() < 2) {
    while (i < name.size() && isSpace(name[i])) ++i;
    size_t start = i;
    while (i < name.size() && !isSpace(name[i])) ++i;
    if (i > start) words.push_back(name.substr(start, i - start));
  }
  // A single word stands for itself, and an empty or blank name gives "".
  if (words.size() < 2) return std::string(words.empty() ? std::string_view() : words[0]);
  return std::string(words[0]) + " " + std::string(words[1]);
}

// A builder operation's name up to its last dot ("step1.schema.list" -> "step1.schema").
std::string mcpResourceName(std::string_view name) {
  size_t dot = name.rfind('.');
  // A name whose only dot is in front (".list") is kept whole, since cutting there would leave an
  // empty noun.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

using NounTable = std::map<std::pair<std::string, std::string>, APIResource>;

// Files op under its surface and noun, creating the entry on the first operation seen. The surface
// is part of the key, so a noun found in both inventories gives two entries.
void addOperation(NounTable& nouns, const std::string& surface, const std::string& noun, APIOperation op) {
  auto [it, added] = nouns.try_emplace({surface, noun});
  APIResource& r = it->second;
  if (added) {
    r.Resource = noun;
    r.Surface = surface;
    // Starts at the lower status. One available operation raises it below and nothing lowers it
    // again, so the order of operations does not matter: one available among three gives
    // "available".
    r.Status = kNotImplemented;
  }
  if (op.Status == kAvailable) r.Status = kAvailable;
  r.Operations.push_back(std::move(op));
}

// The disclosed nouns, then every catalogue noun sorted by surface and noun.
std::vector<APIResource> apiResources() {
  NounTable nouns;
  for (const Value& row : lifecycleinventory::LifecycleOperations()) {
    std::string name = row.getString("name");
    if (name.empty()) continue;
    std::string kind = row.getString("kind");
    // Any kind other than the exact text "NotImplemented" counts as available, an empty one
    // included.
    std::string status = kind == "NotImplemented" ? kNotImplemented : kAvailable;
    addOperation(nouns, "cli", cliResourceName(name),
                 {name, kind, row.getString("method"), row.getString("path"), std::move(status)});
  }
  for (surface::Operation& op : surface::Operations()) {
    // Taken before the call below, which moves op.Name away: arguments are evaluated in no fixed
    // order, so calling mcpResourceName among them could read an emptied name.
    std::string noun = mcpResourceName(op.Name);
    addOperation(nouns, "mcp", noun,
                 {std::move(op.Name), std::move(op.Kind), std::move(op.Method), std::move(op.Path), kAvailable});
  }
  std::vector<APIResource> list = disclosedResources();
  // The map's order gives the sorting: "cli" nouns before "mcp" ones, by name within each. Moving
  // only the values is enough because addOperation stored surface and noun in them too.
  for (auto& entry : nouns) list.push_back(std::move(entry.second));
  return list;
}

Value toJSON(const APIOperation& op) {
  Value v = Value::record();
  v.set("name", op.Name);
  v.set("kind", op.Kind);
  v.setIfNotEmpty("method", op.Method);
  v.setIfNotEmpty("path", op.Path);
  v.set("status", op.Status);
  return v;
}

// Detail and operations go through setIfNotEmpty because a noun has one or the other: disclosed
// nouns bring a detail, gathered ones at least one operation.
Value toJSON(const APIResource& r) {
  Value v = Value::record();
  v.set("resource", r.Resource);
  v.set("surface", r.Surface);
  v.set("status", r.Status);
  v.setIfNotEmpty("detail", r.Detail);
  Value ops = Value::array();
  for (const APIOperation& op : r.Operations) ops.push(toJSON(op));
  v.setIfNotEmpty("operations", std::move(ops));
  return v;
}

int writeAPIResourcesTable(std::ostream& out, const std::vector<APIResource>& resources) {
  TabWriter tw(out);
  tw << "SURFACE\tRESOURCE\tSTATUS\tOPS\n";
  for (const APIResource& r : resources)
    tw << format("%s\t%s\t%s\t%d\n", {r.Surface, r.Resource, r.Status, r.Operations.size()});
  // The rows must be out before the details below are written straight to the same stream, or the
  // two could mix. A failed flush ends the listing with kFailure.
  if (!tw.flush()) return exitcode::kFailure;
  for (const APIResource& r : resources) {
    if (r.Detail.empty()) continue;
    out << format("\n%s (%s): %s\n", {r.Resource, r.Status, r.Detail});
    if (!out) return exitcode::kFailure;
  }
  return exitcode::kSuccess;
}

}  // namespace

// The usage row is looked up, not spelled out here; kHelpText starts with a newline, which leaves
// a blank line below that row.
int writeAPIResourcesHelp(std::ostream& out) {
  out << "usage: " << usage::Lookup("api-resources") << "\n" << kHelpText << "\n";
  return exitcode::kSuccess;
}

namespace {

// The words are flags only; the list needs no profile, so no context.
int listResources(const Context&, const Words& args, std::ostream& out, std::ostream& err) {
  if (isHelpRequest(args)) return writeAPIResourcesHelp(out);

  std::string form = "json";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--output") {
      if (i + 1 >= args.size()) return writeError(err, "--output requires json or table");
      // The value is only stored here and judged after the loop: the last --output wins, so
      // "--output xml --output json" prints JSON, and an unknown flag later on is reported ahead
      // of a bad value.
      form = args[++i];
    } else if (startsWith(word, "--output=")) {
      // 9 is the length of "--output=". Nothing after the sign gives an empty form, which the last
      // line of the function refuses.
      form = word.substr(9);
    } else {
      return writeError(err, format("unknown flag: %s", {word}));
    }
  }

  if (form == "json") {
    Value resources = Value::array();
    for (const APIResource& r : apiResources()) resources.push(toJSON(r));
    Value doc = Value::record();
    doc.set("resources", std::move(resources));
    doc.set("summary", kSummary);
    return writeJSON(out, doc);
  }
  if (form == "table") return writeAPIResourcesTable(out, apiResources());
  return writeError(err, format("unknown --output value: %s (want json or table)", {form}));
}

const CommandTable& apiResourcesCommands() {
  // Function-local, so it is built on first use, and static, so the pointer to it in
  // apiResourcesGroup stays valid.
  static const CommandTable t{.path = "api-resources", .flagsOnly = listResources};
  return t;
}

}  // namespace

int runAPIResources(const Words& args, std::ostream& out, std::ostream& err) {
  // An empty context will do because listResources ignores the one it is given.
  const Context none;
  return runCommand(apiResourcesCommands(), none, args, out, err);
}

const Group& apiResourcesGroup() {
  static const Group g{.word = "api-resources",
                       .entry = wordsEntry<runAPIResources>,
                       .help = {{"api-resources", writeAPIResourcesHelp}},
                       .commands = &apiResourcesCommands()};
  return g;
}

}  // namespace ks::cli
