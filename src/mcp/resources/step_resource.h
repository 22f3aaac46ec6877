// One builder step read as a resource: the step's gateway filled with its
// live configuration (every list and settings read, then one detail read per
// listed child), and an account of what is complete, failed or left out.
// The reads are best effort: a failed read is recorded and the rest go on.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/context.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/core/call_context.h"
#include "platform/client.h"

namespace ks::mcp {

// current_state by key: a large listing adds thousands of child entries, so
// they are gathered in a map and turned into one object at the end.
using StateMap = std::map<std::string, json::Value>;

struct StepState {
  StateMap currentState;
  std::vector<json::Value> readErrors;  // {operation, endpoint, error}
  std::vector<json::Value> omissions;   // {operation, reason, ...}
};

// Fails only for a step outside 1..7, a profile fault or an unfillable
// top-level path; every single read failure is part of the answer.
Result<json::Value> readWorkflowStepResource(const CallContext& call, const std::string& definitionID, int step);

Result<StepState> readStepCurrentState(const CallContext& call, const std::string& definitionID, int step);
// The detail reads of the listed children, added to state.currentState.
// The object form of a state map, keys in order.
json::Value stateObject(StateMap state);
void readStepChildState(const config::Context& ctx, const platform::Client& client, const std::string& definitionID,
                        int step, StepState& state);

json::Value stepCompleteness(int step, const StateMap& currentState, const std::vector<json::Value>& readErrors,
                             const std::vector<json::Value>& omissions);

json::Value surfaceDependencies(int step);
// The item objects of a list reply: a list's objects, or for an object the
// items under its container keys (nesting allowed).
std::vector<const json::Value*> stateItems(const json::Value& v);
// The first key whose value is a non-blank text, trimmed; "" when none.
std::string firstStringField(const json::Value& item, const std::vector<std::string>& keys);
std::vector<std::string> sourceEndpointsForStep(const std::string& definitionID, int step);
std::vector<std::string> pathVariables(const std::string& path);
// The first ten records, then {remaining_errors: n} when there are more.
json::Value compactStateErrors(const std::vector<json::Value>& records);

}  // namespace ks::mcp
