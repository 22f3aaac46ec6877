/*
 * Defines the tool that looks up a lifecycle operation by name. A name that requiredString rejects
 * ends the call with its error, before lifecycleOperation runs; otherwise that function's result
 * is the answer.
 */
#include "mcp/core/args.h"
#include "mcp/tools/tool_def.h"
#include "mcp/tools/workflow_tools.h"

namespace ks::mcp {

const ToolDef& lifecycleOperationTool() {
  static const ToolDef t{
      .name = "kestrova.lifecycle.operation",
      .description = "Look up a CLI or MCP lifecycle operation by name.",
      .inputSchema = toolInputSchema({{"name", schemaOf("string")}}),
      .run = [](const ToolCall& c) -> Result<json::Value> {
        auto name = requiredString(c.args, "name");
        if (!name) return name.error();
        return lifecycleOperation(*name);
      },
  };
  return t;
}

}  // namespace ks::mcp
