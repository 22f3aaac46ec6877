// A workflow reference in a call's arguments, resolved through the call's
// client, and the answer that names the workflow's resources.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "json/json.h"
#include "mcp/core/call_context.h"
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
// The resolution as a tool answers it, with the URIs of the workflow's
// resources.
json::Value workflowResolutionResponse(const platform::WorkflowResolution& r);
// Sets definition_id and enterprise_id from the resolution where the map
// has no such key yet (an existing key is kept, even when empty).
void fillPathValuesFromResolution(std::map<std::string, std::string>& values, const platform::WorkflowResolution& r);
void fillPathValuesFromResolution(json::Value& values, const platform::WorkflowResolution& r);

}  // namespace ks::mcp
