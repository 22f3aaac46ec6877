// The operation catalogue and the MCP resources, read from the compiled
// tables. Each call copies what it returns, so callers own their lists.
#include <string>

#include "surface/catalogue_data.h"
#include "surface/internal.h"
#include "surface/surface.h"

namespace ks::surface {
namespace {

// Accepts exactly "step1" to "step7"; "step8", "step10" and "steps" stay ordinary name parts.
bool isStepPart(std::string_view part) {
  return part.size() == 5 && part.substr(0, 4) == "step" && part[4] >= '1' && part[4] <= '7';
}

// found tells a missing key from one whose phrase is empty. The first row with the key wins.
std::string_view findPhrase(std::span<const data::Phrase> table, std::string_view key, bool& found) {
  for (const auto& p : table) {
    if (p.key == key) {
      found = true;
      return p.phrase;
    }
  }
  found = false;
  return {};
}

// Rows with step 0 bring their own description, since they have no step title to build one from.
// For the other rows the text is computed and the row's description is not read.
Operation fromRow(const data::OperationRow& r) {
  if (r.step == 0) {
    Operation o;
    o.Name = r.name;
    o.Kind = r.kind;
    o.Method = r.method;
    o.Path = r.path;
    o.Service = r.service;
    o.Description = r.description;
    return o;
  }
  // In a step row the service matters only when it is "auth"; otherwise Service stays empty.
  if (r.service == "auth") return authOp(r.step, r.name, r.kind, r.method, r.path);
  return op(r.step, r.name, r.kind, r.method, r.path);
}

}  // namespace

Operation op(int step, std::string_view name, std::string_view kind, std::string_view method, std::string_view path) {
  Operation o;
  o.Name = name;
  o.Step = step;
  o.Kind = kind;
  o.Method = method;
  o.Path = path;
  o.Description = operationDescription(step, name, kind);
  return o;
}

Operation authOp(int step, std::string_view name, std::string_view kind, std::string_view method,
                 std::string_view path) {
  Operation o = op(step, name, kind, method, path);
  o.Service = "auth";
  return o;
}

// Splits at dots and drops empty and step parts. "step5.tool.create" leaves "tool" and "create",
// giving resource "tool" and action "create"; "a.b.get" gives resource "a.b".
ResourceAndAction operationResourceAndAction(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!part.empty() && !isStepPart(part)) parts.push_back(part);
    // Must stop before start is advanced: npos + 1 wraps to 0 and the scan would begin again at
    // the front.
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  ResourceAndAction ra;
  // A name made only of step parts or dots gives two empty strings.
  if (parts.empty()) return ra;
  ra.action = parts.back();
  if (parts.size() == 1) {
    ra.resource = ra.action;
    return ra;
  }
  // Joins everything but the last part with the dots put back.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) ra.resource += '.';
    ra.resource += parts[i];
  }
  return ra;
}

// A resource without a table phrase is worded from its own name: "input_field" becomes "input
// field", while dots stay.
std::string resourceDescription(std::string_view resource) {
  bool found = false;
  std::string_view phrase = findPhrase(data::resourcePhrases(), resource, found);
  if (found) return std::string(phrase);
  std::string s(resource);
  for (char& c : s) {
    if (c == '_') c = ' ';
  }
  return s;
}

// The kind decides only when the table has no phrase for the action; whatever is not "read" then
// becomes "configure".
std::string actionDescription(std::string_view action, std::string_view kind) {
  bool found = false;
  std::string_view phrase = findPhrase(data::actionPhrases(), action, found);
  if (found) return std::string(phrase);
  return kind == "read" ? "read" : "configure";
}

// With no table phrase for either part, "step5.tool.create" of kind "write" at step 5 gives "Agent
// Compiler: configure tool." An empty resource leaves out its space too.
std::string operationDescription(int step, std::string_view name, std::string_view kind) {
  ResourceAndAction ra = operationResourceAndAction(name);
  std::string resource = resourceDescription(ra.resource);
  std::string action = actionDescription(ra.action, kind);
  std::string out = stepTitle(step) + ": " + action;
  if (!resource.empty()) out += " " + resource;
  out += ".";
  return out;
}

std::string stepTitle(int step) {
  switch (step) {
    case 1: return "Data Model and Inputs";
    case 2: return "Document Classification and Extraction";
    case 3: return "Data Quality";
    case 4: return "Decision Policies";
    case 5: return "Agent Compiler";
    case 6: return "Data Trail";
    case 7: return "Views";
    default: return "";
  }
}

std::vector<Operation> Operations() {
  auto rows = data::operationRows();
  std::vector<Operation> ops;
  ops.reserve(rows.size());
  for (const auto& r : rows) ops.push_back(fromRow(r));
  return ops;
}

Lookup OperationByName(std::string_view name) {
  for (const auto& r : data::operationRows()) {
    // The first row with the name wins, and only that row is turned into an Operation.
    if (r.name == name) return Lookup{fromRow(r), true};
  }
  return Lookup{};
}

// A step that no row carries gives an empty list rather than an error.
std::vector<Operation> OperationsByStep(int step) {
  std::vector<Operation> ops;
  for (const auto& r : data::operationRows()) {
    if (r.step == step) ops.push_back(fromRow(r));
  }
  return ops;
}

std::vector<Resource> Resources() {
  std::vector<Resource> out;
  for (const auto& r : data::resourceRows()) {
    // The rows' text is copied into strings, so the result does not depend on the table.
    out.push_back(Resource{std::string(r.uri), std::string(r.name), std::string(r.description)});
  }
  return out;
}

std::vector<Resource> DirectResources() { return Resources(); }

std::vector<ResourceTemplate> ResourceTemplates() {
  std::vector<ResourceTemplate> out;
  for (const auto& r : data::templateRows()) {
    out.push_back(ResourceTemplate{std::string(r.uri), std::string(r.name), std::string(r.description)});
  }
  return out;
}

json::Value toJSON(const Operation& o) {
  json::Value v = json::Value::record();
  v.set("name", o.Name);
  if (o.Step != 0) v.set("step", o.Step);
  v.set("kind", o.Kind);
  if (!o.Method.empty()) v.set("method", o.Method);
  if (!o.Path.empty()) v.set("path", o.Path);
  if (!o.Service.empty()) v.set("service", o.Service);
  v.set("description", o.Description);
  return v;
}

json::Value toJSON(const Resource& r) {
  json::Value v = json::Value::record();
  v.set("uri", r.URI);
  v.set("name", r.Name);
  v.set("description", r.Description);
  return v;
}

json::Value toJSON(const ResourceTemplate& t) {
  json::Value v = json::Value::record();
  v.set("uriTemplate", t.URITemplate);
  v.set("name", t.Name);
  v.set("description", t.Description);
  return v;
}

json::Value toJSON(const std::vector<Operation>& ops) {
  if (ops.empty()) return json::Value();
  json::Value a = json::Value::array();
  for (const auto& o : ops) a.push(toJSON(o));
  return a;
}

// An empty list gives [] here, unlike the operation overload above.
json::Value toJSON(const std::vector<Resource>& rs) {
  json::Value a = json::Value::array();
  for (const auto& r : rs) a.push(toJSON(r));
  return a;
}

json::Value toJSON(const std::vector<ResourceTemplate>& ts) {
  json::Value a = json::Value::array();
  for (const auto& t : ts) a.push(toJSON(t));
  return a;
}

}  // namespace ks::surface
