// The platform reads the MCP server shares: the per-call profile load and one
// GET of a platform path, with a 404 classified as PlatformNotFound.
#pragma once

#include <string>

#include "base/error.h"
#include "config/context.h"
#include "config/profile.h"
#include "json/json.h"
#include "platform/client.h"

namespace ks::mcp {

// Load's error unchanged; a profile without base URL or token is the
// classified ProfileMissing with the validation text.
Result<config::Profile> loadProfileForMCP(const config::Store& store);

// One GET: the decoded reply, or {status_code, text} for a reply that is not
// JSON. A 404 is PlatformNotFound "<path> returned HTTP 404"; every other
// failure comes back unchanged.
Result<json::Value> platformGETJSONWithClient(const config::Context& ctx, const platform::Client& client,
                                              const std::string& path);
// The same with the store's profile and a client of its own.
Result<json::Value> platformGETJSON(const config::Store& store, const std::string& path);
// The reply's JSON bytes ("" for a reply without a JSON body).
Result<std::string> platformGETJSONRaw(const config::Store& store, const std::string& path);

}  // namespace ks::mcp
