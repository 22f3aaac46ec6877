/*
 * Logs the command line in by device code: it asks the auth service for a code, shows the user a
 * link to approve it, polls until a token arrives, and saves that token as a profile. runAuthLogin
 * drives the sequence, and the other functions serve its steps. Flags, the stored backend and the
 * store are checked before the first request, so a refused login never reaches the approval stage.
 * One context with a deadline covers both the code request and the polling. Prompts and errors go
 * to err, and the final JSON report goes to out. The organisation name is looked up only after the
 * profile is saved, and failing to find it does not fail the login.
 */
#include "cli/login.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <set>

#include "base/reply_text.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/uuid.h"
#include "cli/args.h"
#include "cli/output.h"
#include "json/texts.h"
#include "platform/path.h"
#include "platform/reply.h"
#include "config/base_url.h"
#include "config/settings.h"
#include "platform/client.h"
#include "http/http.h"

namespace ks::cli {
namespace {

using json::texts;

using Clock = std::chrono::steady_clock;

// 30 days: how long the device token asked for stays valid.
constexpr int64_t kDeviceTokenTTLSeconds = 2592000;
// Bounds each request through the client's timeout, while --timeout bounds the login as a whole
// through the context's deadline.
constexpr auto kLoginRequestLimit = std::chrono::seconds(60);
constexpr auto kOrgLookupLimit = std::chrono::seconds(15);
constexpr auto kDefaultPollWait = std::chrono::seconds(5);
// Added to the polling wait on every slow_down reply and never taken back.
constexpr auto kSlowDownStep = std::chrono::seconds(5);
// deviceCodeFromAuthURI takes whatever follows this prefix as the code, so the trailing slash is
// part of the match.
constexpr const char* kDevicePathPrefix = "/auth/tokens/device/";
constexpr const char* kApprovalPath = "/app/workflows/dev/authorize?code=";

// The order in which requested capabilities are sent.
constexpr const char* kCapabilityNames[] = {
    "workflow.design.read",
    "workflow.design.write",
    "workflow.design.create",
    "workflow.design.deploy_draft",
    "workflow.runtime.read",
    "workflow.runtime.instance.create",
    "workflow.runtime.instance.edit",
    "workflow.runtime.instance.respond",
    "workflow.runtime.run",
    "workflow.runtime.control",
    "workflow.env.read",
    "workflow.env.assign",
    "workflow.dist.release",
    "workflow.dist.share.manage",
    "workflow.tools.manage",
    "auth.admin",
};

// Flattens a repeatable flag whose values may themselves be comma lists: {"a,b", "c"} gives a, b,
// c. Order is kept and duplicates stay; each caller removes them in its own way.
std::vector<std::string> csvItems(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (const auto& v : values)
    for (auto& item : splitCSV(v)) items.push_back(std::move(item));
  return items;
}


// Stops at the first field that cannot be read. Empty texts are not judged here: runAuthLogin
// refuses them, and pollDeviceToken treats an interval or expires_in of zero or less as not given.
Result<DeviceCodeResponse> decodeDeviceCode(std::string_view body) {
  auto doc = platform::decodeReplyRecord(body);
  if (!doc) return doc.error();
  DeviceCodeResponse r;
  for (auto [key, field] : {std::pair<const char*, std::string*>{"device_code", &r.device_code},
                            {"user_code", &r.user_code},
                            {"verification_uri", &r.verification_uri}})
    if (Error e = platform::readReplyText(*doc, key, *field)) return e;
  if (Error e = platform::readReplyInt(*doc, "expires_in", r.expires_in)) return e;
  if (Error e = platform::readReplyInt(*doc, "interval", r.interval)) return e;
  return r;
}

// What a 400 reply to a poll says: error decides whether polling goes on, description is only
// shown to the user.
struct PendingReply {
  std::string error, description;
};

// The description ends up in a printed error, so the body must have been through redactSecrets
// before it is passed in.
Result<PendingReply> decodePending(std::string_view body) {
  auto doc = platform::decodeReplyRecord(body);
  if (!doc) return doc.error();
  PendingReply r;
  if (Error e = platform::readReplyText(*doc, "error", r.error)) return e;
  if (Error e = platform::readReplyText(*doc, "error_description", r.description)) return e;
  return r;
}

// Caps n at 2^31 seconds, roughly 68 years, and has no lower bound; both callers pass only values
// above zero.
flags::Duration seconds(int64_t n) {
  // A hostile interval must not overflow the clock arithmetic.
  constexpr int64_t kMaxSeconds = int64_t(1) << 31;
  return std::chrono::seconds(std::min(n, kMaxSeconds));
}

}  // namespace

// ---- requests -----------------------------------------------------------------

Result<DeviceCodeResponse> requestDeviceCode(const config::Context& ctx, const http::Client& client,
                                             const std::string& authBase, const std::string& deviceName,
                                             const std::vector<std::string>& capabilities,
                                             const std::vector<std::string>& workflowIDs) {
  // One grant for each workflow ID. Without any --workflow flag the array is sent empty.
  json::Value grants = json::Value::array();
  for (const auto& id : workflowIDs) {
    json::Value g = json::Value::object();
    g.set("resource_type", "workflow");
    g.set("resource_id", id);
    grants.push(std::move(g));
  }
  json::Value body = json::Value::object();
  body.set("capability_names", texts(capabilities));
  body.set("cli_hostname", deviceName);
  body.set("grant_specs", std::move(grants));
  body.set("name", deviceName);
  body.set("ttl_seconds", kDeviceTokenTTLSeconds);

  // Nothing sent so far is secret, so the list of texts to hide is empty. The polling requests
  // pass the device code there instead.
  AuthReply reply = postAuthJSON(ctx, client, authBase, "/tokens/device-code", body, Secrets());
  if (reply.error) return reply.error;
  // An exchange that failed outright was returned above; this handles one that completed but was
  // turned down, and quotes the service's own explanation.
  if (!http::isSuccessStatus(reply.status))
    return errorf(
        format("device-code request returned HTTP %d: %s", {reply.status, friendlyAuthError(reply.body, Secrets())}));
  auto decoded = decodeDeviceCode(reply.body);
  if (!decoded) return wrap("decode device-code response: ", decoded.error());
  return decoded;
}

Result<DeviceTokenResponse> pollDeviceToken(const config::Context& ctx, const http::Client& client,
                                            const std::string& authBase, flags::Duration pollInterval,
                                            const DeviceCodeResponse& code, const DevicePollClock& clock) {
  flags::Duration wait = kDefaultPollWait;
  // The flag wins, then the interval the service asked for, then five seconds. A --poll-interval
  // of 2s beats a reply asking for 10, and its default of zero lets the reply decide.
  if (pollInterval > flags::Duration::zero()) {
    wait = pollInterval;
  } else if (code.interval > 0) {
    wait = seconds(code.interval);
  }
  std::optional<Clock::time_point> expiry;
  // The lifetime is counted from the start of polling. When the service gives none, only the
  // context's deadline or the service's own answer ends the loop.
  if (code.expires_in > 0) expiry = clock.now() + seconds(code.expires_in);

  json::Value body = json::Value::object();
  body.set("device_code", code.device_code);
  // The code travels in every poll, so a reply may echo it; this is what gets removed from any
  // text shown to the user.
  const Secrets sent(code.device_code);
  for (;;) {
    // Waits before the first poll too, as approval takes the user some time. A false result means
    // the deadline set from --timeout came first.
    if (!clock.timer.wait(wait, ctx.deadline))
      return wrap("timed out waiting for browser approval. Re-run with `--timeout <duration>` if you need longer: ",
                  errorf("context deadline exceeded"));
    // Checked after the wait, because the code may have run out during it; the user then gets a
    // clear message without another request.
    if (expiry && clock.now() >= *expiry)
      return errorf(
          "device code expired before browser approval finished. Re-run `ks auth login` to start a new "
          "approval");
    AuthReply reply = postAuthJSON(ctx, client, authBase, "/tokens/device-poll", body, sent);
    if (reply.error) return reply.error;
    if (http::isSuccessStatus(reply.status)) {
      auto token = decodeDeviceTokenResponse(reply.body);
      if (!token) return wrap("decode device token response: ", token.error());
      // A success status alone does not end the login: a blank token would otherwise be saved as a
      // working profile.
      if (isBlank(token->access_token)) return errorf("device token response missing access_token");
      return token;
    }
    // Only a 400 can carry a "not yet" answer. Any other failing status, a 500 for instance, ends
    // the login without another try.
    if (reply.status != 400)
      return errorf(
          format("device token request returned HTTP %d: %s", {reply.status, friendlyAuthError(reply.body, sent)}));
    // Its description is printed: the device code it may quote goes first.
    redactSecrets(reply.body, sent, ReplyForm::JSON);
    auto pending = decodePending(reply.body);
    if (!pending) return wrap("decode device token pending response: ", pending.error());
    if (pending->error == "authorization_pending") continue;
    if (pending->error == "slow_down") {
      // The longer wait holds for the rest of the login: from 5 seconds, two such replies lead to
      // 10 and then 15. It applies to a wait set by --poll-interval as well.
      wait += kSlowDownStep;
      continue;
    }
    if (pending->error == "access_denied")
      return errorWithDescription("browser approval was denied. Re-run `ks auth login` if you want to retry",
                                  pending->description);
    if (pending->error == "expired_token")
      return errorWithDescription("device code expired. Re-run `ks auth login` to start a new approval",
                                  pending->description);
    // An unknown error code ends the polling, so a new kind of refusal cannot keep the loop going
    // until the deadline.
    return errorWithDescription("device token request failed: " + pending->error, pending->description);
  }
}

// Appends the service's description only when it has some text, so a blank one does not leave a
// dangling colon at the end of the message.
Error errorWithDescription(const std::string& message, const std::string& description) {
  std::string d = trim(description);
  if (d.empty()) return errorf(message);
  return errorf(message + ": " + d);
}

// ---- approval link -------------------------------------------------------------

std::optional<std::string> deviceCodeFromAuthURI(const std::string& uri) {
  std::string text = trim(uri);
  std::string path = text;
  // Accepts a full URL or a bare path: when the text does not parse or has no path, the text
  // itself is matched.
  if (auto u = url::Parse(text); u && !u->Path.empty()) path = u->Path;
  if (!startsWith(path, kDevicePathPrefix)) return std::nullopt;
  std::string rest = trim(std::string_view(path).substr(std::string_view(kDevicePathPrefix).size()));
  // The rest must be a single path segment. "/auth/tokens/device/ABC" gives "ABC", while
  // "/auth/tokens/device/" and "/auth/tokens/device/ABC/x" give nothing.
  if (rest.empty() || contains(rest, "/")) return std::nullopt;
  return rest;
}

// Gives nothing when no frontend address is known for this backend, and the caller then falls back
// to another link. The code is escaped because it lands in a query: "A&B" becomes "A%26B" and does
// not split into two parameters.
std::optional<std::string> frontendApprovalURI(const std::string& baseURL, const std::string& code, const Env& env) {
  auto front = frontendBaseURL(baseURL, env);
  if (!front) return std::nullopt;
  return *front + kApprovalPath + url::QueryEscape(code);
}

// Picks the link the user should open. A link to the auth service's device path becomes the
// frontend's approval page; a link to a loopback host is moved to the frontend's host; all else,
// and either case without a known frontend, is returned exactly as received.
std::string effectiveVerificationURI(const std::string& verificationURI, const std::string& baseURL, const Env& env) {
  std::string text = trim(verificationURI);
  if (auto code = deviceCodeFromAuthURI(text)) {
    if (auto link = frontendApprovalURI(baseURL, *code, env)) return *link;
  }
  auto u = url::Parse(text);
  // A loopback address in the reply points at whatever machine opens it, which need not be where
  // the service runs. Only scheme and host are replaced, so the path and query are kept.
  if (u && !u->Host.empty() && config::isLoopbackHost(u->Hostname())) {
    if (auto front = frontendBaseURL(baseURL, env)) {
      auto f = url::Parse(*front);
      if (f && !f->Host.empty()) {
        u->Scheme = f->Scheme;
        u->Host = f->Host;
        return u->String();
      }
    }
  }
  return verificationURI;
}

// ---- organisation scope ----------------------------------------------------------

std::vector<std::string> trimmedOrgIDs(const std::vector<std::string>& ids) {
  // Order is kept because defaultOrgFor may fall back to the first ID. Blank IDs are dropped, so
  // that fallback can never be empty.
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (std::string t = trim(id); !t.empty()) out.push_back(std::move(t));
  return out;
}

TokenOrgScope scopeFromResponse(const DeviceTokenResponse& r) {
  // Without token details the scope and list stay empty, and defaultOrgFor then leaves the
  // organisation as it is.
  if (!r.token) return {};
  return TokenOrgScope{trim(r.token->org_scope), trimmedOrgIDs(r.token->enterprise_ids)};
}

// Only the scope "list" limits the choice. With IDs {a, b}, an org of "c" or an empty one becomes
// "a", while "b" stays; under any other scope, or with no IDs, org is returned unchanged.
std::string defaultOrgFor(const std::string& org, const std::string& scope, const std::vector<std::string>& orgIDs) {
  if (scope == "list" && !orgIDs.empty() && std::find(orgIDs.begin(), orgIDs.end(), org) == orgIDs.end())
    return orgIDs.front();
  return org;
}

// ---- requested access -------------------------------------------------------------

Result<std::vector<std::string>> normalizeRequestedCapabilities(const std::vector<std::string>& values) {
  // The set removes duplicates and later serves as the record of what has not been recognised yet.
  std::set<std::string> wanted;
  for (auto& item : csvItems(values)) wanted.insert(std::move(item));
  std::vector<std::string> out;
  // Walking the table fixes the order whatever the user typed: "auth.admin,workflow.env.read"
  // comes out as workflow.env.read, auth.admin. Each match is erased, so what remains is unknown.
  // The match is exact, including case.
  for (const char* name : kCapabilityNames)
    if (wanted.erase(name)) out.emplace_back(name);
  // Reports all unknown names at once, in sorted order, so the user can correct them in one go.
  if (!wanted.empty())
    return errorf(format("unsupported --capability value(s): %s",
                         {join(std::vector<std::string>(wanted.begin(), wanted.end()), ", ")}));
  return out;
}

// Keeps the order given and stops at the first item that is not a UUID. Lower-casing comes before
// the duplicate check, so the same ID typed in two cases is sent once.
Result<std::vector<std::string>> normalizeRequestedWorkflowIDs(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& item : csvItems(values)) {
    if (!IsCanonicalUUID(item)) return errorf(format("--workflow requires workflow definition UUIDs; got %q", {item}));
    std::string id = toLower(item);
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  }
  return out;
}

// ---- organisation summary ------------------------------------------------------------

json::Value OrgSummaryOutput::toJSON() const {
  json::Value r = json::Value::record();
  r.set("id", id);
  // An empty name means the lookup did not yield one, so the member is left out instead of being
  // shown blank.
  if (!name.empty()) r.set("name", name);
  return r;
}

// Returns nothing only when the profile has no organisation. Every failure after that returns the
// bare ID, because the token is already saved and a missing name must not turn the login into an
// error.
std::optional<OrgSummaryOutput> loginOrgSummary(const config::Store& store, const config::Profile& p) {
  OrgSummaryOutput summary;
  summary.id = trim(p.OrgID);
  if (summary.id.empty()) return std::nullopt;
  const Env& env = store.env();
  // A copy, so that switching to the identity service's address does not change the profile the
  // caller goes on to report.
  config::Profile lookup = p;
  lookup.BaseURL = config::IdentityBaseURL(p.BaseURL, env);
  store.warnServiceAddress("KS_MESSAGING_BACKEND_URL", lookup.BaseURL, !isBlank(p.Token));
  config::Context ctx;
  ctx.env = &env;
  // A fresh deadline of its own: time spent waiting for the browser approval does not count
  // against this lookup.
  ctx = config::WithTimeout(ctx, kOrgLookupLimit);
  auto path = platform::FillPath("/api/organizations/{org_id}", {{"org_id", summary.id}});
  if (!path) return summary;
  auto [resp, err] = platform::Client::New(std::move(lookup)).Do(ctx, "GET", *path);
  if (err || resp.Body.empty()) return summary;
  auto doc = json::parse(resp.Body);
  if (!doc || !doc->isObject()) return summary;
  std::string name;
  if (platform::readReplyText(*doc, "name", name)) return summary;
  summary.name = trim(name);
  return summary;
}

std::string defaultDeviceName() {
  // The buffer starts zeroed and gethostname is offered one byte less than its size, so the last
  // byte stays zero and the text is terminated even if a long host name is cut off.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "Kestrova CLI";
  std::string name = trim(host);
  if (name.empty()) return "Kestrova CLI";
  return "Kestrova CLI on " + name;
}

// ---- backend flags and the repoint guard -------------------------------------------------

Result<BackendChoice> backendFromFlags(const flags::FlagSet& fs, const std::string& baseURLValue,
                                       const std::string& backendURLValue) {
  BackendChoice c;
  // Holds the last blank flag seen. If both are given blank, the message names --base-url, which
  // comes second in the loop.
  std::string blankFlag;
  for (auto [name, value] :
       {std::pair<const char*, const std::string*>{"backend-url", &backendURLValue}, {"base-url", &baseURLValue}}) {
    if (!fs.isSet(name)) continue;
    c.explicitFlag = true;
    if (isBlank(*value)) blankFlag = name;
  }
  // A flag given with an empty value, perhaps from an unset shell variable, is refused; otherwise
  // it would pass for an explicit choice and skip the repoint guard.
  if (!blankFlag.empty())
    return errorf(
        format("--%s needs a backend URL, for example --%s %s; omit it to keep the backend already "
               "configured here",
               {blankFlag, blankFlag, config::settings::kProductionAddress}));
  // --backend-url wins when both are given. With neither, baseURLValue still holds its default,
  // the address of the loaded profile.
  c.baseURL = config::NormalizeBaseURL(isBlank(backendURLValue) ? baseURLValue : backendURLValue);
  return c;
}

// Stops a login from silently changing the backend recorded at path. A login may proceed when the
// user named the backend by flag, when none is stored yet, or when the addresses agree. baseURL
// must already be normalized, as backendFromFlags does, because the comparison is by exact text.
Error guardBackendRepoint(const config::Store& store, const std::string& path, const std::string& baseURL,
                          bool explicitFlag) {
  if (explicitFlag) return {};
  auto stored = store.LoadStoredAt(path);
  if (!stored) return stored.error();
  std::string current = config::NormalizeBaseURL(stored->BaseURL);
  if (current.empty() || current == baseURL) return {};
  // Both addresses are printed, so anything sensitive inside the URLs is redacted first.
  std::string shownCurrent = config::RedactURL(current), shownNew = config::RedactURL(baseURL);
  return errorf(
      format("%s points at %s, and this would repoint it at %s.\n"
             "  Keep the current backend:  --base-url %s\n"
             "  Repoint it deliberately:   --base-url %s",
             {path, shownCurrent, shownNew, shownCurrent, shownNew}));
}

// ---- the login ---------------------------------------------------------------------

int runAuthLogin(const Context& run, const Words& args, std::ostream& out, std::ostream& err,
                 const DevicePollClock& clock) {
  const config::Store store = config::StoreFrom(run);
  const Env& env = store.env();
  auto loaded = config::ProfileFrom(run);
  if (!loaded) return writeError(err, loaded.error());

  auto fs = newFlagSet("auth login", err);
  // The loaded address is the default, so logging in again without flags stays on the same
  // backend.
  std::string& baseURL = fs->String("base-url", loaded->BaseURL, "Kestrova workflow backend URL");
  std::string& backendURL = fs->String("backend-url", "", "Alias for --base-url");
  std::string& authURL = fs->String("auth-url", "", "Auth service URL for device-token login");
  std::string& deviceName =
      fs->String("device-name", defaultDeviceName(), "Human-readable device name shown in the browser approval page");
  RepeatedStringFlag capabilityFlags, workflowFlags;
  fs->Var(capabilityFlags, "capability", "Workflow capability to preselect in browser approval; may be repeated");
  fs->Var(workflowFlags, "workflow", "Workflow definition ID to preselect in browser approval; may be repeated");
  bool& noBrowser = fs->Bool("no-browser", false, "Print the authorization URL without opening a browser");
  flags::Duration& timeout =
      fs->Dur("timeout", std::chrono::minutes(15), "Maximum time to wait for browser authorization");
  flags::Duration& pollInterval = fs->Dur("poll-interval", flags::Duration::zero(),
                                          "Override backend polling interval, for tests or constrained terminals");
  bool& local = fs->Bool("local", false, kLocalFlagHelp);
  bool& global = fs->Bool("global", false, kGlobalFlagHelp);
  if (auto parsed = parseFlags(*fs, args, err); !parsed) return exitCodeFor(parsed);

  if (Error e = checkDeprecatedScopeFlags(local, global)) return writeError(err, e);
  auto backend = backendFromFlags(*fs, baseURL, backendURL);
  if (!backend) return writeError(err, backend.error());
  if (Error e = store.ValidateBackend(backend->baseURL, "pass --base-url when logging in for the first time"))
    return writeError(err, e);
  if (timeout <= flags::Duration::zero()) return writeError(err, "--timeout must be greater than zero");
  auto capabilities = normalizeRequestedCapabilities(capabilityFlags.values());
  if (!capabilities) return writeError(err, capabilities.error());
  auto workflowIDs = normalizeRequestedWorkflowIDs(workflowFlags.values());
  if (!workflowIDs) return writeError(err, workflowIDs.error());

  // Starts from an empty profile, not the loaded one, so no token or organisation of an earlier
  // login is carried over.
  config::Profile profile;
  profile.BaseURL = backend->baseURL;
  const std::string authBase = resolveAuthBaseURL(backend->baseURL, authURL, env);

  // The guard runs before the git guard may touch the repository's exclude
  // file, so a refused login leaves everything on disk as it was.
  auto path = store.Path();
  if (!path) return writeError(err, path.error());
  if (Error e = guardBackendRepoint(store, *path, backend->baseURL, backend->explicitFlag)) return writeError(err, e);
  // Still ahead of the first request: a failure here ends the login before the user is asked to
  // approve anything.
  auto preflight = store.Preflight();
  if (!preflight) return writeError(err, preflight.error());

  config::Context ctx;
  ctx.env = &env;
  // A --timeout above kLongestLoginTimeout is shortened to it before the conversion to
  // milliseconds. The deadline starts here, so the code request uses up part of it.
  ctx = config::WithTimeout(ctx, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::min<flags::Duration>(timeout, kLongestLoginTimeout)));
  http::Client client;
  client.timeout = kLoginRequestLimit;
  if (isBlank(authURL)) store.warnServiceAddress("KS_AUTH_URL", authBase, false);
  warnUnencryptedAuthBase(store, authBase);

  auto code = requestDeviceCode(ctx, client, authBase, deviceName, *capabilities, *workflowIDs);
  if (!code) return writeError(err, code.error());
  // The message says which fields arrived, as true or false, and never their values, since the
  // device code is a secret.
  if (code->device_code.empty() || code->user_code.empty() || code->verification_uri.empty())
    return writeError(err,
                      format("device-code response missing required fields: device_code=%s user_code=%s "
                             "verification_uri=%s",
                             {code->device_code.empty() ? "false" : "true", code->user_code.empty() ? "false" : "true",
                              code->verification_uri.empty() ? "false" : "true"}));

  const std::string link = effectiveVerificationURI(code->verification_uri, backend->baseURL, env);
  err << "Kestrova device login\n";
  // The code and link come from the service, so control characters are removed before they reach
  // the terminal.
  err << "Code: " << stripControls(code->user_code) << "\n";
  err << "Open: " << stripControls(link) << "\n";
  if (!noBrowser) {
    // Failing to open a browser is not fatal: the link is already on screen and can be opened by
    // hand, even on another device.
    if (Error e = openBrowser(link, env)) err << "Browser open failed: " << stripControls(e.message()) << "\n";
  }
  err << "Waiting for browser authorization...\n";
  // The user must see the code and link before the long wait below begins.
  err.flush();

  auto token = pollDeviceToken(ctx, client, authBase, pollInterval, *code, clock);
  if (!token) return writeError(err, token.error());

  TokenOrgScope scope = scopeFromResponse(*token);
  profile.Token = token->access_token;
  profile.TenantID = trim(token->tenant_id);
  // The organisation named by the token is used only if its scope allows it, so the saved default
  // is one the token can reach.
  profile.OrgID = defaultOrgFor(tokenEnterpriseID(*token), scope.scope, scope.orgIDs);
  profile.OrgScope = scope.scope;
  profile.OrgIDs = scope.orgIDs;
  // Saved before the organisation lookup, so a slow or failed lookup cannot cost the user the
  // approved token.
  auto saved = store.Save(profile);
  if (!saved) return writeError(err, saved.error());

  json::Value report = loginReportHead(store, *saved, profile);
  if (auto org = loginOrgSummary(store, profile)) report.set("org", org->toJSON());
  addTokenMembers(report, *token);
  return writeJSON(out, report);
}

}  // namespace ks::cli
