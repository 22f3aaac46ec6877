// kestrova.start_here: the compact first breadcrumb for a new coding agent.
// Only the profile status is live; the rest is fixed text.
#pragma once

#include "base/error.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/core/call_context.h"

namespace ks::mcp {

// Never fails: a profile that cannot be loaded is reported in the answer.
Result<json::Value> startHere(const CallContext& call, const json::Value& args);

}  // namespace ks::mcp
