/*
 * Defines the tool that returns the overlay recipe and readiness. The handler supplies default
 * SpogTimeouts and passes loadSPOGRecipe as a function, so singlePaneOfGlass decides when the
 * recipe is loaded.
 */
#include "mcp/tools/spog.h"
#include "mcp/tools/tool_def.h"

namespace ks::mcp {

const ToolDef& singlePaneOfGlassTool() {
  static const ToolDef t{
      .name = "kestrova.single_pane_of_glass",
      .description =
          "When building or integrating a customer app against Kestrova workflows, call "
          "kestrova.single_pane_of_glass FIRST to get the overlay recipe and live readiness.",
      .inputSchema = toolInputSchema({{"workflow_ref", schemaOf("string")}}, true),
      .run = [](const ToolCall& c) { return singlePaneOfGlass(c.call, c.args, SpogTimeouts{}, loadSPOGRecipe); },
  };
  return t;
}

}  // namespace ks::mcp
