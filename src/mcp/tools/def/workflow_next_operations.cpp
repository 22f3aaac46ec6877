#include <array>
#include <string>

#include "mcp/core/args.h"
#include "mcp/tools/tool_def.h"
#include "mcp/resources/workflow_ref.h"
#include "surface/surface.h"

// The leak checker of the sanitizer builds looks for pointers only at
// word-aligned places; a JSON value keeps its block's at a four-byte one.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KS_LEAK_CHECKER)
#define KS_LEAK_CHECKER 1
#endif
#ifdef KS_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace ks::mcp {
namespace {

// A step's operations as JSON: compiled-in catalogue data, built once,
// shared by every answer (a caller's change to its copy stays its own), and
// never freed.
const json::Value& stepOperations(int step) {
  static const auto& all = *[] {
#ifdef KS_LEAK_CHECKER
    // Kept to the end on purpose, and out of the checker's sight.
    __lsan::ScopedDisabler keptToTheEnd;
#endif
    auto* ops = new std::array<json::Value, surface::kStepCount>;
    for (int n = 1; n <= surface::kStepCount; ++n)
      (*ops)[size_t(n - 1)] = surface::toJSON(surface::OperationsByStep(n));
    return ops;
  }();
  return all[size_t(step - 1)];
}

Result<json::Value> nextOperations(const ToolCall& c) {
  auto step = intArg(c.args, "step_number");
  if (!step) return step.error();
  if (!surface::IsStep(*step)) return surface::StepOutOfRange();
  auto gateway = surface::StepGateway(int(*step));
  if (!gateway) return gateway.error();
  const json::Value* hints = gateway->find("operation_hints");
  json::Value answer = json::Value::object()
                           .set("operations", stepOperations(int(*step)))
                           .set("hints", hints ? *hints : json::Value())
                           .set("cli_handoffs", textList({"ks run test", "ks deploy draft"}));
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
