// The tool table (tools.def) that tools/list returns and tools/call
// dispatches on.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/context.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/core/call_context.h"

namespace ks::mcp {

struct RulebookCorpus;
struct ToolDef;

// Every tool's declaration, in the order of tools.def.
const std::vector<const ToolDef*>& toolTable();
// The tool records (name, description, inputSchema) of the table, in its
// order; built once, as the declarations never change.
const json::Value& tools();

// What tools/call runs: the tool of that exact name, under the context of
// the call (contextForCall). corpus may be null: the docs tools then fail
// with RulebookLoadError.
Result<json::Value> callTool(const config::Store& store, const RulebookCorpus* corpus, const std::string& name,
                             const json::Value& args);

// The call's context: the server's Store, with the `organization` argument
// selected (and checked by the call's one profile load) when it is a
// non-blank text.
Result<CallContext> contextForCall(const config::Store& store, const json::Value& args);

// How a tool call targets an organisation, for the start-here orientation.
json::Value organizationGuidance(const config::Profile& p);

}  // namespace ks::mcp
