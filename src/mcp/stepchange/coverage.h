// The workflow's schema-contract report as the MCP server uses it: whole in
// the check tool, condensed in the orientation, attached to plans and results
// of builder steps 1 to 3.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/core/call_context.h"
#include "platform/schema_contracts.h"

namespace ks::mcp {

struct SchemaCoverageReply {
  json::Value raw;  // the reply as received, passed on unchanged
  platform::SchemaContractReport report;
};

Result<SchemaCoverageReply> schemaCoverageReport(const CallContext& call, const std::string& definitionID);
Result<json::Value> checkWorkflowSchemaContracts(const CallContext& call, const std::string& ref);
// The orientation's block; nothing for an empty definition id. Never fails:
// an unreadable report is the block with status "unavailable".
std::optional<json::Value> schemaContractCoverageFor(const CallContext& call, const std::string& definitionID);
// Adds schema_contract_check / _warnings / _hint to target for operations of
// steps 1 to 3 ("pre_write" before a write, "post_write" after one).
void attachSchemaContractState(const CallContext& call, json::Value& target, const std::string& operation,
                               const std::string& definitionID, const std::string& phase);

}  // namespace ks::mcp
