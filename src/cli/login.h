// The browser device-authorization login that `ks auth login` and `ks setup`
// run, and the reading of the backend flags with the guard against
// repointing a saved profile, which `auth configure` and `auth assume` use
// too.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/auth_service.h"
#include "cli/group.h"
#include "cli/poll_timer.h"
#include "config/context.h"
#include "config/profile.h"
#include "flags/flags.h"
#include "http/http.h"

namespace ks::cli {

// How the device poll passes time: the timer waits between polls, now()
// tells when the device code expires. Tests replace both.
struct DevicePollClock {
  PollTimer timer = PollTimer::real();
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The whole login: flags after "auth login" in, the JSON report on `out`,
// progress lines, flag faults and error objects on `err`. 0, 2 for a flag
// fault or an extra word, 1 for any other failure. `ks setup` passes its own
// words and standard error as both writers.
int runAuthLogin(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err,
                 const DevicePollClock& clock = {});

struct DeviceCodeResponse {
  std::string device_code, user_code, verification_uri;
  int64_t expires_in = 0;
  int64_t interval = 0;
};

// The context supplies the overall deadline and the environment.
Result<DeviceCodeResponse> requestDeviceCode(const config::Context& ctx, const http::Client& client,
                                             const std::string& authBase, const std::string& deviceName,
                                             const std::vector<std::string>& capabilities,
                                             const std::vector<std::string>& workflowIDs);
Result<DeviceTokenResponse> pollDeviceToken(const config::Context& ctx, const http::Client& client,
                                            const std::string& authBase, flags::Duration pollInterval,
                                            const DeviceCodeResponse& code, const DevicePollClock& clock = {});

std::optional<std::string> frontendApprovalURI(const std::string& baseURL, const std::string& code, const Env& env);
std::optional<std::string> deviceCodeFromAuthURI(const std::string& uri);
std::string effectiveVerificationURI(const std::string& verificationURI, const std::string& baseURL, const Env& env);

Error errorWithDescription(const std::string& message, const std::string& description);

struct TokenOrgScope {
  std::string scope;
  std::vector<std::string> orgIDs;
};
TokenOrgScope scopeFromResponse(const DeviceTokenResponse& r);
std::vector<std::string> trimmedOrgIDs(const std::vector<std::string>& ids);
std::string defaultOrgFor(const std::string& org, const std::string& scope, const std::vector<std::string>& orgIDs);

Result<std::vector<std::string>> normalizeRequestedCapabilities(const std::vector<std::string>& values);
Result<std::vector<std::string>> normalizeRequestedWorkflowIDs(const std::vector<std::string>& values);

struct OrgSummaryOutput {
  std::string id, name;
  json::Value toJSON() const;
};
// The saved organisation with its name from one best-effort identity lookup.
std::optional<OrgSummaryOutput> loginOrgSummary(const config::Store& store, const config::Profile& p);

std::string defaultDeviceName();

struct BackendChoice {
  std::string baseURL;
  bool explicitFlag = false;
};
// The base URL from --backend-url / --base-url (the latter defaulting to the
// effective profile's); explicit when either is on the command line.
Result<BackendChoice> backendFromFlags(const flags::FlagSet& fs, const std::string& baseURLValue,
                                       const std::string& backendURLValue);
// Refuses to point the profile file at `path` at another backend than the
// one it names, unless the backend was given explicitly.
Error guardBackendRepoint(const config::Store& store, const std::string& path, const std::string& baseURL,
                          bool explicitFlag);

}  // namespace ks::cli
