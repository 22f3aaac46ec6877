/*
 * Defines the tool that turns a workflow reference into a definition_id. A missing reference or a
 * failed resolution is returned as an error; a successful one is formatted by
 * workflowResolutionResponse, which other workflow tools also use.
 */
#include "mcp/core/args.h"
#include "mcp/tools/tool_def.h"
#include "mcp/resources/workflow_ref.h"

namespace ks::mcp {

const ToolDef& workflowResolveTool() {
  static const ToolDef t{
      .name = "kestrova.workflow.resolve",
      .description =
          "Resolve a workflow UUID, exact name, or exact slug to a concrete definition_id inside the "
          "current org.",
      .inputSchema = toolInputSchema({{"workflow_ref", schemaOf("string")}}),
      .run = [](const ToolCall& c) -> Result<json::Value> {
        auto ref = requiredString(c.args, "workflow_ref");
        if (!ref) return ref.error();
        auto r = resolveWorkflowRefForMCP(c.call, *ref);
        if (!r) return r.error();
        return workflowResolutionResponse(*r);
      },
  };
  return t;
}

}  // namespace ks::mcp
