#include "mcp/tools/tools.h"

#include <initializer_list>
#include <utility>

#include "base/strings.h"
#include "mcp/tools/args.h"
#include "mcp/tools/coverage.h"
#include "mcp/docs/docs_topics.h"
#include "mcp/protocol/errors.h"
#include "mcp/tools/openapi.h"
#include "mcp/tools/spog.h"
#include "mcp/tools/start_here.h"
#include "mcp/stepchange/step_change.h"
#include "mcp/stepchange/step_resource.h"
#include "mcp/tools/workflow_tools.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

using json::Value;

Value prop(std::string type) { return Value::object().set("type", std::move(type)); }

Value enumOf(std::initializer_list<const char*> words) {
  Value list = Value::array();
  for (const char* w : words) list.push(w);
  return list;
}

Value tool(std::string name, std::string description, std::initializer_list<std::pair<const char*, Value>> props,
           bool closed = false) {
  Value properties = Value::object();
  for (const auto& [k, v] : props) properties.set(k, v);
  properties.set("organization",
                 prop("string").set("description",
                                    "Organization id to act in. Optional; defaults to the token's own default "
                                    "organization. Must be one this token covers — see kestrova.start_here for the "
                                    "list."));
  Value schema = Value::object().set("type", "object").set("properties", std::move(properties));
  if (closed) schema.set("additionalProperties", false);
  return Value::object()
      .set("name", std::move(name))
      .set("description", std::move(description))
      .set("inputSchema", std::move(schema));
}

Value readTopicScope() {
  Value tags = enumOf({"action", "agent", "binding", "classification", "data-trail", "decision", "determinism",
                       "extraction", "intent", "platform", "policy", "rules", "schema", "silent-failure", "testing",
                       "views", "workflow"});
  Value props = Value::object()
                    .set("rule_id", prop("string").set("minLength", 1))
                    .set("step", prop("integer").set("minimum", 1).set("maximum", 7))
                    .set("tag", prop("string").set("enum", tags))
                    .set("status", prop("string").set("enum", enumOf({"ready", "design-only"})));
  return prop("object")
      .set("minProperties", 1)
      .set("maxProperties", 1)
      .set("additionalProperties", false)
      .set("properties", std::move(props));
}

const char* kSchemaCoverage =
    "Check a workflow's schema coverage: reports rules that read a schema nothing produces (they skip silently "
    "while the run still completes), LLM rules that overwrite what data file extraction already produced, and rules "
    "whose code generation failed and that silently run as LLMs. Run it before deploying and after any change to "
    "schemas, file classifications or rule input/output bindings.";

// ---- the dispatcher's own answers --------------------------------------------

Error corpusRequired(const rulebookCorpus* corpus) {
  if (corpus) return {};
  return classified("RulebookLoadError", "verified rulebook snapshot is unavailable");
}

Result<Value> workflowResolve(const config::Store& store, const Value& args) {
  auto ref = requiredString(args, "workflow_ref");
  if (!ref) return ref.error();
  auto r = resolveWorkflowRefForMCP(toolContext(store), *ref, store);
  if (!r) return r.error();
  return workflowResolutionResponse(*r);
}

Result<Value> withRequiredRef(const Value& args, Result<Value> (*f)(const config::Store&, const std::string&),
                              const config::Store& store) {
  auto ref = requiredString(args, "workflow_ref");
  if (!ref) return ref.error();
  return f(store, *ref);
}

Result<Value> workflowStep(const config::Store& store, const Value& args) {
  if (args.has("operation")) return applyLegacyStepChange(store, args);
  auto step = stepArg(args);
  if (!step) return step.error();
  if (workflowRefArg(args).empty()) {
    if (*step < 1 || *step > 7) return errorf("step must be between 1 and 7");
    return surface::StepGateway(int(*step));
  }
  auto def = definitionIDForToolArgs(store, args);
  if (!def) return def.error();
  int n = (*step < INT32_MIN || *step > INT32_MAX) ? 0 : int(*step);
  auto resource = readWorkflowStepResource(store, def->definitionID, n);
  if (!resource) return resource.error();
  if (def->resolution && resource->isObject())
    resource->set("workflow_resolution", workflowResolutionResponse(*def->resolution));
  return resource;
}

Result<Value> nextOperations(const config::Store& store, const Value& args) {
  auto step = intArg(args, "step_number");
  if (!step) return step.error();
  if (*step < 1 || *step > 7) return errorf("step must be between 1 and 7");
  auto gateway = surface::StepGateway(int(*step));
  if (!gateway) return gateway.error();
  const Value* hints = gateway->find("operation_hints");
  Value answer = Value::object()
                     .set("operations", surface::toJSON(surface::OperationsByStep(int(*step))))
                     .set("hints", hints ? *hints : Value())
                     .set("cli_handoffs", enumOf({"ks run test", "ks deploy draft"}));
  if (!workflowRefArg(args).empty()) {
    auto def = definitionIDForToolArgs(store, args);
    if (!def) return def.error();
    answer.set("definition_id", def->definitionID);
    if (def->resolution) answer.set("workflow_resolution", workflowResolutionResponse(*def->resolution));
  }
  return answer;
}

Result<Value> docsLookup(const config::Store& store, const rulebookCorpus* corpus, const Value& args) {
  if (Error e = corpusRequired(corpus)) return e;
  if (const Value* t = args.find("topic_id"); t && t->isString() && !isBlank(t->str()))
    return docsReadTopicWithRulebook(corpus, args, store.env());
  const Value* q = args.find("query");
  std::string query = q && q->isString() ? trim(q->str()) : "";
  if (query.empty()) return docsListTopicsWithRulebook(corpus);
  for (const docsTopic& topic : docsTopics()) {
    if (topic.ID != query) continue;
    Value read = Value::object().set("topic_id", topic.ID);
    if (const Value* d = args.find("detail")) read.set("detail", *d);
    return docsReadTopicWithRulebook(corpus, read, store.env());
  }
  Value list = docsListTopicsWithRulebook(corpus);
  const Value* topics = list.find("topics");
  return Value::object()
      .set("status", "structured_topic_required")
      .set("query", query)
      .set("next", "Call kestrova.docs.list_topics, choose a topic_id, then call kestrova.docs.read_topic.")
      .set("topics", topics ? *topics : Value());
}

Result<Value> docsListTopics(const rulebookCorpus* corpus) {
  if (Error e = corpusRequired(corpus)) return e;
  return docsListTopicsWithRulebook(corpus);
}

Result<Value> docsReadTopic(const config::Store& store, const rulebookCorpus* corpus, const Value& args) {
  if (Error e = corpusRequired(corpus)) return e;
  return docsReadTopicWithRulebook(corpus, args, store.env());
}

Result<Value> lifecycleOperationTool(const Value& args) {
  auto name = requiredString(args, "name");
  if (!name) return name.error();
  return lifecycleOperation(*name);
}

const spogLimits kSPOGLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                             std::chrono::milliseconds(2500)};

}  // namespace

Value tools() {
  Value s = prop("string");
  Value i = prop("integer");
  Value o = prop("object");
  Value b = prop("boolean");
  Value list = Value::array();
  list.push(tool("kestrova.start_here",
                 "First call for a brand-new Kestrova agent. Returns compact orientation, current profile/backend "
                 "status, recommended next calls, and docs topics without dumping long docs.",
                 {{"workflow_ref", s}}));
  list.push(tool("kestrova.single_pane_of_glass",
                 "When building or integrating a customer app against Kestrova workflows, call "
                 "kestrova.single_pane_of_glass FIRST to get the overlay recipe and live readiness.",
                 {{"workflow_ref", s}}, true));
  list.push(tool("kestrova.workflow.resolve",
                 "Resolve a workflow UUID, exact name, or exact slug to a concrete definition_id inside the current "
                 "org.",
                 {{"workflow_ref", s}}));
  list.push(tool("kestrova.workflow.orient",
                 "Orient to an existing workflow: returns its summary, branch/status, and the per-step operation "
                 "catalog. Call after resolve to see what each builder step needs.",
                 {{"workflow_ref", s}}));
  list.push(tool("kestrova.workflow.check_schemas", kSchemaCoverage, {{"workflow_ref", s}}));
  list.push(tool("kestrova.workflow.step",
                 "Return one of the seven workflow-builder step gateways. If operation and payload are supplied, "
                 "routes legacy step-shaped calls to apply_step_change.",
                 {{"workflow_ref", s},
                  {"definition_id", s},
                  {"step_number", i},
                  {"step", s},
                  {"operation", s},
                  {"path_values", o},
                  {"payload", o},
                  {"dry_run", b}}));
  list.push(tool("kestrova.workflow.plan_change",
                 "Return an operation plan for explicitly selected workflow-builder step numbers. This tool does not "
                 "infer steps from free text.",
                 {{"workflow_ref", s},
                  {"definition_id", s},
                  {"intent", s},
                  {"step_number", i},
                  {"steps", prop("array").set("items", i)}}));
  list.push(tool("kestrova.workflow.next_operations",
                 "Discover the builder-step operations (operation names, payload hints, and CLI handoffs) for a step "
                 "or goal. Call this BEFORE apply_step_change to learn the exact operation name and required payload.",
                 {{"workflow_ref", s}, {"step_number", i}, {"goal", s}}));
  list.push(tool("kestrova.workflow.apply_step_change",
                 "Plan or execute a typed MCP builder-step configuration operation. Defaults to dry_run=true.",
                 {{"operation", s}, {"workflow_ref", s}, {"path_values", o}, {"payload", o}, {"dry_run", b}}));
  list.push(tool("kestrova.docs.lookup",
                 "Compatibility docs gateway. Prefer kestrova.docs.list_topics and kestrova.docs.read_topic for "
                 "structured documentation queries.",
                 {{"query", s}, {"topic_id", s}, {"detail", s}}));
  list.push(tool("kestrova.docs.list_topics",
                 "List stable Kestrova documentation topic IDs available through the MCP server.", {}));
  list.push(tool("kestrova.docs.read_topic",
                 "Read one structured Kestrova topic in docs mode (default) or query its curated rulebook entries "
                 "with a closed typed scope.",
                 {{"topic_id", s},
                  {"detail", prop("string").set("enum", enumOf({"summary", "full"}))},
                  {"mode", prop("string").set("enum", enumOf({"docs", "rulebook"})).set("default", "docs")},
                  {"scope", readTopicScope()}}));
  list.push(tool("kestrova.lifecycle.operation", "Look up a CLI or MCP lifecycle operation by name.", {{"name", s}}));
  list.push(tool("kestrova.openapi.lookup",
                 "Look up generated OpenAPI metadata by method/path or operation_id, for workflow (default), trace, "
                 "or feedback service.",
                 {{"method", s},
                  {"path", s},
                  {"operation_id", s},
                  {"service", prop("string")
                                  .set("enum", enumOf({"workflow", "trace", "feedback"}))
                                  .set("description", "Which spec to search. Defaults to workflow.")}}));
  return list;
}

config::Context toolContext(const config::Store& store) {
  config::Context ctx;
  ctx.env = &store.env();
  return config::WithStore(ctx, store);
}

Result<config::Store> storeForCall(const config::Store& store, const Value& args) {
  const Value* org = args.find("organization");
  if (!org || org->isNull()) return store;
  if (!org->isString())
    return errorf(format("organization must be a string, got %s; omit it to use the token's default",
                         {json::typeName(*org)}));
  if (isBlank(org->str())) return store;
  config::Store call = store.WithOrg(trim(org->str()));
  if (auto loaded = call.Load(); !loaded) return loaded.error();
  return call;
}

Result<Value> callToolWithRulebook(const config::Store& server, const rulebookCorpus* corpus, const std::string& name,
                                   const Value& args) {
  auto call = storeForCall(server, args);
  if (!call) return call.error();
  const config::Store& store = *call;

  if (name == "kestrova.start_here") return startHere(store, args);
  if (name == "kestrova.single_pane_of_glass") return singlePaneOfGlass(store, args, kSPOGLimits, loadSPOGRecipe);
  if (name == "kestrova.workflow.resolve") return workflowResolve(store, args);
  if (name == "kestrova.workflow.orient") return withRequiredRef(args, orientWorkflow, store);
  if (name == "kestrova.workflow.check_schemas") return withRequiredRef(args, checkWorkflowSchemaContracts, store);
  if (name == "kestrova.workflow.step") return workflowStep(store, args);
  if (name == "kestrova.workflow.plan_change") return planChange(store, args);
  if (name == "kestrova.workflow.next_operations") return nextOperations(store, args);
  if (name == "kestrova.workflow.apply_step_change") return applyStepChange(store, args);
  if (name == "kestrova.docs.lookup") return docsLookup(store, corpus, args);
  if (name == "kestrova.docs.list_topics") return docsListTopics(corpus);
  if (name == "kestrova.docs.read_topic") return docsReadTopic(store, corpus, args);
  if (name == "kestrova.lifecycle.operation") return lifecycleOperationTool(args);
  if (name == "kestrova.openapi.lookup") return openAPILookup(store.env(), args);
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
  v.set("scope", "list").set("reaches", std::move(list));
  if (reach.size() < 2)
    return v.set("how_to_target", "This token covers a single organization; `organization` may be omitted.");
  return v.set("how_to_target",
               "Pass `organization` on any tool call to act in one of these. Omitting it uses the default. The same "
               "workflow name may exist in several of them under different ids, so resolve per organization rather "
               "than assuming one.");
}

}  // namespace ks::mcp
