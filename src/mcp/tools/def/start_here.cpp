/*
 * Defines the orientation tool meant as an agent's first call. The handler adds no checks of its
 * own: startHere receives the call context and raw arguments and produces the whole answer.
 */
#include "mcp/tools/start_here.h"
#include "mcp/tools/tool_def.h"

namespace ks::mcp {

const ToolDef& startHereTool() {
  static const ToolDef t{
      .name = "kestrova.start_here",
      .description =
          "First call for a brand-new Kestrova agent. Returns compact orientation, current profile/backend "
          "status, recommended next calls, and docs topics without dumping long docs.",
      .inputSchema = toolInputSchema({{"workflow_ref", schemaOf("string")}}),
      .run = [](const ToolCall& c) { return startHere(c.call, c.args); },
  };
  return t;
}

}  // namespace ks::mcp
