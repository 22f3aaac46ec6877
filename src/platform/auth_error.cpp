/*
 * Turns a 401, 403 or 422 reply into an AuthError, and an AuthError into the text shown to the
 * user. parseAuthError decodes the body, copies the members of `detail` out as strings and settles
 * the reason code; message() then picks a headline and next steps from the reason code, the
 * credential kind and the status. The parser does not set Credential, so a caller must fill it in
 * before message(), or the advice is worded for a dev token.
 */
#include "platform/auth_error.h"

#include "base/strings.h"
#include "config/settings.h"
#include "json/json.h"

namespace ks::platform {
namespace {

// The pointers borrow from the json::Value given to decodeAuthReply, so that value has to outlive
// the reply; parseAuthError keeps it in `parsed` until it returns.
struct AuthReply {
  const json::Value* detail = nullptr;  // any JSON value, nullptr when absent
  std::string error;
  bool errorSet = false;  // present and not null
  const json::Value* code = nullptr;
};

// The reply decoded the way a loose reader would: an object (or null) with
// an optional string `error`; anything else does not decode.
bool decodeAuthReply(const json::Value& v, AuthReply& out) {
  // A body of `null` decodes with nothing set: a 401 or 403 is still reported, while a 422 fails
  // the later test on `detail`.
  if (v.isNull()) return true;
  if (!v.isObject()) return false;
  // A null `error` counts as absent, but one of another type fails the whole decode before
  // `detail` is read: a 403 with {"error": 5, "detail": {...}} is reported with no reason or
  // capability.
  if (const json::Value* e = v.find("error"); e && !e->isNull()) {
    if (!e->isString()) return false;
    out.error = e->str();
    out.errorSet = true;
  }
  // Both may be nullptr or of any JSON type; parseAuthError and codeIsBlank check the type before
  // use.
  out.detail = v.find("detail");
  out.code = v.find("code");
  return true;
}

// Absent, null and whitespace-only all count as blank. Any other value, even the number 0, is a
// real code and rules a 422 out as an authorisation refusal.
bool codeIsBlank(const json::Value* code) {
  return !code || code->isNull() || (code->isString() && isBlank(code->str()));
}

// The reason code wins over the status, which decides only when the code is empty or not in the
// table. authErrorHeader swaps the exact words "Your dev token" for other credentials, so a
// sentence that rephrases them loses that substitution.
std::string header(const AuthError& e) {
  static const std::pair<std::string_view, std::string_view> byReason[] = {
      {"no_grant", "You have no access grants for this resource."},
      {"cross_tenant", "This operation crosses an organization boundary."},
      {"token_lacks_cap", "Your dev token does not include the required capability."},
      {"token_org_mismatch", "The saved organization selector does not match this credential."},
      {"token_out_of_scope", "Your dev token is not scoped to this resource."},
      {"role_lacks_capability", "Your user role does not have the required capability."},
      {"binding_scope_too_narrow", "Your role's binding scope cannot wield the required capability."},
  };
  // The match is exact, case included; parseAuthError has already trimmed the code.
  for (const auto& [code, sentence] : byReason)
    if (e.ReasonCode == code) return std::string(sentence);
  switch (e.StatusCode) {
    case 401: return "Token is invalid, expired, or revoked.";
    case 403: return "Permission denied by auth-service.";
    case 422: return "Auth-service rejected the request as structurally invalid.";
    default: return "";
  }
}

// Each search resumes after the inserted text, so a `to` that contains `from` cannot loop. `from`
// must not be empty: it would match at every position and the string would grow without end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// With token_lacks_cap, a CI credential reads "This CI credential does not include the required
// capability." Sentences without the phrase, such as the one about the user role, pass through
// unchanged.
std::string authErrorHeader(const AuthError& e) {
  std::string h = header(e);
  if (e.Credential == CredentialKind::CI) return replaceAll(std::move(h), "Your dev token", "This CI credential");
  if (e.Credential == CredentialKind::OrgKey) return replaceAll(std::move(h), "Your dev token", "This org API key");
  return h;
}

// An empty capability becomes a visible placeholder, so the printed command keeps its shape; an
// empty workflow drops the --workflow option altogether.
std::string remintHint(const std::string& capability, const std::string& workflow) {
  std::string cap = capability.empty() ? "<missing-capability>" : capability;
  std::string s = "Next steps:\n";
  s += "  1. Re-mint the dev token with the missing capability:\n";
  if (!workflow.empty())
    s += format("       ks auth login --capability %s --workflow %s [other caps...]\n", {cap, workflow});
  else
    s += format("       ks auth login --capability %s [other caps...]\n", {cap});
  s += "     (Previous capabilities are NOT inherited — pass every cap you still need.)\n";
  s += "\n  2. If your role does not grant this capability, ask your org admin to\n";
  s += "     grant it via Settings → Access Management.\n";
  return s;
}

// An empty `lead` leaves out its paragraph, and an empty capability turns into general wording so
// that the sentence still reads whole.
std::string adminHint(const std::string& capability, const std::string& lead) {
  std::string s = "Next step:\n";
  if (!lead.empty()) s += format("  %s\n\n", {lead});
  s += format("  Ask your org admin to grant your role %s via\n",
              {capability.empty() ? std::string("the required capability") : capability});
  s += "  Settings → Access Management. Alternatively, an admin can mint an\n";
  // The prefix comes from the settings constant, so the hint follows it if it changes.
  s += "  org API key (" + std::string(config::settings::kOrgKeyPrefix) + "*) with the required capabilities and\n";
  s += "  hand it to you for this operation.\n";
  return s;
}

// Step 2 appears only when the reply named a capability; step 1 stands by itself otherwise.
std::string ciTrustPolicyHint(const std::string& capability) {
  std::string s = "Next steps:\n";
  s += "  This is a CI credential from GitHub OIDC — it cannot be re-minted here.\n\n";
  s += "  1. Open Settings -> CI Access and edit this repository's trust policy.\n";
  s += "     Add the environment or workflow this run needs.\n";
  s += "     A policy scoped to specific environments does NOT gain environments\n";
  s += "     created after it was registered — that is deliberate.\n";
  if (!capability.empty()) s += format("\n  2. The policy must grant: %s\n", {capability});
  return s;
}

std::string orgKeyHint(const std::string& capability) {
  std::string s = "Next steps:\n";
  s += "  This is an org API key. Its capabilities and grants were fixed when it\n";
  s += "  was minted and cannot be widened in place — `ks auth login` would mint a\n";
  s += "  personal dev token instead, not fix this key.\n\n";
  s += "  1. Ask an org admin to mint a replacement key that grants:\n";
  if (!capability.empty())
    s += format("       %s\n", {capability});
  else
    s += "       the capability named above\n";
  s += "     via Settings -> Access Management, then replace the stored secret.\n";
  s += "\n  2. If the key is environment-scoped, confirm the target environment is\n";
  s += "     in its grant: an empty environment list means all environments, but a\n";
  s += "     non-empty one is a hard allowlist.\n";
  return s;
}

// The service's reason is printed here because message() leaves it out for cross_tenant; printing
// it in both places would repeat it.
std::string crossTenantBlock(const AuthError& e) {
  std::string s = "Next step:\n";
  if (!e.Reason.empty()) s += format("  auth-service says: %s\n\n", {e.Reason});
  s += "  This is either the token's scope or your role. Check the scope first:\n\n";
  s += "    1. Your token may not be scoped to the other organization.\n";
  s += "       Run `ks auth inspect` to see which organizations it covers. If the\n";
  s += "       far side is missing, re-run `ks auth login` and select BOTH.\n\n";
  s += format("    2. If the token already covers both, you need %s in each of\n",
              {e.Capability.empty() ? std::string("the required capability") : e.Capability});
  s += "       them. Ask an admin of the other organization to grant that role —\n";
  s += "       an ordinary admin of both is sufficient. A platform super_admin\n";
  s += "       assignment also works and spans every organization, but is not\n";
  s += "       required.\n";
  return s;
}

// The order of the tests matters. An organisation mismatch is cured in the local profile or
// environment, so it comes before the credential kind. CI and organisation keys return next,
// because the later branches talk of re-minting a dev token or of the user's role: a CI credential
// with token_lacks_cap gets the trust policy hint, not a login command.
std::string authErrorNextSteps(const AuthError& e) {
  const std::string& cap = e.Capability;
  if (e.ReasonCode == "token_org_mismatch")
    return "Next step:\n  Update the active profile's org_id, or remove the stale KS_ORG_ID /\n"
           "  KS_ENTERPRISE_ID override, so it matches the credential's organization.\n"
           "  Run `ks auth profile` without an override to confirm the authoritative org.\n";
  if (e.Credential == CredentialKind::CI) return ciTrustPolicyHint(cap);
  if (e.Credential == CredentialKind::OrgKey) return orgKeyHint(cap);
  if (e.ReasonCode == "no_grant") return adminHint("", "You have no role binding for this resource type at all.");
  if (e.ReasonCode == "cross_tenant") return crossTenantBlock(e);
  if (e.ReasonCode == "token_lacks_cap") return remintHint(cap, "");
  // AuthError carries no workflow id, so the command shows a placeholder and the added note says
  // what to put there.
  if (e.ReasonCode == "token_out_of_scope")
    return remintHint(cap, "<workflow-uuid>") +
           "\n  (Workflow UUID is the resource you were trying to act on. "
           "Omit --workflow entirely to get org-wide scope, subject to your role.)\n";
  if (e.ReasonCode == "role_lacks_capability")
    return adminHint(cap,
                     "This cannot be fixed by re-minting the token — your role itself does not grant this capability.");
  if (e.ReasonCode == "binding_scope_too_narrow")
    return adminHint(
        cap, "This capability requires an 'All workflows' binding on your role. Re-minting the token will not help.");
  // Reached only when no reason code above matched, so a 401 with token_lacks_cap has already been
  // given the re-mint command with its capability.
  if (e.StatusCode == 401) return "Next step:\n  Run `ks auth login` to mint a fresh dev token.\n";
  // The fallback for a 403 or 422 whose reason code is empty or unknown. Since the cause is
  // uncertain, it offers the re-mint and then the admin.
  return remintHint(cap, "") + "\nIf re-minting does not resolve it, follow up with your org admin.\n";
}

// A missing member, a null and a value of another type all become "", so callers need only test
// for empty.
std::string trimmedString(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->isString() ? trim(v->str()) : std::string();
}

}  // namespace

// Each optional block brings its own line breaks, so an empty field leaves no gap. The request id
// comes last, after the next steps.
std::string AuthError::message() const {
  std::string s = format("ERROR: %s\n\n", {authErrorHeader(*this)});
  if (!Reason.empty() && ReasonCode != "cross_tenant") s += format("  auth-service says: %s\n\n", {Reason});
  if (!Capability.empty()) s += format("  Required capability: %s\n\n", {Capability});
  s += authErrorNextSteps(*this);
  if (!RequestID.empty()) s += format("\n  Reference: %s\n", {RequestID});
  return s;
}

// A 401 or 403 always yields an AuthError, even when its body is unreadable; a 422 yields one only
// when its body has the right shape, since the status alone does not tell a refusal from a
// validation failure.
std::optional<AuthError> parseAuthError(int status, std::string_view body, const std::string& requestID) {
  if (status != 401 && status != 403 && status != 422) return std::nullopt;
  AuthError e;
  e.StatusCode = status;
  e.RequestID = requestID;
  // Stored before parsing, so the early return for an undecodable body still carries the raw text.
  e.RawDetail = std::string(body);

  auto parsed = json::parse(body);
  AuthReply reply;
  if (!parsed || !decodeAuthReply(*parsed, reply)) {
    if (status == 422) return std::nullopt;
    return e;
  }
  // A 422 counts only with no code, no `error` text and a `detail` that is a string or an object.
  // {"detail": "x"} passes; {"detail": [...]}, the list form of validation errors, does not, nor
  // does {"detail": "x", "code": "bad"}.
  if (status == 422) {
    bool detailOK = reply.detail && (reply.detail->isString() || reply.detail->isObject());
    if (!codeIsBlank(reply.code) || !reply.error.empty() || !detailOK) return std::nullopt;
  }
  if (reply.detail && reply.detail->isObject()) {
    const json::Value& d = *reply.detail;
    e.Capability = trimmedString(d, "capability");
    e.Reason = trimmedString(d, "reason");
    e.ReasonCode = trimmedString(d, "reason_code");
    e.RoleName = trimmedString(d, "role_name");
    // The reason is sought in order: `reason` in the detail, `error` in the detail, then the
    // top-level `error`, each used only if the ones before are empty.
    if (e.Reason.empty()) e.Reason = trimmedString(d, "error");
  } else if (reply.detail && reply.detail->isString()) {
    // A plain string is kept as sent, without the trimming that members of an object get.
    e.Reason = reply.detail->str();
  }
  if (e.Reason.empty()) e.Reason = reply.error;
  // Some refusals carry the mismatch only in their wording. Both fragments must be present, and a
  // code the service sent is never overridden. Setting the code here gives the user the mismatch
  // headline and the profile advice instead of the general 403 text.
  if (status == 403 && e.ReasonCode.empty() &&
      startsWith(e.Reason, "cross tenant access denied: credential is scoped to organization ") &&
      contains(e.Reason, ", not the requested "))
    e.ReasonCode = "token_org_mismatch";
  return e;
}

}  // namespace ks::platform
