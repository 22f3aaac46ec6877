// `ks auth github-oidc`: a CI job's login with the runner's identity token,
// exchanged at the auth service for a short-lived platform credential.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/auth/auth.h"
#include "cli/auth/github_oidc.h"
#include "cli/auth_service.h"
#include "cli/output.h"
#include "platform/reply.h"
#include "config/base_url.h"
#include "http/http.h"

namespace ks::cli {
namespace {

// Logs a CI job in with two requests in a row: requestGitHubIDToken asks the runner's endpoint for
// an identity token, and exchangeGitHubIDToken trades that for an access token at the auth
// service. runAuthGitHubOIDC drives both, and checks the flags, the runner's two variables, the
// backend and the store before the first request. Both requests run under one context and so share
// its deadline. The profile is saved only once both have succeeded.
constexpr const char* kRequestURLVar = "ACTIONS_ID_TOKEN_REQUEST_URL";
constexpr const char* kRequestTokenVar = "ACTIONS_ID_TOKEN_REQUEST_TOKEN";

}  // namespace

Result<std::string> requestGitHubIDToken(const config::Context& ctx, const http::Client& client,
                                         const std::string& requestURL, const std::string& requestToken,
                                         const std::string& audience) {
  http::Request req;
  req.method = "GET";
  // The address may already carry a query: one holding "?" gets "&audience=..." appended, any
  // other "?audience=...". The audience is escaped so that a character such as "&" in it cannot
  // start another parameter.
  req.url = requestURL + (contains(requestURL, "?") ? "&" : "?") + "audience=" + url::QueryEscape(audience);
  req.headers.set("Authorization", "Bearer " + requestToken);
  req.headers.set("Accept", "application/json");
  req.deadline = ctx.deadline;
  req.env = &ctx.environment();
  // Checked apart from sending, so a malformed address is reported as a build fault and not as a
  // failed request.
  if (Error e = http::checkBuild(req)) return wrap("build GitHub OIDC token request: ", e);
  // The reply is saved as who this job is: a token from any other host
  // would log the job in as someone else.
  http::Client sameOrigin = client;
  // Set on a copy, so the caller's client, which also serves the exchange, keeps its own redirect
  // rule.
  sameOrigin.sameOriginRedirects = true;
  auto reply = sameOrigin.send(req);
  if (!reply) return wrap("request GitHub OIDC token: ", reply.error());
  // A reply can arrive while its body fails part-way; this is checked first so that a cut-off body
  // is neither decoded nor quoted in the status error.
  if (reply->bodyError) return wrap("read GitHub OIDC token response: ", reply->bodyError);
  if (!http::isSuccessStatus(reply->status))
    return errorf(format("GitHub OIDC token request returned HTTP %d: %s",
                         {reply->status, responseText(reply->body, Secrets(requestToken))}));
  auto doc = platform::decodeReplyRecord(reply->body);
  std::string value;
  // The value is read only when the body decoded as a record; otherwise the decoding error is
  // carried on, so one check covers both faults.
  Error decodeErr = doc ? platform::readReplyText(*doc, "value", value) : doc.error();
  if (decodeErr) return wrap("decode GitHub OIDC token response: ", decodeErr);
  // Trimmed before the test, so a value of white space alone is refused like an empty one.
  value = trim(value);
  if (value.empty())
    return errorf(
        "GitHub OIDC token response had no `value`; check that the job declares `permissions: id-token: write`");
  return value;
}

// Tells apart a request that failed, a success, and a refusal by status. 403 and 429 get advice of
// their own, because the first needs a policy registered and the second may pass on a retry.
Result<DeviceTokenResponse> exchangeGitHubIDToken(const config::Context& ctx, const http::Client& client,
                                                  const std::string& authBase, const std::string& idToken) {
  json::Value body = json::Value::object();
  body.set("token", idToken);
  // Marks the identity token as a secret for both the request and the refusal text built from the
  // reply.
  const Secrets sent(idToken);
  AuthReply reply = postAuthJSON(ctx, client, authBase, "/tokens/github-oidc", body, sent);
  // Must come before the status tests, which only mean something when a reply was received.
  if (reply.error) return reply.error;
  if (http::isSuccessStatus(reply.status)) {
    auto token = decodeDeviceTokenResponse(reply.body);
    if (!token) return wrap("decode GitHub OIDC exchange response: ", token.error());
    // A success status alone does not prove a login: without this test a blank access token would
    // go on to be saved as the credential.
    if (isBlank(token->access_token)) return errorf("GitHub OIDC exchange response missing access_token");
    return token;
  }
  std::string why = friendlyAuthError(reply.body, sent);
  if (reply.status == 403)
    return errorf(
        format("%s: ask a Kestrova admin to register a GitHub OIDC trust policy for this repository and ref "
               "(the ref is matched exactly \u2014 a policy for refs/heads/main does not cover a tag or "
               "another branch)",
               {why}));
  if (reply.status == 429)
    return errorf(
        format("the GitHub OIDC exchange is rate limited (HTTP 429): %s. Retry the job; the limit is per "
               "source IP, so a burst of concurrent jobs on shared GitHub runners can hit it",
               {why}));
  return errorf(format("GitHub OIDC exchange returned HTTP %d: %s", {reply.status, why}));
}

int runAuthGitHubOIDC(const Context& run, const Words& args, std::ostream& out, std::ostream& err) {
  const config::Store store = config::StoreFrom(run);
  const Env& env = store.env();
  auto loaded = config::ProfileFrom(run);
  if (!loaded) return writeError(err, loaded.error());
  auto fs = newFlagSet(run.commandPath, err);
  std::string& audience =
      fs->String("audience", "kestrova-platform",
                 "Audience to request from GitHub; must match the auth-service GITHUB_OIDC_AUDIENCE");
  std::string& baseURL = fs->String("base-url", loaded->BaseURL, "Kestrova workflow backend URL");
  std::string& authURL = fs->String("auth-url", "", "Auth service URL (defaults to the one derived from --base-url)");
  flags::Duration& timeout =
      fs->Dur("timeout", std::chrono::seconds(60), "Timeout for the GitHub and Kestrova requests");
  bool& local = fs->Bool("local", false, kLocalFlagHelp);
  bool& global = fs->Bool("global", false, kGlobalFlagHelp);
  // Words after the first one that is not a flag are left alone.
  if (auto parsed = parseFlagsOnly(*fs, args); !parsed) return exitCodeFor(parsed);

  if (Error e = checkDeprecatedScopeFlags(local, global)) return writeError(err, e);
  // Zero or less would leave the requests no time at all, so it is refused instead of being taken
  // as "no limit".
  if (timeout <= flags::Duration::zero()) return writeError(err, "--timeout must be greater than zero");
  const std::string aud = trim(audience);
  if (aud.empty()) return writeError(err, "--audience must not be empty; the default is kestrova-platform");
  const std::string requestURL = env.trimmed(kRequestURLVar), requestToken = env.trimmed(kRequestTokenVar);
  // Both variables are needed, and one missing gives the same message as two, since that message
  // names both.
  if (requestURL.empty() || requestToken.empty())
    return writeError(err, format("%s and %s are not set \u2014 run inside GitHub Actions with `permissions: "
                                  "id-token: write` on the job. Outside Actions, use `ks auth login` instead",
                                  {kRequestURLVar, kRequestTokenVar}));
  // A new profile, so the loaded one contributes nothing except the default of --base-url; token,
  // tenant and organisation all come from the exchange.
  config::Profile profile;
  profile.BaseURL = config::NormalizeBaseURL(baseURL);
  if (Error e = store.ValidateBackend(profile.BaseURL, "pass --base-url when authenticating it for the first time"))
    return writeError(err, e);
  const std::string authBase = resolveAuthBaseURL(profile.BaseURL, authURL, env);
  // Only its failure matters here. Running it before the requests means a refusal by the store
  // comes before any token is asked for.
  auto preflight = store.Preflight();
  if (!preflight) return writeError(err, preflight.error());

  // A longer --timeout is cut to kLongestLoginTimeout without a message. The default of 60 seconds
  // becomes 60000 milliseconds, unless that cap is lower.
  auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::min<flags::Duration>(timeout, kLongestLoginTimeout));
  config::Context ctx;
  // A fresh context that takes only the environment from the store, so a deadline on the command's
  // own context is not carried over. It points into the store, which must outlive it.
  ctx.env = &env;
  ctx = config::WithTimeout(ctx, limit);
  http::Client client;
  client.timeout = limit;
  // An address typed as --auth-url is the user's own choice; this notice is for one that was
  // resolved some other way.
  if (isBlank(authURL)) store.warnServiceAddress("KS_AUTH_URL", authBase, false);
  // Both warnings come before the requests, so the user sees them before a token is sent.
  warnUnencryptedCredentials(store, "the GitHub OIDC token request", requestURL, kRequestURLVar);
  warnUnencryptedAuthBase(store, authBase);

  auto idToken = requestGitHubIDToken(ctx, client, requestURL, requestToken, aud);
  if (!idToken) return writeError(err, idToken.error());
  auto token = exchangeGitHubIDToken(ctx, client, authBase, *idToken);
  if (!token) return writeError(err, token.error());

  profile.Token = token->access_token;
  profile.TenantID = trim(token->tenant_id);
  profile.OrgID = tokenEnterpriseID(*token);
  auto saved = store.Save(profile);
  if (!saved) return writeError(err, saved.error());

  json::Value report = loginReportHead(store, *saved, profile);
  addTokenMembers(report, *token);
  // Added only when the variable has text, so the member is absent rather than empty otherwise.
  if (std::string repo = env.trimmed("GITHUB_REPOSITORY"); !repo.empty()) report.set("repository", repo);
  return writeJSON(out, report);
}

}  // namespace ks::cli
