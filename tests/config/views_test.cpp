#include <gtest/gtest.h>

#include "config/profile.h"
#include "config/settings.h"
#include "json/json.h"

namespace ks::config {
namespace {

std::string encoded(const json::Value& v) {
  auto s = json::encodeCompact(v);
  EXPECT_TRUE(s.ok()) << s.error().message();
  return s.ok() ? *s : "";
}

TEST(ProfileViews, MissingAndValidate) {
  Profile p;
  p.Token = "   ";
  EXPECT_EQ(p.Missing(), (std::vector<std::string>{"base_url", "token"}));
  EXPECT_EQ(p.Validate().message(), "missing required profile values: base_url, token");
  p.profileName = " prod ";
  EXPECT_EQ(p.Validate().message(), "profile \"prod\" is not configured (missing base_url, token); run: ks auth login");
  p.profileName = "dev";
  p.BaseURL = "https://x";
  EXPECT_EQ(p.Validate().message(),
            "profile \"dev\" is not configured (missing token); run: ks auth login --profile dev --base-url <backend>");
  p.Token = "t";
  EXPECT_TRUE(p.Missing().empty());
  EXPECT_TRUE(p.Validate().ok());
}

TEST(ProfileViews, RedactedMasksTokenAndPassword) {
  struct Case {
    std::string token, shown;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"   ", "****"},
           {"abcdefghi", "****"},
           {"0123456789012345678", "****"},  // 19 bytes: too short to show any of it
           {"01234567890123456789", "0123...6789"},
           {"ksd_aaaaaaaaaaaaaaaaaaaaaaaaaaaaZZZZ", "ksd_...ZZZZ"},
       }) {
    Profile p;
    p.Token = c.token;
    EXPECT_EQ(p.Redacted().find("token")->str(), c.shown) << c.token;
  }

  Profile p;
  p.BaseURL = "https://user:s3cret@x.example/workflow";
  p.Token = "01234567890123456789";
  EXPECT_EQ(encoded(p.Redacted()),
            R"({"base_url":"https://user:****@x.example/workflow","missing":[],"token":"0123...6789"})");

  p.TenantID = "t1";
  p.OrgID = "o1";
  p.OrgScope = " list ";
  p.OrgIDs = {"o2", "", " o1 "};
  EXPECT_EQ(encoded(p.Redacted()),
            R"({"base_url":"https://user:****@x.example/workflow","enterprise_id":"o1","missing":[],"org_id":"o1",)"
            R"("org_ids":["o1","o2"],"org_scope":"list","tenant_id":"t1","token":"0123...6789"})");
  p.OrgScope = "all";
  EXPECT_EQ(p.Redacted().find("org_ids"), nullptr);
}

TEST(ProfileViews, TokenKinds) {
  struct Case {
    std::string token, kind, pinned;
  };
  const std::string dev(settings::kDevTokenPrefix), ci(settings::kCITokenPrefix), key(settings::kOrgKeyPrefix);
  for (const Case& c : std::vector<Case>{
           {"", "missing", ""},
           {"  ", "missing", ""},
           {"opaque", "opaque_bearer", ""},
           {"a.b", "opaque_bearer", ""},
           {"a.b.c", "jwt_or_service_token", ""},
           {dev + "x.y.z", "dev_token", "dev"},
           {" " + ci + "abc", "opaque_bearer", "ci"},
           {key + "a.b.c", "jwt_or_service_token", "org_key"},
       }) {
    Profile p;
    p.Token = c.token;
    EXPECT_EQ(p.TokenKind(), c.kind) << c.token;
    EXPECT_EQ(p.PinnedCredentialKind(), c.pinned) << c.token;
    EXPECT_EQ(p.IsOrgPinned(), !c.pinned.empty()) << c.token;
  }
}

TEST(ProfileViews, CapabilitiesByCase) {
  Profile p;
  p.Token = std::string(settings::kDevTokenPrefix) + "abc";
  Capabilities c = p.Capabilities();  // base URL missing
  EXPECT_EQ(
      encoded(c.toJSON()),
      R"({"profile_complete":false,"token_kind":"dev_token","read_ready":false,"runtime_ready":false,)"
      R"("builder_writes":"unavailable","workflow_create":"unavailable","zero_shot_ready":false,)"
      R"("reason":"profile is missing required base_url or token values","required_auth":["complete Kestrova profile"]})");

  p.BaseURL = "https://x";
  c = p.Capabilities();
  EXPECT_TRUE(c.ProfileComplete && c.ReadReady && c.RuntimeReady && c.ZeroShotReady);
  EXPECT_EQ(c.BuilderWrites, "candidate");
  EXPECT_EQ(c.Reason.rfind(std::string(settings::kDevTokenPrefix) + " device tokens are approved", 0), 0u);
  EXPECT_EQ(c.RequiredAuth, std::vector<std::string>{"authenticated ks profile"});

  p.Token = "h.p.s";
  c = p.Capabilities();
  EXPECT_EQ(c.TokenKind, "jwt_or_service_token");
  EXPECT_EQ(c.WorkflowCreate, "candidate");

  p.Token = "opaque";
  c = p.Capabilities();
  EXPECT_EQ(c.BuilderWrites, "unknown");
  EXPECT_FALSE(c.ZeroShotReady);
  EXPECT_EQ(c.Reason,
            "token is not a dev token and is not JWT-shaped; workflow-builder write compatibility cannot be inferred "
            "safely");
}

TEST(ProfileViews, ForAuthService) {
  Profile p;
  p.BaseURL = "https://app.kestrova.com/workflow";
  p.Token = "t";
  Env env = Env::fromMap({}, "/");
  EXPECT_EQ(p.ForAuthService(env).BaseURL, "https://app.kestrova.com/auth");
  EXPECT_EQ(p.ForAuthService(env).Token, "t");
  EXPECT_EQ(p.ForAuthService(env.with("KS_AUTH_URL", "http://a/")).BaseURL, "http://a");
}

const char* kOrgA = "0a6f7b9e-1111-4222-8333-444455556666";
const char* kOrgB = "1b6f7b9e-1111-4222-8333-444455556666";
const char* kOrgC = "2c6f7b9e-1111-4222-8333-444455556666";

TEST(OrgScope, ListScopeReachesListedOrganisations) {
  Profile p;
  p.OrgID = kOrgA;
  p.OrgIDs = {kOrgB, std::string("  ") + kOrgA + " ", "", kOrgC};
  EXPECT_EQ(p.EffectiveOrgScope(), "list");
  EXPECT_EQ(p.ReachableOrgIDs(), (std::vector<std::string>{kOrgA, kOrgB, kOrgC}));
  EXPECT_TRUE(p.CanSelectOrg(kOrgB));
  EXPECT_FALSE(p.CanSelectOrg("  "));
  EXPECT_FALSE(p.CanSelectOrg("3d6f7b9e-1111-4222-8333-444455556666"));
  // Another spelling of a listed UUID is the same organisation.
  EXPECT_TRUE(p.CanSelectOrg("{1B6F7B9E-1111-4222-8333-444455556666}"));
  EXPECT_TRUE(p.CanSelectOrg("urn:uuid:2C6F7B9E-1111-4222-8333-444455556666"));
  EXPECT_TRUE(p.CanSelectOrg("2c6f7b9e111142228333444455556666"));

  p.OrgIDs.push_back("{0A6F7B9E-1111-4222-8333-444455556666}");  // a duplicate in another form
  EXPECT_EQ(p.ReachableOrgIDs().size(), 3u);

  p.OrgScope = " enterprise ";
  EXPECT_EQ(p.EffectiveOrgScope(), "enterprise");
  EXPECT_TRUE(p.ReachableOrgIDs().empty());
  EXPECT_TRUE(p.CanSelectOrg("anything"));
}

}  // namespace
}  // namespace ks::config
