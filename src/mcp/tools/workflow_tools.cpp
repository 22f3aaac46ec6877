/*
 * Gives an agent its bearings on a workflow, a set of builder steps or a named lifecycle
 * operation, as JSON answers. Where a workflow is named, its reference is resolved to a definition
 * id first, and the URIs and commands are built from that id rather than from the caller's text.
 * Steps are checked and put in order before a plan is made from them. A failed check or lookup
 * ends the answer early, except for the schema coverage, which is simply left out.
 */
#include "mcp/tools/workflow_tools.h"

#include <cmath>
#include <set>

#include "base/strings.h"
#include "json/texts.h"
#include "lifecycleinventory/inventory.h"
#include "mcp/stepchange/coverage.h"
#include "mcp/resources/resources.h"
#include "mcp/core/args.h"
#include "mcp/core/errors.h"
#include "mcp/core/call_context.h"
#include "mcp/resources/resources_uri.h"
#include "mcp/resources/workflow_ref.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

using json::texts;

// A member of steps: the number of a builder step, or its failure.
Result<int> stepMember(const json::Value& v) {
  // A whole number written as a double passes, so 3.0 counts as 3, while 3.5 and the text "3" are
  // refused. Infinity needs the isfinite test, as it equals its own truncation.
  auto d = v.isNumber() ? v.asDouble() : std::nullopt;
  if (!d || !std::isfinite(*d) || std::trunc(*d) != *d) return errorf("steps must contain integers");
  // The range is checked before the cast below, so only an accepted step number is returned as an
  // int.
  if (!surface::IsStep(*d)) return surface::StepOutOfRange();
  return static_cast<int>(*d);
}

}  // namespace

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
  // Coverage is an extra: when it cannot be had, the key is missing and the rest of the answer
  // stands.
  if (auto coverage = schemaContractCoverageFor(call, id)) v.set("schema_contract_coverage", std::move(*coverage));
  return v;
}

Result<std::vector<int>> explicitStepsArg(const json::Value& args) {
  // The set both sorts and removes duplicates: step_number 3 with steps [5, 3, 1] gives 1, 3, 5,
  // provided each is a valid step. With neither argument the result is empty and not an error;
  // planChange is what refuses it.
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
  // The intent must be given but is only echoed in the plan; the steps alone decide its resources
  // and operations.
  auto intent = requiredString(args, "intent");
  if (!intent) return intent.error();
  auto steps = explicitStepsArg(args);
  if (!steps) return steps.error();
  if (steps->empty())
    return errorf("step_number or steps is required; this MCP server does not infer builder steps from intent text");

  // Without a workflow the plan names the template form of each URI.
  std::string id = "{id}";
  // Decided from the arguments, before id is replaced, and used again below so that the
  // placeholder {id} is never reported as a definition_id.
  bool forWorkflow = !workflowRefArg(args).empty();
  std::optional<platform::WorkflowResolution> resolution;
  if (forWorkflow) {
    auto ref = definitionIDForToolArgs(call, args);
    if (!ref) return ref.error();
    id = ref->definitionID;
    resolution = std::move(ref->resolution);
  }

  json::Value stepList = json::Value::array(), resources = json::Value::array(), operations = json::Value::array();
  // Steps come in ascending order, so stepList and resources match index by index. operations is
  // one flat list, to which a step may add several entries or none.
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
  // The surface is asked first, so a name it shares with the lifecycle inventory gets the
  // surface's answer. An inventory row is returned as it is, without the name, surface and
  // operation keys set here.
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
