/*
 * Turns the entries of tools.def into one table, from which both the listing and the dispatch are
 * made. A call first gets its context, so a bad organization argument is reported before the tool
 * name is even looked up; then the matching declaration's run gets that context, the corpus and
 * the arguments. The table and the listing are static locals, built on first use and shared by
 * later calls.
 */
#include "mcp/tools/tools.h"

#include <vector>

#include "base/strings.h"
#include "mcp/core/errors.h"
#include "mcp/core/args.h"
#include "mcp/tools/tool_def.h"

namespace ks::mcp {

// tools.def is expanded twice: here an entry foo declares fooTool(), and in toolTable it yields
// the address of what fooTool() returns. That object must outlive the table, which keeps only the
// pointer.
#define KS_TOOL(name) const ToolDef& name##Tool();
#include "mcp/tools/tools.def"
#undef KS_TOOL

using json::Value;

Value schemaOf(std::string type) { return Value::object().set("type", std::move(type)); }

Value textList(std::initializer_list<const char*> words) {
  Value list = Value::array();
  for (const char* w : words) list.push(w);
  return list;
}

Value toolInputSchema(std::initializer_list<std::pair<const char*, Value>> props, bool closed) {
  Value properties = Value::object();
  for (const auto& [k, v] : props) properties.set(k, v);
  properties.set("organization",
                 schemaOf("string").set("description",
                                        "Organization id to act in. Optional; defaults to the token's own default "
                                        "organization. Must be one this token covers — see kestrova.start_here for "
                                        "the list."));
  Value schema = Value::object().set("type", "object").set("properties", std::move(properties));
  if (closed) schema.set("additionalProperties", false);
  return schema;
}

Error corpusRequired(const RulebookCorpus* corpus) {
  if (corpus) return {};
  return classified("RulebookLoadError", "verified rulebook snapshot is unavailable");
}

const std::vector<const ToolDef*>& toolTable() {
  static const std::vector<const ToolDef*> table{
#define KS_TOOL(name) &name##Tool(),
#include "mcp/tools/tools.def"
#undef KS_TOOL
  };
  return table;
}

const Value& tools() {
  static const Value list = [] {
    Value l = Value::array();
    for (const ToolDef* t : toolTable())
      l.push(
          Value::object().set("name", t->name).set("description", t->description).set("inputSchema", t->inputSchema));
    return l;
  }();
  return list;
}

Result<CallContext> contextForCall(const config::Store& store, const Value& args) {
  const Value* org = args.find("organization");
  // Absent and null mean the same: the server's Store is used as it stands. No profile is loaded
  // on this path, so a profile that cannot be loaded does not stop the call here.
  if (!org || org->isNull()) return CallContext(store);
  if (!org->isString())
    return errorf(
        format("organization must be a string, got %s; omit it to use the token's default", {json::typeName(*org)}));
  if (isBlank(org->str())) return CallContext(store);
  // The name is trimmed, so " org_a " selects org_a.
  CallContext call(store.WithOrg(trim(org->str())));
  // The check is the call's own profile load, which the tool then reuses.
  if (auto loaded = call.loaded(); !loaded) return loaded.error();
  return call;
}

Result<Value> callTool(const config::Store& server, const RulebookCorpus* corpus, const std::string& name,
                       const Value& args) {
  auto call = contextForCall(server, args);
  if (!call) return call.error();
  // The name must match exactly, case included, and the first match in table order runs.
  for (const ToolDef* t : toolTable())
    if (t->name == name) return t->run(ToolCall{*call, corpus, args});
  return errorf(format("unknown tool: %s", {name}));
}

Value organizationGuidance(const config::Profile& p) {
  Value v = Value::object().set("default", p.OrgID);
  if (p.EffectiveOrgScope() == "active_memberships") {
    return v.set("scope", "active_memberships")
        .set("reaches", "every organization you are an active member of, re-resolved on each request")
        .set("how_to_target",
             "Pass `organization` on any tool call. The set is resolved server-side, so it is not listed here.");
  }
  std::vector<std::string> reach = p.ReachableOrgIDs();
  Value list = Value::array();
  for (const auto& id : reach) list.push(id);
  // list is moved from here, so the count below is taken from reach.
  v.set("scope", "list").set("reaches", std::move(list));
  if (reach.size() < 2)
    return v.set("how_to_target", "This token covers a single organization; `organization` may be omitted.");
  return v.set("how_to_target",
               "Pass `organization` on any tool call to act in one of these. Omitting it uses the default. The same "
               "workflow name may exist in several of them under different ids, so resolve per organization rather "
               "than assuming one.");
}

}  // namespace ks::mcp
