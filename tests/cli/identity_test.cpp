/*
 * Checks how doIdentityRequest picks the host, sends the profile's credentials and reports
 * failures. Each test writes a profile to a store, sets the replies of a fake platform server,
 * makes the call and then reads back what the server received. The call returns a reply and an
 * error together, and the tests cover both halves.
 */
#include "cli/identity.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "platform/auth_error.h"
#include "cli/store_fixture.h"

namespace ks::cli {
namespace {

// gtest builds a new fixture for each test, so request counts, replies and the profile start
// afresh.
class IdentityRequestTest : public ::testing::Test {
 protected:
  test::FakePlatform fake;
  test::StoreFixture fx;
};

TEST_F(IdentityRequestTest, GoesToTheHostRootWithTheProfilesCredentials) {
  // The last argument is spliced into the profile's JSON after the token, hence its leading comma.
  // The "/workflow/" path must not show up in the request target.
  fx.writeProfile(fake.url() + "/workflow/", "tok", R"(,"tenant_id":"t-1","org_id":"org-1")");
  fake.on("POST", "/api/organizations", test::json(201, R"({"id":"o"})"));
  json::Value body = json::Value::object();
  body.set("name", "Acme");
  auto [resp, err] = doIdentityRequest(fx.context(), "POST", "/api/organizations", body);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(resp.StatusCode, 201);
  EXPECT_EQ(resp.Body, R"({"id":"o"})");
  auto req = fake.last();
  EXPECT_EQ(req.target, "/api/organizations");
  EXPECT_EQ(req.body, R"({"name":"Acme"})");
  EXPECT_EQ(req.header("authorization"), "Bearer tok");
  EXPECT_EQ(req.header("x-tenant-id"), "t-1");
  // The profile's org_id travels under the enterprise header name.
  EXPECT_EQ(req.header("x-enterprise-id"), "org-1");
  EXPECT_EQ(req.header("content-type"), "application/json");
}

TEST_F(IdentityRequestTest, MessagingOverrideWinsOverTheProfile) {
  // The profile points at a closed port; only the override can reach the fake.
  fx.writeProfile("http://127.0.0.1:1/workflow", "tok");
  // The spaces and the final slash have to be trimmed, or the target would not be exactly
  // "/api/organizations".
  fx.setEnv({{"KS_MESSAGING_BACKEND_URL", "  " + fake.url() + "/ "}});
  fake.on("GET", "/api/organizations", test::json(200, R"({"data":[]})"));
  auto [resp, err] = doIdentityRequest(fx.context(), "GET", "/api/organizations");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(fake.last().target, "/api/organizations");
  EXPECT_EQ(fake.last().body, "");
  // A call without a body sends no content type either.
  EXPECT_FALSE(fake.last().has("content-type"));
}

TEST_F(IdentityRequestTest, EmptyBaseURLNeedsTheOverride) {
  fx.writeProfile("", "tok");
  auto [none, err] = doIdentityRequest(fx.context(), "GET", "/api/organizations");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("base_url"), std::string::npos) << err.message();
  EXPECT_EQ(none.StatusCode, 0);
  // The missing address is noticed before anything is sent.
  EXPECT_EQ(fake.count(), 0u);

  fx.setEnv({{"KS_MESSAGING_BACKEND_URL", fake.url()}});
  fake.on("GET", "/api/organizations", test::json(200, "{}"));
  auto [resp, err2] = doIdentityRequest(fx.context(), "GET", "/api/organizations");
  ASSERT_FALSE(err2) << err2.message();
  EXPECT_EQ(fake.count(), 1u);
}

TEST_F(IdentityRequestTest, RefusalKeepsTheReplyAndTheErrorType) {
  fx.writeProfile(fake.url(), "tok");
  fake.on("DELETE", "/api/organizations/o/members/m", test::json(403, R"({"detail":"nope"})"));
  auto [resp, err] = doIdentityRequest(fx.context(), "DELETE", "/api/organizations/o/members/m");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is<platform::AuthError>()) << err.message();
  // An HTTP refusal fills both halves, so a caller can still read the status and detail.
  EXPECT_EQ(resp.StatusCode, 403);
  EXPECT_EQ(resp.Body, R"({"detail":"nope"})");

  // Given one argument, writeProfile stores it as the raw file text, here JSON that can't be
  // parsed. Loading fails before any request, which leaves the status at 0.
  fx.writeProfile("{broken");
  auto [r2, loadErr] = doIdentityRequest(fx.context(), "GET", "/api/organizations");
  ASSERT_TRUE(loadErr);
  EXPECT_EQ(loadErr.message().rfind("parse profile ", 0), 0u) << loadErr.message();
  EXPECT_EQ(r2.StatusCode, 0);
}

}  // namespace
}  // namespace ks::cli
