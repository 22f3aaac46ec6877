#include "mcp/tools/workflow_tools.h"

#include <cmath>
#include <set>

#include "base/strings.h"
#include "json/texts.h"
#include "lifecycleinventory/inventory.h"
#include "mcp/tools/coverage.h"
#include "mcp/resources/resources.h"
#include "mcp/tools/args.h"
#include "mcp/protocol/errors.h"
#include "mcp/tools/tools.h"
#include "mcp/resources/resources_platform.h"
#include "mcp/resources/resources_uri.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

using json::texts;

// A member of steps: the number of a builder step, or its failure.
Result<int> stepMember(const json::Value& v) {
  auto d = v.isNumber() ? v.asDouble() : std::nullopt;
  if (!d || !std::isfinite(*d) || std::trunc(*d) != *d) return errorf("steps must contain integers");
  if (!surface::IsStep(*d)) return surface::StepOutOfRange();
  return static_cast<int>(*d);
}

}  // namespace

Result<platform::WorkflowResolution> resolveWorkflowRefForMCP(const CallContext& call, const std::string& ref) {
  auto profile = call.profile();
  if (!profile) return profile.error();
  auto r = platform::ResolveWorkflowRef(call.ctx(), ref, *profile);
  if (r) return r;
  const Error& e = r.error();
  if (const auto* refErr = e.as<platform::WorkflowRefError>()) {
    if (refErr->Kind == "ambiguous") return classified("AmbiguousWorkflowRef", refErr->message());
    if (refErr->Kind == "not_found") return classified("PlatformNotFound", refErr->message());
  }
  if (contains(e.message(), "missing required profile values")) return classified("ProfileMissing", e.message());
  return e;
}

Result<DefinitionRef> definitionIDForToolArgs(const CallContext& call, const json::Value& args) {
  const json::Value* ref = args.find("workflow_ref");
  if (ref && ref->isString() && !isBlank(ref->str())) {
    auto r = resolveWorkflowRefForMCP(call, ref->str());
    if (!r) return r.error();
    std::string id = r->DefinitionID;
    return DefinitionRef{std::move(id), std::move(r).value()};
  }
  const json::Value* id = args.find("definition_id");
  if (id && id->isString() && !isBlank(id->str())) return DefinitionRef{trim(id->str()), std::nullopt};
  return errorf("workflow_ref or definition_id is required");
}

json::Value workflowResolutionResponse(const platform::WorkflowResolution& r) {
  const std::string& id = r.DefinitionID;
  json::Value uris = json::Value::object();
  uris.set("summary", workflowResourceURI(id, "summary"));
  uris.set("config", workflowResourceURI(id, "config"));
  uris.set("steps", workflowResourceURI(id, "steps"));
  uris.set("runs_recent", workflowResourceURI(id, "runs/recent"));
  uris.set("deploy", workflowResourceURI(id, "deploy"));
  uris.set("versions", workflowResourceURI(id, "versions"));
  json::Value v = json::Value::object();
  v.set("input", r.Input);
  v.set("definition_id", id);
  v.set("resolved_by", r.ResolvedBy);
  v.set("verified", r.Verified);
  v.set("enterprise_id", r.OrgID);
  v.set("match", r.Match.toJSON());
  v.set("resource_uris", std::move(uris));
  return v;
}

void fillPathValuesFromResolution(std::map<std::string, std::string>& values, const platform::WorkflowResolution& r) {
  if (!isBlank(r.DefinitionID) && !values.count("definition_id")) values["definition_id"] = r.DefinitionID;
  if (!isBlank(r.OrgID) && !values.count("enterprise_id")) values["enterprise_id"] = r.OrgID;
}

void fillPathValuesFromResolution(json::Value& values, const platform::WorkflowResolution& r) {
  if (!isBlank(r.DefinitionID) && !values.has("definition_id")) values.set("definition_id", r.DefinitionID);
  if (!isBlank(r.OrgID) && !values.has("enterprise_id")) values.set("enterprise_id", r.OrgID);
}

Result<json::Value> orientWorkflow(const CallContext& call, const std::string& ref) {
  auto r = resolveWorkflowRefForMCP(call, ref);
  if (!r) return r.error();
  const std::string& id = r->DefinitionID;
  auto summary = readWorkflowResource(call, workflowResourceURI(id, "summary"));
  if (!summary) return summary.error();

  json::Value v = json::Value::object();
  v.set("definition_id", id);
  v.set("workflow_resolution", workflowResolutionResponse(*r));
  v.set("summary", std::move(summary).value());
  v.set("steps", readWorkflowStepsResource(id));
  v.set("docs", "kestrova://docs/ks-cli");
  v.set("docs_topic_catalog", "call kestrova.docs.list_topics");
  v.set("resource_template_api", "call resources/templates/list");
  v.set("next_commands", texts({"ks workflow export " + id + " > workflow-export.json",
                                "ks workflow export " + id + " --out <dir-or-json-file>",
                                "ks run test " + id + " --payload <file>", "ks workflow check-schemas " + id}));
  if (auto coverage = schemaContractCoverageFor(call, id)) v.set("schema_contract_coverage", std::move(*coverage));
  return v;
}

Result<std::vector<int>> explicitStepsArg(const json::Value& args) {
  std::set<int> steps;
  if (args.has("step_number")) {
    auto n = intArg(args, "step_number");
    if (!n) return n.error();
    if (!surface::IsStep(*n)) return surface::StepOutOfRange();
    steps.insert(static_cast<int>(*n));
  }
  const json::Value* list = args.find("steps");
  if (list && !list->isNull()) {
    if (!list->isArray()) return errorf("steps must be an array of integers");
    for (const auto& member : list->items()) {
      auto n = stepMember(member);
      if (!n) return n.error();
      steps.insert(*n);
    }
  }
  return std::vector<int>(steps.begin(), steps.end());
}

Result<json::Value> planChange(const CallContext& call, const json::Value& args) {
  auto intent = requiredString(args, "intent");
  if (!intent) return intent.error();
  auto steps = explicitStepsArg(args);
  if (!steps) return steps.error();
  if (steps->empty())
    return errorf("step_number or steps is required; this MCP server does not infer builder steps from intent text");

  // Without a workflow the plan names the template form of each URI.
  std::string id = "{id}";
  bool forWorkflow = !workflowRefArg(args).empty();
  std::optional<platform::WorkflowResolution> resolution;
  if (forWorkflow) {
    auto ref = definitionIDForToolArgs(call, args);
    if (!ref) return ref.error();
    id = ref->definitionID;
    resolution = std::move(ref->resolution);
  }

  json::Value stepList = json::Value::array(), resources = json::Value::array(), operations = json::Value::array();
  for (int step : *steps) {
    stepList.push(step);
    resources.push(workflowStepURI(id, step));
    for (const auto& op : surface::OperationsByStep(step)) operations.push(surface::toJSON(op));
  }
  json::Value v = json::Value::object();
  v.set("status", "explicit_step_plan");
  v.set("intent", *intent);
  v.set("steps", std::move(stepList));
  v.set("resources", std::move(resources));
  v.set("operations", std::move(operations));
  v.set("apply_tool", "kestrova.workflow.apply_step_change");
  v.set("review_commands",
        texts({"ks workflow diff <definition_id> --from <before>", "ks run test <definition_id> --payload <file>"}));
  if (forWorkflow) v.set("definition_id", id);
  if (resolution) v.set("workflow_resolution", workflowResolutionResponse(*resolution));
  return v;
}

Result<json::Value> lifecycleOperation(const std::string& name) {
  std::string n = trim(name);
  if (n.empty()) return errorf("name is required");
  auto op = surface::OperationByName(n);
  if (op.found) {
    json::Value v = json::Value::object();
    v.set("name", n);
    v.set("surface", "mcp");
    v.set("operation", surface::toJSON(op.operation));
    return v;
  }
  if (auto row = lifecycleinventory::LifecycleOperation(n)) return std::move(*row);
  return errorf("NotImplemented: lifecycle operation " + n +
                ". This name is not in the CLI/MCP lifecycle inventory; call kestrova://platform/lifecycle or "
                "kestrova.lifecycle.operation with a documented command name");
}

}  // namespace ks::mcp
