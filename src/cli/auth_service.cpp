/*
 * Carries the login conversation with the auth service, from the JSON request to the members of
 * the printed report. postAuthJSON hands back status, body and error without judging them, so a
 * caller has to look at the error first, then the status, and only then give the body to
 * friendlyAuthError or decodeDeviceTokenResponse. The decoded reply is the single input of the
 * summary functions, which addTokenMembers puts into a report begun by loginReportHead. The
 * functions keep no state between calls; the address, browser and flag helpers stand apart from
 * that path.
 */
#include "cli/auth_service.h"

#include <cstring>

#include "base/nul_path.h"
#include "base/strings.h"
#include "base/subprocess.h"
#include "base/url.h"
#include "json/texts.h"
#include "platform/reply.h"
#include "config/base_url.h"
#include "config/settings.h"

namespace ks::cli {
namespace {

using json::texts;

constexpr std::string_view kNoOrganisation = "00000000-0000-0000-0000-000000000000";

json::Value grantList(const std::vector<TokenGrantSpec>& specs) {
  json::Value a = json::Value::array();
  for (const auto& g : specs) a.push(g.toJSON());
  return a;
}

// A missing or null list is a success that leaves `out` as it was. On an error `out` may already
// hold the earlier entries, so the caller must drop it, as decodeTokenDetails does by returning
// the error.
Error decodeGrantSpecs(const json::Value& obj, std::vector<TokenGrantSpec>& out) {
  const json::Value* v = obj.find("grant_specs");
  if (!v || v->isNull()) return {};
  if (!v->isArray()) return platform::replyFieldError(*v, "grant_specs", "array");
  for (const json::Value& item : v->items()) {
    // A null entry becomes an empty spec instead of being skipped, so the count and positions
    // match the reply: [null, {...}] gives two entries.
    if (item.isNull()) {
      out.emplace_back();
      continue;
    }
    if (!item.isObject()) return platform::replyFieldError(item, "grant_specs", "object");
    TokenGrantSpec g;
    if (Error e = platform::readReplyText(item, "resource_type", g.resource_type)) return e;
    if (Error e = platform::readReplyText(item, "resource_id", g.resource_id)) return e;
    out.push_back(std::move(g));
  }
  return {};
}

Result<TokenDetails> decodeTokenDetails(const json::Value& obj) {
  TokenDetails d;
  // Each pair ties a JSON key to the member that receives it, so a new text field needs one more
  // row here. The first failing field ends the decoding and the half-filled details are discarded.
  for (auto [key, field] : {std::pair<const char*, std::string*>{"kind", &d.kind},
                            {"prefix", &d.prefix},
                            {"enterprise_id", &d.enterprise_id},
                            {"org_scope", &d.org_scope}})
    if (Error e = platform::readReplyText(obj, key, *field)) return e;
  if (Error e = platform::readReplyTextList(obj, "capability_names", d.capability_names)) return e;
  if (Error e = platform::readReplyTextList(obj, "enterprise_ids", d.enterprise_ids)) return e;
  if (Error e = decodeGrantSpecs(obj, d.grant_specs)) return e;
  return d;
}

bool startsWithEither(std::string_view prefix, std::string_view token, std::string_view want) {
  return startsWith(prefix, want) || startsWith(token, want);
}

}  // namespace

// ---- requests ---------------------------------------------------------------

AuthReply postAuthJSON(const config::Context& ctx, const http::Client& client, const std::string& base,
                       const std::string& path, const json::Value& body, const Secrets& sent) {
  AuthReply r;
  // Until a reply arrives, status stays 0, so the encoding, build and transport failures all
  // return 0 with an error set.
  auto encoded = json::encodeCompact(body);
  if (!encoded) {
    r.error = wrap("encode request body: ", encoded.error());
    return r;
  }
  http::Request req;
  req.method = "POST";
  req.url = trimTrailingSlashes(base) + path;
  req.headers.set("Accept", "application/json");
  req.headers.set("Content-Type", "application/json");
  req.body = std::move(*encoded);
  req.deadline = ctx.deadline;
  req.env = &ctx.environment();
  req.carried = sent;
  // Checked apart from sending, so that a request that cannot be built is reported as such and not
  // as a failed connection.
  if (Error e = http::checkBuild(req)) {
    r.error = wrap("build request: ", e);
    return r;
  }
  // The body is a secret of this service (a device code, an identity
  // token), and a token from any other host would be saved as its answer.
  http::Client sameOrigin = client;
  // Set on a copy, so the caller's client keeps its own redirect rule for other requests.
  sameOrigin.sameOriginRedirects = true;
  auto reply = sameOrigin.send(req);
  if (!reply) {
    r.error = wrap("platform auth request failed: ", reply.error());
    return r;
  }
  r.status = reply->status;
  // The status is already stored here, so a reply that breaks off midway returns, say, 200
  // together with an error and an empty body. A caller that tested the status alone would take it
  // for a success.
  if (reply->bodyError) {
    r.error = wrap("read response: ", reply->bodyError);
    return r;
  }
  r.body = std::move(reply->body);
  return r;
}

namespace {

// Declared ahead because friendlyAuthError, defined before it, calls it.
std::string friendlyText(std::string_view body);

std::string friendlyWhole(std::string_view body) {
  std::string t = trim(body);
  return t.empty() ? "empty response body" : t;
}

}  // namespace

std::string responseText(std::string_view body, const Secrets& sent) {
  std::string t = trim(body);
  if (t.empty()) return "empty response body";
  return replyExcerpt(t, sent);
}

// A reason or detail as long as the reply itself is cut like the reply.
std::string friendlyAuthError(std::string_view body, const Secrets& sent) {
  // The text is picked out before it is cut. Cutting the raw body first could break a long JSON
  // reply in the middle, and it would no longer parse.
  return replyExcerpt(friendlyText(body), sent);
}

namespace {

// The text as it stands in the reply: the caller's excerpt redacts and
// cuts it.
std::string friendlyText(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->isObject()) return friendlyWhole(body);
  const json::Value* detail = doc->find("detail");
  auto nonEmptyText = [](const json::Value* v) { return v && v->isString() && !v->str().empty(); };
  // The reason wins over the error, and the code and capability are added to whichever was found.
  // {"detail":{"reason":"Denied","reason_code":"x","capability":"y"}} gives "Denied
  // (reason_code=x) (capability=y)". A detail object with none of these falls through to the
  // top-level error text and then to the whole body.
  if (detail && detail->isObject()) {
    std::vector<std::string> parts;
    if (const json::Value* reason = detail->find("reason"); nonEmptyText(reason)) {
      parts.push_back(reason->str());
    } else if (const json::Value* err = detail->find("error"); nonEmptyText(err)) {
      parts.push_back(err->str());
    }
    if (const json::Value* code = detail->find("reason_code"); nonEmptyText(code))
      parts.push_back("(reason_code=" + code->str() + ")");
    if (const json::Value* cap = detail->find("capability"); nonEmptyText(cap))
      parts.push_back("(capability=" + cap->str() + ")");
    if (!parts.empty()) return join(parts, " ");
  }
  if (detail && detail->isString() && !isBlank(detail->str())) return detail->str();
  if (const json::Value* err = doc->find("error"); err && err->isString() && !isBlank(err->str())) return err->str();
  return friendlyWhole(body);
}

}  // namespace

// ---- service bases ------------------------------------------------------------

std::string resolveAuthBaseURL(const std::string& baseURL, const std::string& authURLFlag, const Env& env) {
  // A blank flag counts as not given and leaves the choice to the environment and the base URL.
  std::string flag = trim(authURLFlag);
  if (!flag.empty()) return trimTrailingSlashes(flag);
  return config::ResolveAuthBaseURL(baseURL, env);
}

std::optional<std::string> frontendBaseURL(const std::string& baseURL, const Env& env) {
  // The configuration layer signals "no front end" with an empty string; it becomes nullopt here
  // so that callers have to handle the absence.
  std::string base = config::FrontendBaseURL(baseURL, env);
  if (base.empty()) return std::nullopt;
  return base;
}

void warnUnencryptedCredentials(const config::Store& store, std::string_view service, const std::string& address,
                                std::string_view fix) {
  if (!config::sendsTokenUnencrypted(address)) return;
  store.warnf(
      format("credentials for %s travel unencrypted to %s: plain http is only safe for this machine (localhost); use "
             "an https:// %s",
             {service, config::RedactURL(address), fix}));
}

void warnUnencryptedAuthBase(const config::Store& store, const std::string& authBase) {
  warnUnencryptedCredentials(store, "the auth service", authBase, "auth URL");
}

// ---- browser ----------------------------------------------------------------

Error openBrowser(const std::string& rawURL, const Env& env) {
  // Must precede the start of the program: an argument ends at its first NUL, so the browser would
  // otherwise get a shortened URL.
  if (Error e = refuseNulInPath("browser URL", rawURL)) return e;
  std::string text = trim(rawURL);
  auto u = url::Parse(text);
  if (!u || u->Host.empty()) return errorf(format("refusing to open invalid browser URL: %q", {url::RedactURL(text)}));
  if (u->Scheme != "http" && u->Scheme != "https")
    return errorf(format("refusing to open non-HTTP browser URL: %s", {u->Scheme}));
  // Looked up on the run's own PATH and started directly, so the URL reaches
  // it as one argument. Detached in its own session: a terminal's Ctrl-C
  // aimed at the waiting login must not take the browser down with it, and
  // nothing here waits for it.
  Invocation invocation;
  invocation.program = "xdg-open";
  // The same trimmed text that was parsed above, so the host and scheme checks hold for what is
  // opened.
  invocation.args = {text};
  Error e = StartProgram(invocation, env);
  // Only a failed start is reworded, with the system's text for its error number. Any other error,
  // and success, is returned unchanged.
  if (const auto* failed = e.as<ProgramStartError>())
    return errorf(format("start xdg-open: %s", {std::strerror(failed->code())}));
  return e;
}

// ---- token replies ------------------------------------------------------------

json::Value TokenGrantSpec::toJSON() const {
  json::Value r = json::Value::record();
  r.set("resource_type", resource_type);
  if (!resource_id.empty()) r.set("resource_id", resource_id);
  return r;
}

Result<DeviceTokenResponse> decodeDeviceTokenResponse(std::string_view body) {
  auto doc = platform::decodeReplyRecord(body);
  if (!doc) return doc.error();
  DeviceTokenResponse r;
  for (auto [key, field] : {std::pair<const char*, std::string*>{"access_token", &r.access_token},
                            {"token_type", &r.token_type},
                            {"prefix", &r.prefix},
                            {"tenant_id", &r.tenant_id},
                            {"enterprise_id", &r.enterprise_id}})
    if (Error e = platform::readReplyText(*doc, key, *field)) return e;
  if (Error e = platform::readReplyInt(*doc, "expires_in", r.expires_in)) return e;
  // An absent or null token object leaves r.token empty, which approvedAccessSummary reports as
  // missing details; a token of another type fails the whole decoding.
  if (const json::Value* t = doc->find("token"); t && !t->isNull()) {
    if (!t->isObject()) return platform::replyFieldError(*t, "token", "object");
    auto details = decodeTokenDetails(*t);
    if (!details) return details.error();
    r.token = std::move(*details);
  }
  return r;
}

json::Value DeviceTokenOutput::toJSON() const {
  json::Value r = json::Value::record();
  r.set("kind", kind);
  r.set("prefix", prefix);
  r.set("token_type", token_type);
  return r;
}

json::Value ApprovedAccessOutput::toJSON() const {
  json::Value r = json::Value::record();
  // Both lists are written even when empty, so a reader of the report finds them whether or not
  // details were available.
  r.set("available", available);
  r.set("capability_names", texts(capability_names));
  r.set("grant_specs", grantList(grant_specs));
  if (!reason.empty()) r.set("reason", reason);
  return r;
}

std::string inferTokenKind(std::string_view prefix, std::string_view token) {
  // The first match wins, and a match on either the prefix or the token itself is enough. No match
  // gives "", an unknown kind and not an error.
  if (startsWithEither(prefix, token, config::settings::kDevTokenPrefix)) return "dev";
  if (startsWithEither(prefix, token, config::settings::kOrgKeyPrefix)) return "api";
  if (startsWithEither(prefix, token, config::settings::kCITokenPrefix)) return "ci";
  return "";
}

DeviceTokenOutput deviceTokenSummary(const DeviceTokenResponse& r) {
  DeviceTokenOutput o;
  // The nested token details win over the top-level members. The prefix has to be settled before
  // the kind, because inferTokenKind uses it when the reply names no kind.
  o.prefix = r.token ? trim(r.token->prefix) : "";
  if (o.prefix.empty()) o.prefix = trim(r.prefix);
  o.kind = r.token ? trim(r.token->kind) : "";
  if (o.kind.empty()) o.kind = inferTokenKind(o.prefix, r.access_token);
  o.token_type = trim(r.token_type);
  if (o.token_type.empty()) o.token_type = "Bearer";
  return o;
}

ApprovedAccessOutput approvedAccessSummary(const DeviceTokenResponse& r) {
  ApprovedAccessOutput o;
  // Available with an empty capability list means the service sent details that list none;
  // unavailable means it sent no details at all.
  if (r.token) {
    o.available = true;
    o.capability_names = r.token->capability_names;
    o.grant_specs = r.token->grant_specs;
  } else {
    o.reason = "auth_service response did not include token grant details";
  }
  return o;
}

std::string tokenEnterpriseID(const DeviceTokenResponse& r) {
  std::string org = trim(r.enterprise_id);
  if (org.empty() && r.token) org = trim(r.token->enterprise_id);
  // Tested on the id already chosen, so this id at the top level ends the search and the nested
  // one is not consulted.
  if (org == kNoOrganisation) return "";
  return org;
}

json::Value loginReportHead(const config::Store& store, const std::string& configPath, const config::Profile& saved) {
  json::Value report = json::Value::record();
  report.set("status", "authenticated");
  report.set("profile_name", store.Name());
  report.set("config_path", configPath);
  report.set("profile", saved.Redacted());
  return report;
}

// The access token itself is not added: deviceTokenSummary reads it only to infer the kind and
// passes on kind, prefix and type.
void addTokenMembers(json::Value& report, const DeviceTokenResponse& r) {
  report.set("expires_in", r.expires_in);
  report.set("device_token", deviceTokenSummary(r).toJSON());
  report.set("approved_access", approvedAccessSummary(r).toJSON());
}

Error checkDeprecatedScopeFlags(bool local, bool global) {
  // The combination is tested first; otherwise the message about --local alone would hide the
  // conflict.
  if (local && global) return errorf("--local and --global are mutually exclusive");
  if (local) return errorf("--local is no longer supported; use --profile <name> for a worktree-independent profile");
  return {};
}

}  // namespace ks::cli
