// The platform reads the MCP server shares: the context of one tool call or
// resource read, with its profile read once, and one GET of a platform path,
// with a 404 classified as PlatformNotFound.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/context.h"
#include "config/profile.h"
#include "json/json.h"
#include "platform/client.h"

namespace ks::mcp {

// What one tool call or resource read works with: its Store, the context its
// platform calls run under (the Store's environment, no deadline), the
// profile read from the file at the first ask and the same answer for the
// rest of the call, and the one workflow API client made from it. A login
// made elsewhere takes effect at the next call. Made from a Store where a
// routine is called on its own.
class CallContext {
 public:
  CallContext(const config::Store& store);  // NOLINT(google-explicit-constructor)

  const config::Store& store() const { return *ctx_.store; }
  const config::Context& ctx() const { return ctx_; }
  const Env& env() const { return ctx_.environment(); }
  // The profile as Load answers it, complete or not.
  Result<config::Profile> loaded() const;
  // Load's error unchanged; a profile without base URL or token is the
  // classified ProfileMissing with the validation text.
  Result<config::Profile> profile() const;
  // The client of profile(), made at the first ask.
  Result<const platform::Client*> client() const;

 private:
  config::Context ctx_;
  mutable std::optional<platform::Client> client_;
};

// One GET: the decoded reply, or {status_code, text} for a reply that is not
// JSON. A 404 is PlatformNotFound "<path> returned HTTP 404"; every other
// failure comes back unchanged.
Result<json::Value> platformGETJSONWithClient(const config::Context& ctx, const platform::Client& client,
                                              const std::string& path);
// The same with the call's client.
Result<json::Value> platformGETJSON(const CallContext& call, const std::string& path);
// A workflow record (a template of platform/workflow_reads.h) read the same
// way; an id the path cannot take is refused before anything is sent.
Result<json::Value> workflowGETJSON(const CallContext& call, const char* tmpl, const std::string& definitionID);
// A failed platform request said by its label alone, so that no reply body,
// address or credential reaches the agent: "<label> returned HTTP <status>"
// for a status, else "<label> timed out" or "<label> failed".
std::string sanitizedRequestError(const std::string& label, int status, const Error& e);
// The schema-contract report's JSON bytes ("" for a reply without a JSON
// body), its 404 classified as above.
Result<std::string> schemaContractsJSON(const CallContext& call, const std::string& definitionID);

}  // namespace ks::mcp
