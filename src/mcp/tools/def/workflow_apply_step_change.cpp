/*
 * Defines the tool that plans or executes a builder-step operation. The handler forwards the raw
 * arguments, and the schema only types dry_run without giving it a default, so treating an absent
 * dry_run as true is up to applyStepChange.
 */
#include "mcp/stepchange/step_change.h"
#include "mcp/tools/tool_def.h"

namespace ks::mcp {

const ToolDef& workflowApplyStepChangeTool() {
  static const ToolDef t{
      .name = "kestrova.workflow.apply_step_change",
      .description = "Plan or execute a typed MCP builder-step configuration operation. Defaults to dry_run=true.",
      .inputSchema = toolInputSchema({{"operation", schemaOf("string")},
                                      {"workflow_ref", schemaOf("string")},
                                      {"path_values", schemaOf("object")},
                                      {"payload", schemaOf("object")},
                                      {"dry_run", schemaOf("boolean")}}),
      .run = [](const ToolCall& c) { return applyStepChange(c.call, c.args); },
  };
  return t;
}

}  // namespace ks::mcp
