/*
 * Answers which operations a builder step offers, joining the compiled-in operation catalogue with
 * the hints of the step's gateway. The step number is validated first, because the catalogue
 * lookup indexes an array with it unchecked. A workflow reference is optional and adds the
 * resolved definition to the answer without changing the operations listed.
 */
#include <array>
#include <string>

#include "mcp/core/args.h"
#include "mcp/tools/tool_def.h"
#include "mcp/resources/workflow_ref.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

// A step's operations as JSON: compiled-in catalogue data, built once,
// shared by every answer (a caller's change to its copy stays its own), and
// never freed.
const json::Value& stepOperations(int step) {
  static const auto& all = *new std::array<json::Value, surface::kStepCount>([] {
    std::array<json::Value, surface::kStepCount> ops;
    for (int n = 1; n <= surface::kStepCount; ++n) ops[size_t(n - 1)] = surface::toJSON(surface::OperationsByStep(n));
    return ops;
  }());
  // Steps count from 1, so step 3 is all[2]. Callers must have passed surface::IsStep first; 0
  // would wrap to a huge index.
  return all[size_t(step - 1)];
}

Result<json::Value> nextOperations(const ToolCall& c) {
  auto step = intArg(c.args, "step_number");
  if (!step) return step.error();
  // Must come before the casts to int below and before stepOperations, which relies on the range.
  if (!surface::IsStep(*step)) return surface::StepOutOfRange();
  auto gateway = surface::StepGateway(int(*step));
  if (!gateway) return gateway.error();
  // A gateway without hints yields a null "hints" member, so the key is present in every
  // successful answer.
  const json::Value* hints = gateway->find("operation_hints");
  json::Value answer = json::Value::object()
                           .set("operations", stepOperations(int(*step)))
                           .set("hints", hints ? *hints : json::Value())
                           .set("cli_handoffs", textList({"ks run test", "ks deploy draft"}));
  // Without a reference the step answer stands alone; with one, a failed resolution fails the
  // whole call.
  if (!workflowRefArg(c.args).empty()) {
    auto def = definitionIDForToolArgs(c.call, c.args);
    if (!def) return def.error();
    answer.set("definition_id", def->definitionID);
    if (def->resolution) answer.set("workflow_resolution", workflowResolutionResponse(*def->resolution));
  }
  return answer;
}

}  // namespace

const ToolDef& workflowNextOperationsTool() {
  static const ToolDef t{
      .name = "kestrova.workflow.next_operations",
      .description =
          "Discover the builder-step operations (operation names, payload hints, and CLI handoffs) for a "
          "step or goal. Call this BEFORE apply_step_change to learn the exact operation name and required "
          "payload.",
      .inputSchema = toolInputSchema(
          {{"workflow_ref", schemaOf("string")}, {"step_number", schemaOf("integer")}, {"goal", schemaOf("string")}}),
      .run = nextOperations,
  };
  return t;
}

}  // namespace ks::mcp
