/*
 * Defines the tool that checks a workflow's schema coverage. It needs a workflow_ref and stops
 * with requiredString's error without one; the reference then goes to checkWorkflowSchemaContracts
 * as given, with no resolving here. The description carries the advice on when to run the check,
 * since that text is what an agent sees.
 */
#include "mcp/core/args.h"
#include "mcp/stepchange/coverage.h"
#include "mcp/tools/tool_def.h"

namespace ks::mcp {

const ToolDef& workflowCheckSchemasTool() {
  static const ToolDef t{
      .name = "kestrova.workflow.check_schemas",
      .description =
          "Check a workflow's schema coverage: reports rules that read a schema nothing produces (they skip silently "
          "while the run still completes), LLM rules that overwrite what data file extraction already produced, and "
          "rules whose code generation failed and that silently run as LLMs. Run it before deploying and after any "
          "change to schemas, file classifications or rule input/output bindings.",
      .inputSchema = toolInputSchema({{"workflow_ref", schemaOf("string")}}),
      .run = [](const ToolCall& c) -> Result<json::Value> {
        auto ref = requiredString(c.args, "workflow_ref");
        if (!ref) return ref.error();
        return checkWorkflowSchemaContracts(c.call, *ref);
      },
  };
  return t;
}

}  // namespace ks::mcp
