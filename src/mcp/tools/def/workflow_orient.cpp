/*
 * Defines the tool that orients an agent to an existing workflow. A workflow_ref is required, and
 * its error is returned before any workflow is read; orientWorkflow then builds the summary and
 * step catalogue from it.
 */
#include "mcp/core/args.h"
#include "mcp/tools/tool_def.h"
#include "mcp/tools/workflow_tools.h"

namespace ks::mcp {

const ToolDef& workflowOrientTool() {
  static const ToolDef t{
      .name = "kestrova.workflow.orient",
      .description =
          "Orient to an existing workflow: returns its summary, branch/status, and the per-step operation "
          "catalog. Call after resolve to see what each builder step needs.",
      .inputSchema = toolInputSchema({{"workflow_ref", schemaOf("string")}}),
      .run = [](const ToolCall& c) -> Result<json::Value> {
        auto ref = requiredString(c.args, "workflow_ref");
        if (!ref) return ref.error();
        return orientWorkflow(c.call, *ref);
      },
  };
  return t;
}

}  // namespace ks::mcp
