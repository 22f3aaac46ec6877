// The builder surface: the fixed catalogue of typed REST operations through
// which a coding agent (by way of the MCP server) reads and changes one
// workflow's builder configuration, the literal MCP resources, the
// per-workflow resource templates and the step gateways.
//
// Everything here is constant data: no input or output, no settings, no
// state. Every call hands back values of the caller's own, which it may
// change freely without affecting later calls. All functions are safe to call
// from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace ks::surface {

// One builder operation.
struct Operation {
  std::string Name;         // name: dotted, unique ("step5.tool.create")
  int Step = 0;             // step: 1..7; 0 for the cross-step "kestrova." operations (left out when 0)
  std::string Kind;         // kind: "read" or "write"
  std::string Method;       // method: GET POST PUT PATCH DELETE, or SSE (left out when empty)
  std::string Path;         // path: template with {placeholders} (left out when empty)
  std::string Service;      // service: "auth" for auth-service operations, else empty (left out when empty)
  std::string Description;  // description: one sentence

  bool operator==(const Operation&) const = default;
};

// One literal MCP resource.
struct Resource {
  std::string URI;          // uri
  std::string Name;         // name
  std::string Description;  // description

  bool operator==(const Resource&) const = default;
};

// One per-workflow MCP resource template (each holds {definition_id}).
struct ResourceTemplate {
  std::string URITemplate;  // uriTemplate
  std::string Name;         // name
  std::string Description;  // description

  bool operator==(const ResourceTemplate&) const = default;
};

// ---- catalogue -------------------------------------------------------------

// The whole catalogue in catalogue order: the fifteen cross-step operations,
// then steps 1 to 7 (171 operations).
std::vector<Operation> Operations();

// The operation whose Name equals name byte for byte; found is false (and the
// operation empty) when there is none.
struct Lookup {
  Operation operation;
  bool found = false;
};
Lookup OperationByName(std::string_view name);

// The operations of one step in catalogue order; step 0 gives the fifteen
// cross-step operations. An empty result is the absent list: its JSON form
// (toJSON below) is null, not [].
std::vector<Operation> OperationsByStep(int step);

// The seven literal resources, in order.
std::vector<Resource> Resources();
// The literal resources the MCP server lists: the same seven, same order.
std::vector<Resource> DirectResources();
// The thirteen per-workflow resource templates, in order.
std::vector<ResourceTemplate> ResourceTemplates();

// The step's title ("Data Model and Inputs" ... "Views"); "" outside 1..7.
std::string stepTitle(int step);

// The builder's steps are numbered 1 to kStepCount.
inline constexpr int kStepCount = 7;
// Whether a number (an integer or a double) names a builder step.
template <class N>
constexpr bool IsStep(N n) {
  return n >= 1 && n <= kStepCount;
}
// The refusal of a number that names no step: "step must be between 1 and 7".
Error StepOutOfRange();

// ---- step gateway ------------------------------------------------------------

// The gateway object of one builder step (a map: keys print sorted):
// step_number, title, current_state, completeness, dependencies,
// available_mcp_operations, operation_hints, operational_cli_handoffs,
// source_operation_inventory, configuration_write_surface and, for step 7
// only, product_ux_contract. Steps outside 1..7 fail with
// "step must be between 1 and 7".
Result<json::Value> StepGateway(int step);

// The product UX contract object (a map).
json::Value ProductUXContract();

// ---- JSON forms ---------------------------------------------------------------

// Records with the keys in field order; step, method, path and service are
// left out when zero or empty.
json::Value toJSON(const Operation& op);
json::Value toJSON(const Resource& r);
json::Value toJSON(const ResourceTemplate& t);
// Arrays of the records above. An empty operation list is the absent list and
// prints as null; the resource lists are never empty.
json::Value toJSON(const std::vector<Operation>& ops);
json::Value toJSON(const std::vector<Resource>& rs);
json::Value toJSON(const std::vector<ResourceTemplate>& ts);

}  // namespace ks::surface
