// Workflow references in tools, and the tools that orient an agent before it
// changes anything: resolve, orient, plan_change and lifecycle.operation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/context.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/resources/resources_platform.h"
#include "platform/workflow_ref.h"

namespace ks::mcp {

// A tool call's definition id and, when a reference was resolved, the
// resolution.
struct DefinitionRef {
  std::string definitionID;
  std::optional<platform::WorkflowResolution> resolution;
};

// Several hits: AmbiguousWorkflowRef; none: PlatformNotFound; a profile
// without base URL or token: ProfileMissing; other failures unchanged.
Result<platform::WorkflowResolution> resolveWorkflowRefForMCP(const CallContext& call, const std::string& ref);
// workflow_ref (resolved) wins over definition_id (taken as given);
// "workflow_ref or definition_id is required" without either.
Result<DefinitionRef> definitionIDForToolArgs(const CallContext& call, const json::Value& args);
json::Value workflowResolutionResponse(const platform::WorkflowResolution& r);
// Sets definition_id and enterprise_id from the resolution where the map
// has no such key yet (an existing key is kept, even when empty).
void fillPathValuesFromResolution(std::map<std::string, std::string>& values, const platform::WorkflowResolution& r);
void fillPathValuesFromResolution(json::Value& values, const platform::WorkflowResolution& r);

Result<json::Value> orientWorkflow(const CallContext& call, const std::string& ref);
// The union of step_number and steps, sorted, each once.
Result<std::vector<int>> explicitStepsArg(const json::Value& args);
Result<json::Value> planChange(const CallContext& call, const json::Value& args);
Result<json::Value> lifecycleOperation(const std::string& name);

}  // namespace ks::mcp
