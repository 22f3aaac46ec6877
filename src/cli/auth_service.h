// What the login commands share with one another and with billing: one plain
// JSON request to the auth service (no credentials: the user has none yet),
// the reduction of an error reply to one line, the auth-service and web
// front-end bases, opening a page in the browser, the token reply the auth
// service issues and the summaries of it that login reports print.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/reply_text.h"
#include "base/env.h"
#include "base/error.h"
#include "config/context.h"
#include "config/profile.h"
#include "http/http.h"
#include "json/json.h"

namespace ks::cli {

// ---- requests ---------------------------------------------------------------

struct AuthReply {
  int status = 0;    // 0 when no reply was read
  std::string body;  // the whole reply, whatever the status
  Error error;       // transport or read failure
};

// POSTs the body as JSON to base (trailing "/" removed) + path with only
// Accept and Content-Type set, under the context's deadline and proxies.
// A redirect that leaves the service's scheme, host and port fails the
// request, naming its Location. Never judges the status.
// `sent` names the credentials the body carries, which the request's
// errors never quote.
AuthReply postAuthJSON(const config::Context& ctx, const http::Client& client, const std::string& base,
                       const std::string& path, const json::Value& body, const Secrets& sent);

// The most telling text of an error reply: detail.reason / detail.error with
// "(reason_code=..)" and "(capability=..)", a detail text, an error text, or
// the body itself (responseText), what the request carried (`sent`)
// redacted.
std::string friendlyAuthError(std::string_view body, const Secrets& sent);
// The body trimmed; "empty response body" when nothing is left; else its
// excerpt (replyExcerpt: `sent` redacted, cut at 4096 bytes with "...
// response truncated").
std::string responseText(std::string_view body, const Secrets& sent);

// ---- service bases ------------------------------------------------------------

// --auth-url, else KS_AUTH_URL, else derived from the workflow-API base.
std::string resolveAuthBaseURL(const std::string& baseURL, const std::string& authURLFlag, const Env& env);
// KS_FRONTEND_URL, else derived from the base URL; nullopt when neither.
std::optional<std::string> frontendBaseURL(const std::string& baseURL, const Env& env);

// One warning line when credentials would cross the network in the clear
// (plain http to a host that is not this machine): "credentials for
// <service> travel unencrypted to <address>: ...; use an https:// <fix>".
void warnUnencryptedCredentials(const config::Store& store, std::string_view service, const std::string& address,
                                std::string_view fix);
// The warning for the auth service's calls.
void warnUnencryptedAuthBase(const config::Store& store, const std::string& authBase);

// ---- browser ----------------------------------------------------------------

// Starts xdg-open (looked up on the run's PATH, no shell) with the URL as its
// only argument and does not wait for it. Only http and https URLs with a
// host are opened.
Error openBrowser(const std::string& rawURL, const Env& env);

// ---- token replies ------------------------------------------------------------

struct TokenGrantSpec {
  std::string resource_type;
  std::string resource_id;  // left out when empty
  json::Value toJSON() const;
};

struct TokenDetails {
  std::string kind, prefix, enterprise_id;
  std::vector<std::string> capability_names;
  std::vector<TokenGrantSpec> grant_specs;
  std::string org_scope;
  std::vector<std::string> enterprise_ids;
};

struct DeviceTokenResponse {
  std::string access_token, token_type;
  int64_t expires_in = 0;
  std::string prefix;
  std::optional<TokenDetails> token;
  std::string tenant_id, enterprise_id;
};

// Decodes a token reply; members of the wrong type are an error, unknown
// ones are ignored.
Result<DeviceTokenResponse> decodeDeviceTokenResponse(std::string_view body);

struct DeviceTokenOutput {
  std::string kind, prefix, token_type;
  json::Value toJSON() const;
};

struct ApprovedAccessOutput {
  bool available = false;
  std::vector<std::string> capability_names;
  std::vector<TokenGrantSpec> grant_specs;
  std::string reason;
  json::Value toJSON() const;
};

std::string inferTokenKind(std::string_view prefix, std::string_view token);
DeviceTokenOutput deviceTokenSummary(const DeviceTokenResponse& r);
ApprovedAccessOutput approvedAccessSummary(const DeviceTokenResponse& r);
// The reply's organisation; the all-zero id counts as none.
std::string tokenEnterpriseID(const DeviceTokenResponse& r);

// The opening members of a login report (status, profile_name, config_path,
// the saved profile redacted), and its closing token members (expires_in,
// device_token, approved_access).
json::Value loginReportHead(const config::Store& store, const std::string& configPath, const config::Profile& saved);
void addTokenMembers(json::Value& report, const DeviceTokenResponse& r);

// --local is retired; --global is accepted and changes nothing.
Error checkDeprecatedScopeFlags(bool local, bool global);
// Longer login timeouts are cut to this, so the deadline arithmetic cannot
// overflow on an absurd --timeout.
inline constexpr auto kLongestLoginTimeout = std::chrono::hours(24 * 365);

inline constexpr const char* kLocalFlagHelp = "Deprecated and rejected; named profiles are global";
inline constexpr const char* kGlobalFlagHelp = "Deprecated compatibility no-op; named profiles are global";

}  // namespace ks::cli
