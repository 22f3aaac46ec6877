// The tools that orient an agent before it changes anything: orient,
// plan_change and lifecycle.operation (resolve is the workflow reference of
// resources/workflow_ref.h).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "mcp/core/call_context.h"

namespace ks::mcp {

Result<json::Value> orientWorkflow(const CallContext& call, const std::string& ref);
// The union of step_number and steps, sorted, each once.
Result<std::vector<int>> explicitStepsArg(const json::Value& args);
Result<json::Value> planChange(const CallContext& call, const json::Value& args);
Result<json::Value> lifecycleOperation(const std::string& name);

}  // namespace ks::mcp
