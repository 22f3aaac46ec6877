// Read-only views of a Profile: completeness, display form, token kind and
// what the credential is expected to allow.
#include "base/strings.h"
#include "config/base_url.h"
#include "config/profile.h"
#include "config/settings.h"

namespace ks::config {
namespace {

// Tokens shorter than this are masked whole: showing eight of a dozen
// characters would give most of the secret away.
constexpr size_t kMinPartlyShownToken = 20;

json::Value textList(const std::vector<std::string>& items) {
  json::Value a = json::Value::array();
  for (const auto& s : items) a.push(s);
  return a;
}

}  // namespace

// A token of 19 characters becomes "****"; one of 20 shows its first and last four and hides the
// 12 between. The fixed "..." does not give away the length.
std::string RedactToken(const std::string& token) {
  if (token.empty()) return "";
  if (token.size() < kMinPartlyShownToken) return "****";
  return token.substr(0, 4) + "..." + token.substr(token.size() - 4);
}

// Validate, Redacted and Capabilities all take completeness from this list, so a new required
// value added here reaches all three. The entries are the key names that Redacted uses, in a fixed
// order.
std::vector<std::string> Profile::Missing() const {
  std::vector<std::string> out;
  if (isBlank(BaseURL)) out.push_back("base_url");
  if (isBlank(Token)) out.push_back("token");
  return out;
}

// An empty Error means success. With both values blank, the list in the message reads "base_url,
// token".
Error Profile::Validate() const {
  auto missing = Missing();
  if (missing.empty()) return {};
  std::string list = join(missing, ", ");
  std::string name = trim(profileName);
  // The hint for "prod" asks for no --base-url, since settings.h pins that profile to the
  // production address.
  if (name == "prod")
    return errorf(format("profile %q is not configured (missing %s); run: ks auth login", {name, list}));
  if (!name.empty())
    return errorf(
        format("profile %q is not configured (missing %s); run: ks auth login --profile %s --base-url <backend>",
               {name, list, name}));
  return errorf(format("missing required profile values: %s", {list}));
}

json::Value Profile::Redacted() const {
  json::Value m = json::Value::object();
  m.set("base_url", RedactURL(BaseURL));
  m.set("token", RedactToken(Token));
  m.set("missing", textList(Missing()));
  if (!isBlank(TenantID)) m.set("tenant_id", TenantID);
  if (!isBlank(OrgID)) {
    // The same id goes out under two keys, so a change to one must be made to the other.
    m.set("org_id", OrgID);
    m.set("enterprise_id", OrgID);
  }
  if (!isBlank(OrgScope)) {
    m.set("org_scope", trim(OrgScope));
    auto reachable = ReachableOrgIDs();
    if (!reachable.empty()) m.set("org_ids", textList(reachable));
  }
  return m;
}

// Judges the text of the token alone. The prefix is tested before the dots are counted, so
// "ksd_a.b.c" is still a dev_token.
std::string Profile::TokenKind() const {
  std::string t = trim(Token);
  if (t.empty()) return "missing";
  if (startsWith(t, settings::kDevTokenPrefix)) return "dev_token";
  size_t dots = 0;
  for (char c : t) dots += c == '.';
  // A signed JWT is three parts joined by two dots: "a.b.c" passes, while "a.b" is opaque. CI
  // tokens and organisation keys without dots are opaque here too.
  if (dots < 2) return "opaque_bearer";
  return "jwt_or_service_token";
}

// Its words differ from TokenKind's ("dev", not "dev_token"), so the two results can't be
// compared. "" covers both a blank token and one with no known prefix, and IsOrgPinned relies on
// that.
std::string Profile::PinnedCredentialKind() const {
  std::string t = trim(Token);
  if (startsWith(t, settings::kDevTokenPrefix)) return "dev";
  if (startsWith(t, settings::kCITokenPrefix)) return "ci";
  if (startsWith(t, settings::kOrgKeyPrefix)) return "org_key";
  return "";
}

bool Profile::IsOrgPinned() const { return !PinnedCredentialKind().empty(); }

// Works on a copy, so this profile keeps its own base URL while the token and the other values
// carry over.
Profile Profile::ForAuthService(const Env& env) const {
  Profile p = *this;
  p.BaseURL = ResolveAuthBaseURL(BaseURL, env);
  return p;
}

Capabilities Profile::Capabilities() const {
  // The "struct" is needed: inside this method the plain name Capabilities finds the method, not
  // the type.
  struct Capabilities c;
  std::string kind = TokenKind();
  if (!Missing().empty()) {
    c.ProfileComplete = false;
    c.BuilderWrites = c.WorkflowCreate = "unavailable";
    c.Reason = "profile is missing required base_url or token values";
    c.RequiredAuth = {"complete Kestrova profile"};
  } else {
    c.ProfileComplete = c.ReadReady = c.RuntimeReady = true;
    c.RequiredAuth = {"authenticated ks profile"};
    if (kind == "dev_token") {
      c.BuilderWrites = c.WorkflowCreate = "candidate";
      c.ZeroShotReady = true;
      c.Reason = std::string(settings::kDevTokenPrefix) +
                 " device tokens are approved user-context tokens for CLI/MCP read, runtime, and builder-write "
                 "operations; the platform write probe remains authoritative";
    } else if (kind == "jwt_or_service_token") {
      c.BuilderWrites = c.WorkflowCreate = "candidate";
      c.ZeroShotReady = true;
      c.Reason =
          "token is JWT-shaped; the platform will still be the authority on whether it is valid and authorized for "
          "writes";
    } else {
      c.BuilderWrites = c.WorkflowCreate = "unknown";
      c.Reason =
          "token is not a dev token and is not JWT-shaped; workflow-builder write compatibility cannot be inferred "
          "safely";
    }
  }
  // Set after both branches, so an incomplete profile reports its token kind too: a "ksd_" token
  // without a base URL gives "dev_token".
  c.TokenKind = kind;
  return c;
}

json::Value Capabilities::toJSON() const {
  json::Value r = json::Value::record();
  r.set("profile_complete", ProfileComplete);
  r.set("token_kind", TokenKind);
  r.set("read_ready", ReadReady);
  r.set("runtime_ready", RuntimeReady);
  r.set("builder_writes", BuilderWrites);
  r.set("workflow_create", WorkflowCreate);
  r.set("zero_shot_ready", ZeroShotReady);
  // An empty reason or required_auth is left out, so readers must treat both keys as optional.
  if (!Reason.empty()) r.set("reason", Reason);
  if (!RequiredAuth.empty()) r.set("required_auth", textList(RequiredAuth));
  return r;
}

}  // namespace ks::config
