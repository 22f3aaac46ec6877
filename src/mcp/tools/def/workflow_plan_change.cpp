/*
 * Defines the tool that plans a change for chosen builder steps. The schema takes a single
 * step_number or a list in steps, and a workflow by reference or by definition_id; planChange
 * receives the arguments untouched and settles how they combine.
 */
#include "mcp/tools/tool_def.h"
#include "mcp/tools/workflow_tools.h"

namespace ks::mcp {

const ToolDef& workflowPlanChangeTool() {
  static const ToolDef t{
      .name = "kestrova.workflow.plan_change",
      .description =
          "Return an operation plan for explicitly selected workflow-builder step numbers. This tool does "
          "not infer steps from free text.",
      .inputSchema = toolInputSchema({{"workflow_ref", schemaOf("string")},
                                      {"definition_id", schemaOf("string")},
                                      {"intent", schemaOf("string")},
                                      {"step_number", schemaOf("integer")},
                                      {"steps", schemaOf("array").set("items", schemaOf("integer"))}}),
      .run = [](const ToolCall& c) { return planChange(c.call, c.args); },
  };
  return t;
}

}  // namespace ks::mcp
