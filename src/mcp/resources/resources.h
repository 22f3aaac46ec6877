// The MCP resources: seven literal ones about the platform, the command
// line, the local server and the docs, and the per-workflow resources read
// from the platform.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/core/call_context.h"

namespace ks::mcp {

struct RulebookCorpus;

// resources/read: the URI's answer for the server's own store and rulebook.
Result<json::Value> readResource(const CallContext& call, const RulebookCorpus* corpus, const std::string& uri);

// The topic list of the docs table of contents, from the server's rulebook.
using DocsTopicsFn = std::function<Result<json::Value>()>;

// Answers one URI with the server's own store (no organisation of a call).
Result<json::Value> readResourceWith(const CallContext& call, const DocsTopicsFn& docsTopics, const std::string& uri);

Result<json::Value> readWorkflowResource(const CallContext& call, const std::string& uri);
// No request: the step gateways of one workflow with their URIs.
json::Value readWorkflowStepsResource(const std::string& definitionID);

}  // namespace ks::mcp
