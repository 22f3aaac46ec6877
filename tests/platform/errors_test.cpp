// Reading authorisation and billing refusals and their guidance texts.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/auth_error.h"
#include "platform/billing_error.h"

namespace ks::platform {
namespace {

AuthError mustParse(int status, const std::string& body, const std::string& requestID = "") {
  auto e = parseAuthError(status, body, requestID);
  EXPECT_TRUE(e.has_value()) << status << " " << body;
  return e.value_or(AuthError{});
}

const std::string kLacksCap =
    R"({"detail":{"reason_code":"token_lacks_cap","capability":"workflow.design.write","reason":"  cap missing  ","role_name":"viewer"}})";

TEST(AuthErrorRead, WhichRepliesApply) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool applies;
  };
  std::vector<Case> cases = {
      {"401 not JSON", 401, "nope", true},
      {"403 array", 403, "[1]", true},
      {"403 error not a string", 403, R"({"error":5})", true},
      {"401 null", 401, "null", true},
      {"422 detail object", 422, R"({"detail":{"reason":"x"}})", true},
      {"422 detail string", 422, R"({"detail":"bad shape"})", true},
      {"422 blank code", 422, R"({"detail":"x","code":"  ","error":null})", true},
      {"422 empty error", 422, R"({"detail":"x","error":""})", true},
      {"422 detail list", 422, R"({"detail":[{"msg":"x"}]})", false},
      {"422 no detail", 422, R"({"error":""})", false},
      {"422 code", 422, R"({"detail":"x","code":"invalid_payload"})", false},
      {"422 numeric code", 422, R"({"detail":"x","code":7})", false},
      {"422 error", 422, R"({"detail":"x","error":"validation_failed"})", false},
      {"422 blank error", 422, R"({"detail":"x","error":" "})", false},
      {"422 not JSON", 422, "oops", false},
      {"422 null", 422, "null", false},
      {"400", 400, R"({"detail":"x"})", false},
      {"402", 402, R"({"detail":"x"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAuthError(c.status, c.body, "").has_value(), c.applies) << c.name;
}

TEST(AuthErrorRead, Fields) {
  AuthError e = mustParse(403, kLacksCap, "req-1");
  EXPECT_EQ(e.StatusCode, 403);
  EXPECT_EQ(e.Capability, "workflow.design.write");
  EXPECT_EQ(e.Reason, "cap missing");
  EXPECT_EQ(e.ReasonCode, "token_lacks_cap");
  EXPECT_EQ(e.RoleName, "viewer");
  EXPECT_EQ(e.RequestID, "req-1");
  EXPECT_EQ(e.RawDetail, kLacksCap);

  EXPECT_EQ(mustParse(403, R"({"detail":{"error":" inner "},"error":"outer"})").Reason, "inner");
  EXPECT_EQ(mustParse(403, R"({"detail":{"capability":5},"error":" outer "})").Reason, " outer ");
  EXPECT_EQ(mustParse(403, R"({"detail":{"capability":5}})").Capability, "");
  EXPECT_EQ(mustParse(401, R"({"detail":"  kept as is "})").Reason, "  kept as is ");

  const std::string cross = "cross tenant access denied: credential is scoped to organization a, not the requested b";
  EXPECT_EQ(mustParse(403, json::quoteString(cross).insert(0, "{\"detail\":").append("}")).ReasonCode,
            "token_org_mismatch");
  EXPECT_EQ(mustParse(401, "{\"detail\":" + json::quoteString(cross) + "}").ReasonCode, "");
  EXPECT_EQ(mustParse(403, R"({"detail":{"reason_code":"no_grant","reason":")" + cross + "\"}}").ReasonCode,
            "no_grant");
}

TEST(AuthErrorText, UserTokenLacksCapability) {
  AuthError e = mustParse(403, kLacksCap, "req-1");
  EXPECT_EQ(e.message(),
            "ERROR: Your dev token does not include the required capability.\n\n"
            "  auth-service says: cap missing\n\n"
            "  Required capability: workflow.design.write\n\n"
            "Next steps:\n"
            "  1. Re-mint the dev token with the missing capability:\n"
            "       ks auth login --capability workflow.design.write [other caps...]\n"
            "     (Previous capabilities are NOT inherited — pass every cap you still need.)\n"
            "\n  2. If your role does not grant this capability, ask your org admin to\n"
            "     grant it via Settings → Access Management.\n"
            "\n  Reference: req-1\n");
}

TEST(AuthErrorText, CIAndOrgKeyCredentials) {
  AuthError e = mustParse(403, kLacksCap);
  e.Credential = CredentialKind::CI;
  EXPECT_EQ(e.message(),
            "ERROR: This CI credential does not include the required capability.\n\n"
            "  auth-service says: cap missing\n\n"
            "  Required capability: workflow.design.write\n\n"
            "Next steps:\n"
            "  This is a CI credential from GitHub OIDC — it cannot be re-minted here.\n\n"
            "  1. Open Settings -> CI Access and edit this repository's trust policy.\n"
            "     Add the environment or workflow this run needs.\n"
            "     A policy scoped to specific environments does NOT gain environments\n"
            "     created after it was registered — that is deliberate.\n"
            "\n  2. The policy must grant: workflow.design.write\n");

  AuthError k = mustParse(401, "nope");
  k.Credential = CredentialKind::OrgKey;
  EXPECT_EQ(k.message(),
            "ERROR: Token is invalid, expired, or revoked.\n\n"
            "Next steps:\n"
            "  This is an org API key. Its capabilities and grants were fixed when it\n"
            "  was minted and cannot be widened in place — `ks auth login` would mint a\n"
            "  personal dev token instead, not fix this key.\n\n"
            "  1. Ask an org admin to mint a replacement key that grants:\n"
            "       the capability named above\n"
            "     via Settings -> Access Management, then replace the stored secret.\n"
            "\n  2. If the key is environment-scoped, confirm the target environment is\n"
            "     in its grant: an empty environment list means all environments, but a\n"
            "     non-empty one is a hard allowlist.\n");

  AuthError scoped = mustParse(403, R"({"detail":{"reason_code":"token_out_of_scope"}})");
  scoped.Credential = CredentialKind::OrgKey;
  EXPECT_EQ(scoped.message().substr(0, 58), "ERROR: This org API key is not scoped to this resource.\n\nN");
}

TEST(AuthErrorText, NextStepsPerReason) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string want;
  };
  std::vector<Case> cases = {
      {"401 not JSON", "nope", 401,
       "ERROR: Token is invalid, expired, or revoked.\n\nNext step:\n  Run `ks auth login` to mint a fresh dev token.\n"},
      {"org mismatch",
       R"({"detail":"cross tenant access denied: credential is scoped to organization a, not the requested b"})", 403,
       "ERROR: The saved organization selector does not match this credential.\n\n"
       "  auth-service says: cross tenant access denied: credential is scoped to organization a, not the requested b\n\n"
       "Next step:\n  Update the active profile's org_id, or remove the stale KS_ORG_ID /\n"
       "  KS_ENTERPRISE_ID override, so it matches the credential's organization.\n"
       "  Run `ks auth profile` without an override to confirm the authoritative org.\n"},
      {"no grant", R"({"detail":{"reason_code":"no_grant","capability":"run.create"}})", 403,
       "ERROR: You have no access grants for this resource.\n\n"
       "  Required capability: run.create\n\n"
       "Next step:\n  You have no role binding for this resource type at all.\n\n"
       "  Ask your org admin to grant your role the required capability via\n"
       "  Settings → Access Management. Alternatively, an admin can mint an\n"
       "  org API key (ksk_*) with the required capabilities and\n"
       "  hand it to you for this operation.\n"},
      {"cross tenant", R"({"detail":{"reason_code":"cross_tenant","reason":"other org"}})", 403,
       "ERROR: This operation crosses an organization boundary.\n\n"
       "Next step:\n  auth-service says: other org\n\n"
       "  This is either the token's scope or your role. Check the scope first:\n\n"
       "    1. Your token may not be scoped to the other organization.\n"
       "       Run `ks auth inspect` to see which organizations it covers. If the\n"
       "       far side is missing, re-run `ks auth login` and select BOTH.\n\n"
       "    2. If the token already covers both, you need the required capability in each of\n"
       "       them. Ask an admin of the other organization to grant that role —\n"
       "       an ordinary admin of both is sufficient. A platform super_admin\n"
       "       assignment also works and spans every organization, but is not\n"
       "       required.\n"},
      {"out of scope", R"({"detail":{"reason_code":"token_out_of_scope"}})", 403,
       "ERROR: Your dev token is not scoped to this resource.\n\n"
       "Next steps:\n  1. Re-mint the dev token with the missing capability:\n"
       "       ks auth login --capability <missing-capability> --workflow <workflow-uuid> [other caps...]\n"
       "     (Previous capabilities are NOT inherited — pass every cap you still need.)\n"
       "\n  2. If your role does not grant this capability, ask your org admin to\n"
       "     grant it via Settings → Access Management.\n"
       "\n  (Workflow UUID is the resource you were trying to act on. "
       "Omit --workflow entirely to get org-wide scope, subject to your role.)\n"},
      {"role lacks", R"({"detail":{"reason_code":"role_lacks_capability","capability":"c.x"}})", 403,
       "ERROR: Your user role does not have the required capability.\n\n  Required capability: c.x\n\n"
       "Next step:\n  This cannot be fixed by re-minting the token — your role itself does not grant this capability.\n\n"
       "  Ask your org admin to grant your role c.x via\n"
       "  Settings → Access Management. Alternatively, an admin can mint an\n"
       "  org API key (ksk_*) with the required capabilities and\n  hand it to you for this operation.\n"},
      {"binding scope", R"({"detail":{"reason_code":"binding_scope_too_narrow"}})", 403,
       "ERROR: Your role's binding scope cannot wield the required capability.\n\n"
       "Next step:\n  This capability requires an 'All workflows' binding on your role. Re-minting the token will not help.\n\n"
       "  Ask your org admin to grant your role the required capability via\n"
       "  Settings → Access Management. Alternatively, an admin can mint an\n"
       "  org API key (ksk_*) with the required capabilities and\n  hand it to you for this operation.\n"},
      {"403 generic", R"({"error":"forbidden"})", 403,
       "ERROR: Permission denied by auth-service.\n\n  auth-service says: forbidden\n\n"
       "Next steps:\n  1. Re-mint the dev token with the missing capability:\n"
       "       ks auth login --capability <missing-capability> [other caps...]\n"
       "     (Previous capabilities are NOT inherited — pass every cap you still need.)\n"
       "\n  2. If your role does not grant this capability, ask your org admin to\n"
       "     grant it via Settings → Access Management.\n"
       "\nIf re-minting does not resolve it, follow up with your org admin.\n"},
      {"422", R"({"detail":{"reason":"shape"}})", 422,
       "ERROR: Auth-service rejected the request as structurally invalid.\n\n  auth-service says: shape\n\n"
       "Next steps:\n  1. Re-mint the dev token with the missing capability:\n"
       "       ks auth login --capability <missing-capability> [other caps...]\n"
       "     (Previous capabilities are NOT inherited — pass every cap you still need.)\n"
       "\n  2. If your role does not grant this capability, ask your org admin to\n"
       "     grant it via Settings → Access Management.\n"
       "\nIf re-minting does not resolve it, follow up with your org admin.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(mustParse(c.status, c.body).message(), c.want) << c.name;

  // The organisation mismatch gets its fixed step whatever the credential.
  AuthError ci = mustParse(403, cases[1].body);
  ci.Credential = CredentialKind::CI;
  EXPECT_EQ(ci.message(), cases[1].want);
}

TEST(BillingErrorRead, FieldsAndNumbers) {
  EXPECT_FALSE(parseBillingError(403, "{}", "").has_value());
  auto e = parseBillingError(
      402,
      R"({"detail":" no tasks ","error":"billing_insufficient_tasks","available_task_balance":0,"task_balance":12,"required_action":"top_up","billing_url":"https://b/x"})",
      "r-2");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message, "no tasks");
  EXPECT_EQ(e->AvailableTaskBalance, "0");
  EXPECT_EQ(e->balance(), "0");
  EXPECT_EQ(e->RequestID, "r-2");

  struct Case {
    std::string literal, want;
  };
  std::vector<Case> cases = {
      {"12", "12"},
      {"12.50", "12.5"},
      {"-3", "-3"},
      {"123456", "123456"},
      {"1000000", "1e+06"},
      {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1.5e-7", "1.5e-07"},
      {"1e100", "1e+100"},
      {"\"  text \"", "text"},
      {"true", ""},
      {"null", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) {
    auto obj = json::parse("{\"k\":" + c.literal + "}");
    ASSERT_TRUE(obj.ok()) << c.literal;
    EXPECT_EQ(anyStringField(*obj, "k"), c.want) << c.literal;
  }
  EXPECT_EQ(anyStringField(*json::parse("{}"), "k"), "");
}

TEST(BillingErrorText, Blocks) {
  const std::string topUp =
      "Next steps:\n  1. Run `ks billing status` to check the current task balance.\n"
      "  2. Run `ks billing top-up --amount-usd <amount>` to add tasks.\n";
  const std::string generic =
      "Next steps:\n  1. Run `ks billing status` to inspect the account state.\n"
      "  2. Contact your organization admin or Kestrova support if the account should be runnable.\n";
  struct Case {
    const char* name;
    std::string body;
    std::string requestID;
    std::string want;
  };
  std::vector<Case> cases = {
      {"full",
       R"({"detail":"Out of tasks","error":"billing_insufficient_tasks","available_task_balance":0,"task_balance":12,"required_action":"top_up","billing_url":"https://app/billing"})",
       "r-1",
       "ERROR: Billing blocked this run.\n\n  Out of tasks\n  Reason: billing_insufficient_tasks\n  Available tasks: 0\n\n" +
           topUp + "\n  Billing page: https://app/billing\n\n  Reference: r-1\n"},
      {"task balance only", R"({"task_balance":"7"})", "",
       "ERROR: Billing blocked this run.\n\n  Available tasks: 7\n\n" + generic},
      {"action wins", R"({"error":"billing_insufficient_tasks","required_action":"retry_later"})", "",
       "ERROR: Billing blocked this run.\n\n  Reason: billing_insufficient_tasks\n\n"
       "Next step:\n  Retry after the billing service recovers. If this persists, contact Kestrova support.\n"},
      {"contact support", R"({"required_action":"contact_support"})", "",
       "ERROR: Billing blocked this run.\n\n\nNext step:\n  Contact your organization admin or Kestrova support to "
       "unblock billing for this account.\n"},
      {"code picks top-up", R"({"error":"billing_account_blocked","required_action":"other"})", "",
       "ERROR: Billing blocked this run.\n\n  Reason: billing_account_blocked\n\n" + topUp},
      {"payment failed", R"({"error":"billing_payment_failed"})", "",
       "ERROR: Billing blocked this run.\n\n  Reason: billing_payment_failed\n\n" + topUp},
      {"not JSON", "<html>402</html>", "r-3",
       "ERROR: Billing blocked this run.\n\n\n" + generic + "\n  Reference: r-3\n"},
      {"list", "[1,2]", "", "ERROR: Billing blocked this run.\n\n\n" + generic},
  };
  for (const auto& c : cases) {
    auto e = parseBillingError(402, c.body, c.requestID);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->message(), c.want) << c.name;
    EXPECT_EQ(e->RawDetail, c.body);
  }
}

}  // namespace
}  // namespace ks::platform
