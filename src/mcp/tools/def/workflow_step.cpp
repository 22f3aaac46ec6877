/*
 * Serves one builder step in three ways. Arguments with an operation go to the legacy change path,
 * a bare step number gets the generic gateway, and a step with a workflow reference gets that
 * workflow's own step resource. The order of the tests matters, since an operation takes
 * precedence over reading.
 */
#include <cstdint>

#include "mcp/stepchange/step_change.h"
#include "mcp/resources/step_resource.h"
#include "mcp/core/args.h"
#include "mcp/tools/tool_def.h"
#include "mcp/resources/workflow_ref.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

Result<json::Value> workflowStep(const ToolCall& c) {
  // The presence of the key decides, whatever its value, and it is tested before the step is
  // parsed, so the legacy handler does its own argument checks.
  if (c.args.has("operation")) return applyLegacyStepChange(c.call, c.args);
  auto step = stepArg(c.args);
  if (!step) return step.error();
  if (workflowRefArg(c.args).empty()) {
    if (!surface::IsStep(*step)) return surface::StepOutOfRange();
    return surface::StepGateway(int(*step));
  }
  auto def = definitionIDForToolArgs(c.call, c.args);
  if (!def) return def.error();
  // A number outside 32 bits becomes 0, below the first step, instead of being cut to a valid one:
  // 4294967297 would otherwise narrow to 1 and read step 1.
  int n = (*step < INT32_MIN || *step > INT32_MAX) ? 0 : int(*step);
  auto resource = readWorkflowStepResource(c.call, def->definitionID, n);
  if (!resource) return resource.error();
  // The resolution is added only when there was one and the resource is an object that can hold
  // the member.
  if (def->resolution && resource->isObject())
    resource->set("workflow_resolution", workflowResolutionResponse(*def->resolution));
  return resource;
}

}  // namespace

const ToolDef& workflowStepTool() {
  static const ToolDef t{
      .name = "kestrova.workflow.step",
      .description =
          "Return one of the seven workflow-builder step gateways. If operation and payload are supplied, "
          "routes legacy step-shaped calls to apply_step_change.",
      .inputSchema = toolInputSchema({{"workflow_ref", schemaOf("string")},
                                      {"definition_id", schemaOf("string")},
                                      {"step_number", schemaOf("integer")},
                                      {"step", schemaOf("string")},
                                      {"operation", schemaOf("string")},
                                      {"path_values", schemaOf("object")},
                                      {"payload", schemaOf("object")},
                                      {"dry_run", schemaOf("boolean")}}),
      .run = workflowStep,
  };
  return t;
}

}  // namespace ks::mcp
