// Step gateways: what a coding agent needs to orient itself in one builder
// step before any live data is loaded, and the product UX contract of step 7.
#include <algorithm>
#include <array>
#include <string>

#include "json/texts.h"
#include "surface/catalogue_data.h"
#include "surface/internal.h"
#include "surface/surface.h"

namespace ks::surface {
namespace {

using json::texts;

// Keeps the order of the list, and an empty one gives [] rather than null.
json::Value numberList(const std::vector<int>& items) {
  json::Value a = json::Value::array();
  for (int n : items) a.push(n);
  return a;
}

}  // namespace

// A step's list is not simply all earlier ones: step 5 leaves out 2, and step 6 needs 1 and 5
// alone. Any other number gives an empty list.
std::vector<int> dependencies(int step) {
  switch (step) {
    case 2: return {1};
    case 3: return {1, 2};
    case 4: return {1, 2, 3};
    case 5: return {1, 3, 4};
    case 6: return {1, 5};
    case 7: return {1, 5, 6};
    default: return {};
  }
}

// Says that nothing has been loaded, so the status and the missing definition_id are the same for
// each step and the dependencies alone vary.
json::Value unloadedCompleteness(int step) {
  json::Value c = json::Value::object();
  c.set("status", "not_loaded");
  c.set("reason",
        "call kestrova.workflow.step with workflow_ref or read the workflow step resource with a concrete "
        "definition_id");
  c.set("dependencies", numberList(dependencies(step)));
  c.set("missing", json::Value::array({json::Value("definition_id")}));
  return c;
}

std::vector<std::string> commonOperationHints() {
  auto hints = data::commonHints();
  return {hints.begin(), hints.end()};
}

std::vector<std::string> operationHints(int step) {
  auto hints = data::stepHints(step);
  return {hints.begin(), hints.end()};
}

std::vector<std::string> cliHandoffs(int step) {
  // For step 7 the two view-serving commands stand between the test run and the deploy commands.
  std::vector<std::string> out{"ks run test"};
  if (step == 7) {
    out.push_back("ks view-serving smoke");
    out.push_back("ks view-serving test");
  }
  out.push_back("ks deploy draft");
  out.push_back("ks deploy status");
  return out;
}

Error StepOutOfRange() { return errorf("step must be between 1 and 7"); }

namespace {

json::Value buildGateway(int step) {
  std::vector<std::string> names;
  for (const auto& r : data::operationRows()) {
    if (r.step == step) names.emplace_back(r.name);
  }
  // Names come out of the table in catalogue order; the gateway lists them in byte order instead.
  std::sort(names.begin(), names.end());

  std::vector<std::string> hints = commonOperationHints();
  // The common hints come first, then the step's own. The returned list lives until the loop ends,
  // so its strings can be moved out.
  for (auto& h : operationHints(step)) hints.push_back(std::move(h));

  json::Value g = json::Value::object();
  g.set("step_number", step);
  g.set("title", stepTitle(step));
  g.set("current_state", json::Value::object());
  g.set("completeness", unloadedCompleteness(step));
  g.set("dependencies", numberList(dependencies(step)));
  g.set("available_mcp_operations", texts(names));
  g.set("operation_hints", texts(hints));
  g.set("operational_cli_handoffs", texts(cliHandoffs(step)));
  g.set("source_operation_inventory", "design-docs/ks-cli/MCP_BUILDER_STEP_OPERATIONS.md");
  g.set("configuration_write_surface", "mcp");
  // Runs while the static gateways are being built; the contract sits in a static of its own, so
  // the call does not re-enter that initialisation.
  if (step == 7) g.set("product_ux_contract", ProductUXContract());
  return g;
}

json::Value buildProductUXContract() {
  json::Value mapping = json::Value::array();
  for (const auto& m : data::uxSourceFirstMapping()) {
    json::Value e = json::Value::object();
    e.set("fact_type", m.factType);
    e.set("preferred_source", m.preferredSource);
    mapping.push(std::move(e));
  }
  json::Value c = json::Value::object();
  c.set("name", data::uxName());
  c.set("core_rule", data::uxCoreRule());
  c.set("why", data::uxWhy());
  c.set("allowed_user_inputs", texts(data::uxAllowedUserInputs()));
  c.set("source_first_mapping", std::move(mapping));
  c.set("view_expectations", texts(data::uxViewExpectations()));
  c.set("anti_patterns", texts(data::uxAntiPatterns()));
  return c;
}

}  // namespace

// Both are compiled-in data, built at the first ask; a copy shares the
// built tree, and a caller that changes its copy gets storage of its own.
Result<json::Value> StepGateway(int step) {
  // Must precede the indexing: step 0 would turn into a huge unsigned index.
  if (!IsStep(step)) return StepOutOfRange();
  // The first valid call builds all seven gateways, and concurrent first calls wait for that one
  // build. Step n sits at slot n - 1, so step 7 is in the last slot, 6.
  static const std::array<json::Value, kStepCount> gateways = [] {
    std::array<json::Value, kStepCount> all;
    for (int n = 1; n <= kStepCount; ++n) all[size_t(n - 1)] = buildGateway(n);
    return all;
  }();
  return gateways[size_t(step - 1)];
}

json::Value ProductUXContract() {
  static const json::Value contract = buildProductUXContract();
  return contract;
}

}  // namespace ks::surface
