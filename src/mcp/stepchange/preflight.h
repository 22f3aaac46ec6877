// The read-only questions a dry run asks before its plan goes back to the
// agent: is the target workflow readable with this credential, and would a
// schema write be authorised. Every answer, failure or silence is recorded in
// the plan and lowers its status; none fails the tool call.
#pragma once

#include <chrono>
#include <string>

#include "config/profile.h"
#include "json/json.h"
#include "mcp/core/call_context.h"

namespace ks::mcp {

// How long each check may wait for the platform.
struct PreflightLimits {
  std::chrono::milliseconds Target{5000};
  std::chrono::milliseconds WriteAuthorization{5000};
};

// Records target_verification (and status/executable) in the plan; true only
// when the target answered HTTP 200. Paths without {definition_id} make no
// request.
bool verifyStepChangeTarget(const CallContext& call, json::Value& plan, const std::string& definitionID,
                            const std::string& pathTemplate, std::chrono::milliseconds limit);
// Records write_authorization, write_authorization_check and the status
// they imply; only the two schema-writing operations ask the platform.
void verifySchemaWriteAuthorization(const CallContext& call, json::Value& plan, const std::string& operation,
                                    const std::string& definitionID, std::chrono::milliseconds limit);
// The decision of an HTTP 200 authorization reply.
void applyAllowedSchemaWriteAuthorization(json::Value& plan, json::Value& check, const std::string& body);

// Stores the check and mirrors a non-empty reason to write_authorization_reason.
void setWriteAuthorizationCheck(json::Value& plan, const json::Value& check);
// The plan's status, executable false, and no execute_by.
void blockStepChangeExecution(json::Value& plan, const std::string& status);

bool schemaWriteAuthorizationMapped(const std::string& operation);
Result<std::string> schemaWriteAuthorizationPath(const std::string& definitionID);

}  // namespace ks::mcp
