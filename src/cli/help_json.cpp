// The help document for agents and scripts: what the command line offers,
// built from the lifecycle inventory and the usage table alone, so that it
// needs no profile, network or file.
#include "cli/help_json.h"

#include <ostream>

#include "base/strings.h"
#include "buildinfo/buildinfo.h"
#include "cli/output.h"
#include "usage/usage_table.h"
#include "lifecycleinventory/inventory.h"

namespace ks::cli {
namespace {

using json::Value;

constexpr const char* kDocs = "docs/_ks-cli/llms.txt";
constexpr const char* kFirstTool = "kestrova.start_here";

// A text field of a row; an absent field, or one that is not a text, is "".
std::string text(const Value& row, const char* key) {
  const Value* v = row.find(key);
  return v && v->isString() ? v->str() : std::string();
}

// The row's usage line: the usage table's line for its path, else the row's
// own command, else its name.
std::string usageFor(const Value& row, const std::string& name) {
  std::string_view path = name;
  if (startsWith(path, "ks ")) path.remove_prefix(3);
  if (std::string_view line = usage::Lookup(path); !line.empty()) return std::string(line);
  if (std::string command = text(row, "command"); !command.empty()) return command;
  return name;
}

// The texts of a list-valued capabilities field; other values are skipped.
// Always a list, so the document never shows null here.
Value capabilities(const Value& row) {
  Value list = Value::array();
  if (const Value* caps = row.find("capabilities"); caps && caps->isArray())
    for (const Value& c : caps->items())
      if (c.isString()) list.push(c);
  return list;
}

Value commandEntries() {
  Value entries = Value::array();
  for (const Value& row : lifecycleinventory::LifecycleOperations()) {
    std::string name = text(row, "name");
    if (name.empty()) continue;
    Value e = Value::object();
    e.set("usage", usageFor(row, name));
    e.set("command", name);
    e.set("summary", text(row, "description"));
    e.set("implemented", text(row, "kind") != "NotImplemented");
    e.set("backend_method", text(row, "method"));
    e.set("backend_path", text(row, "path"));
    e.set("capabilities", capabilities(row));
    e.set("docs", kDocs);
    e.set("first_tool", kFirstTool);
    entries.push(std::move(e));
  }
  return entries;
}

// Only --profile and --home are described; --org is accepted but left out.
Value globalOptions() {
  Value profile = Value::object();
  profile.set("name", "--profile");
  profile.set("value", "NAME");
  profile.set("default", "prod");
  profile.set("precedence", Value::array({"--profile", "KS_PROFILE", "prod"}));
  profile.set("summary",
              "Select a global environment profile for this command. Precedence: --profile, then KS_PROFILE, then "
              "prod.");
  Value home = Value::object();
  home.set("name", "--home");
  home.set("value", "DIR");
  home.set("summary", "Override the user home for harnesses and installs.");
  return Value::array({std::move(profile), std::move(home)});
}

Value versionRecord() {
  buildinfo::Record r = buildinfo::Info();
  Value v = Value::object();
  v.set("version", r.version);
  v.set("commit", r.commit);
  v.set("build_date", r.build_date);
  v.set("docs_version", r.docs_version);
  return v;
}

}  // namespace

int writeHelpJSON(std::ostream& out) {
  Value doc = Value::object();
  doc.set("command", "ks");
  doc.set("commands", commandEntries());
  doc.set("docs", kDocs);
  doc.set("first_tool", kFirstTool);
  doc.set("global_options", globalOptions());
  doc.set("summary", "Kestrova CLI and local MCP server for auth, workflow tests, deploys, and operational evidence.");
  doc.set("usage", "ks <command> [args]");
  doc.set("version", versionRecord());
  return writeJSON(out, doc);
}

}  // namespace ks::cli
