// The reads of one workflow's own records that the commands and the MCP
// server share. Every path is filled by FillPath, so the definition id is
// one escaped segment and "." or ".." is refused before anything is sent.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "config/context.h"
#include "platform/client.h"

namespace ks::platform {

inline constexpr const char* kWorkflowPath = "/api/workflows/{definition_id}";
inline constexpr const char* kWorkflowConfigPath = "/api/workflows/{definition_id}/config";
inline constexpr const char* kWorkflowVersionHistoryPath = "/api/workflows/{definition_id}/version-history";
inline constexpr const char* kDefinitionRunsPath = "/api/definitions/{definition_id}/runs";
inline constexpr const char* kSchemaContractsPath = "/api/workflows/{definition_id}/schema-contracts";
inline constexpr const char* kSchemaWriteAuthorizationPath = "/api/workflows/{definition_id}/schemas/authorization";

// One of the templates above, filled for the workflow.
Result<std::string> WorkflowPath(const char* tmpl, const std::string& definitionID);

// One GET of a workflow record: the path it asked for (empty when the path
// could not be filled, Err then saying why) and the reply as Client::Do
// gives it, beside its error.
struct WorkflowRead {
  std::string Path;
  Response Reply;
  Error Err;
};
WorkflowRead GetWorkflowRecord(const config::Context& ctx, const Client& client, const char* tmpl,
                               const std::string& definitionID);

// The status of GET /api/workflows/{definition_id} (redirects not followed),
// as Client::GetStatus gives it; 0 and the fill error for a refused id.
std::pair<int, Error> GetWorkflowStatus(const config::Context& ctx, const Client& client,
                                        const std::string& definitionID);

}  // namespace ks::platform
