#include "cli/auth/auth_fixture.h"

namespace ks::test {
namespace {

class GitHubOIDCTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    h.writeProfile("ci", R"({"base_url":")" + base() + R"(","token":"old","org_scope":"list","org_ids":["x"]})");
    h.setEnv("ACTIONS_ID_TOKEN_REQUEST_URL", base() + "/runner/token");
    h.setEnv("ACTIONS_ID_TOKEN_REQUEST_TOKEN", "runner-secret");
    fake.on("GET", "/runner/token", json(200, R"({"value":" id-token "})"));
  }
  RunResult oidc(std::vector<std::string> words = {}) {
    words.insert(words.begin(), "github-oidc");
    return auth(words, "ci");
  }
};

TEST_F(GitHubOIDCTest, ExchangesTheRunnersTokenAndSavesACIProfile) {
  fake.on("POST", "/auth/tokens/github-oidc",
          json(200, R"({"access_token":"ksci_0123456789abcdefghij","expires_in":900,"tenant_id":" t ",
                       "enterprise_id":"org-1","token":{"kind":"ci","prefix":"ksci_01"}})"));
  h.setEnv("GITHUB_REPOSITORY", " acme/repo ");
  // A word that is no flag ends the flags; what follows is ignored.
  RunResult r = oidc({"extra", "--audience", "never-read"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/runner/token?audience=kestrova-platform");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer runner-secret");
  EXPECT_EQ(reqs[1].body, R"({"token":"id-token"})");
  EXPECT_FALSE(reqs[1].has("authorization"));

  auto saved = json::parse(profileText("ci"));
  EXPECT_EQ(saved->getString("token"), "ksci_0123456789abcdefghij");
  EXPECT_EQ(saved->getString("tenant_id"), "t");
  EXPECT_EQ(saved->getString("org_id"), "org-1");
  EXPECT_FALSE(saved->has("org_scope"));
  EXPECT_FALSE(saved->has("org_ids"));
  auto doc = json::parse(r.out);
  EXPECT_EQ(doc->getString("repository"), "acme/repo");
  EXPECT_EQ(doc->find("device_token")->getString("kind"), "ci");
  EXPECT_EQ(r.out.find("ksci_0123456789abcdefghij"), std::string::npos);

  // A runner address with a query gets "&"; no repository, no key.
  h.setEnv("ACTIONS_ID_TOKEN_REQUEST_URL", base() + "/runner/token?api-version=2.0");
  h.unsetEnv("GITHUB_REPOSITORY");
  fake.clear();
  r = oidc({"--audience", " my aud "});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.requests()[0].target, "/runner/token?api-version=2.0&audience=my+aud");
  EXPECT_FALSE(json::parse(r.out)->has("repository"));
}

// The runner's identity token goes to the auth service alone: a redirect to
// another host fails the exchange, naming where it pointed.
TEST_F(GitHubOIDCTest, TheExchangeFollowsNoRedirectOffTheAuthService) {
  FakePlatform other;
  other.on("POST", "/grab", json(200, R"({"access_token":"ksci_0123456789abcdefghij"})"));
  const std::string before = profileText("ci");
  const std::string location = other.url() + "/grab";
  fake.on("POST", "/auth/tokens/github-oidc", Reply{308, "", "text/plain", {{"Location", location}}});
  RunResult r = oidc();
  EXPECT_EQ(r.code, 1) << r.out;
  const std::string error = lastError(r.err);
  EXPECT_NE(error.find("redirect to another origin refused: Location \"" + location + "\""), std::string::npos)
      << error;
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(profileText("ci"), before);
}

// Nor does the runner's token request follow a redirect off its origin: the
// token it got would log the job in as another host chose.
TEST_F(GitHubOIDCTest, TheRunnerTokenRequestFollowsNoRedirectOffItsOrigin) {
  FakePlatform other;
  other.on("GET", "/grab", json(200, R"({"value":"other-id"})"));
  fake.on("GET", "/runner/moved", json(200, R"({"value":"moved-id"})"));
  fake.on("POST", "/auth/tokens/github-oidc", json(200, R"({"access_token":"ksci_0123456789abcdefghij"})"));
  for (int status : {302, 307}) {
    SCOPED_TRACE(status);
    const std::string before = profileText("ci");
    const std::string location = other.url() + "/grab?audience=kestrova-platform";
    fake.on("GET", "/runner/token", Reply{status, "", "text/plain", {{"Location", location}}});
    RunResult r = oidc();
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(lastError(r.err), "request GitHub OIDC token: Get \"" + base() +
                                    "/runner/token\": redirect to another origin refused: Location \"" + location +
                                    "\"");
    EXPECT_TRUE(other.requests().empty());
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(profileText("ci"), before);
    fake.clear();

    // Within the origin the redirect is followed as before.
    fake.on("GET", "/runner/token", Reply{status, "", "text/plain", {{"Location", "/runner/moved"}}});
    r = oidc();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fake.requests().back().body, R"({"token":"moved-id"})");
    fake.clear();
  }
}

// Plain http to a host that is not this machine works, with one warning that
// the runner's credentials travel unencrypted.
TEST_F(GitHubOIDCTest, PlainHTTPRunnerAddressWarnsOnce) {
  fake.on("POST", "/auth/tokens/github-oidc", json(200, R"({"access_token":"ksci_0123456789abcdefghij"})"));
  // 0.0.0.0 is no loopback name, and reaches the fake on this machine.
  const std::string runner = "http://0.0.0.0:" + std::to_string(fake.port()) + "/runner/token";
  h.setEnv("ACTIONS_ID_TOKEN_REQUEST_URL", runner);
  RunResult r = oidc();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "ks: warning: credentials for the GitHub OIDC token request travel unencrypted to " + runner +
                       ": plain http is only safe for this machine (localhost); use an https:// "
                       "ACTIONS_ID_TOKEN_REQUEST_URL\n");
  EXPECT_EQ(fake.requests().front().header("authorization"), "Bearer runner-secret");
}

TEST_F(GitHubOIDCTest, FailuresWriteNothing) {
  const std::string before = profileText("ci");
  struct Case {
    std::string name;
    std::vector<std::string> words;
    Reply runner, exchange;
    int code;
    std::string error;
  };
  const Reply ok = json(200, R"({"value":"id"})");
  const Reply issued = json(200, R"({"access_token":"ksci_x"})");
  const std::vector<Case> cases = {
      {"blank audience",
       {"--audience", "  "},
       ok,
       issued,
       1,
       "--audience must not be empty; the default is kestrova-platform"},
      {"zero timeout", {"--timeout", "0s"}, ok, issued, 1, "--timeout must be greater than zero"},
      {"no value",
       {},
       json(200, R"({"count":1})"),
       issued,
       1,
       "GitHub OIDC token response had no `value`; check that the job declares `permissions: id-token: write`"},
      {"runner refuses",
       {},
       Reply{401, "  nope  ", "text/plain", {}},
       issued,
       1,
       "GitHub OIDC token request returned HTTP 401: nope"},
      {"runner not JSON", {}, Reply{200, "<html>", "text/html", {}}, issued, 1, "decode GitHub OIDC token response: "},
      {"no trust policy",
       {},
       ok,
       json(403, R"({"detail":"no trust policy for acme/repo"})"),
       1,
       "no trust policy for acme/repo: ask a Kestrova admin to register a GitHub OIDC trust policy for this repository "
       "and ref (the ref is matched exactly \u2014 a policy for refs/heads/main does not cover a tag or another branch)"},
      {"rate limited",
       {},
       ok,
       json(429, R"({"error":"slow"})"),
       1,
       "the GitHub OIDC exchange is rate limited (HTTP 429): slow. Retry the job; the limit is per source IP, so a "
       "burst of concurrent jobs on shared GitHub runners can hit it"},
      {"other refusal", {}, ok, json(500, ""), 1, "GitHub OIDC exchange returned HTTP 500: empty response body"},
      {"no token",
       {},
       ok,
       json(200, R"({"access_token":""})"),
       1,
       "GitHub OIDC exchange response missing access_token"},
      {"bad flag", {"--frob"}, ok, issued, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("GET", "/runner/token", c.runner);
    fake.on("POST", "/auth/tokens/github-oidc", c.exchange);
    RunResult r = oidc(c.words);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(lastError(r.err).rfind(c.error, 0), 0u) << lastError(r.err);
    EXPECT_EQ(profileText("ci"), before);
  }
}

TEST_F(GitHubOIDCTest, OutsideActionsNothingIsSent) {
  for (const char* var : {"ACTIONS_ID_TOKEN_REQUEST_URL", "ACTIONS_ID_TOKEN_REQUEST_TOKEN"}) {
    h.setEnv(var, "  ");
    RunResult r = oidc();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lastError(r.err),
              "ACTIONS_ID_TOKEN_REQUEST_URL and ACTIONS_ID_TOKEN_REQUEST_TOKEN are not set \u2014 run inside GitHub "
              "Actions with `permissions: id-token: write` on the job. Outside Actions, use `ks auth login` instead");
    EXPECT_EQ(fake.count(), 0u);
    SetUp();
  }
  // A runner address that points nowhere fails cleanly.
  h.setEnv("ACTIONS_ID_TOKEN_REQUEST_URL", "http://127.0.0.1:1/token");
  RunResult r = oidc({"--timeout", "2s"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err).rfind("request GitHub OIDC token: ", 0), 0u) << r.err;
}

TEST_F(GitHubOIDCTest, PlainHTTPAuthBaseWarnsOnce) {
  fake.on("POST", "/auth/tokens/github-oidc", json(200, R"({"access_token":"ksci_x"})"));
  h.setEnv("KS_AUTH_URL", "http://auth.invalid/auth");
  RunResult r = oidc({"--auth-url", base() + "/auth"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = oidc({"--auth-url", "http://0.0.0.0:1/auth", "--timeout", "200ms"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("ks: warning: credentials for the auth service travel unencrypted to http://0.0.0.0:1/auth"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace ks::test

namespace ks::test {
namespace {

// The runner's request token and the identity token are secrets of this
// exchange: a failed reply that quotes either is printed without it, in
// every form the reply may write it.
class GitHubOIDCRedaction : public AuthTest {
 protected:
  const std::string requestToken = "runner-secret-0123456789";
  const std::string idToken = "eyJ.id-token.0123456789";
  void SetUp() override {
    AuthTest::SetUp();
    h.writeProfile("ci", R"({"base_url":")" + base() + R"(","token":"old"})");
    h.setEnv("ACTIONS_ID_TOKEN_REQUEST_URL", base() + "/runner/token");
    h.setEnv("ACTIONS_ID_TOKEN_REQUEST_TOKEN", requestToken);
  }
};

TEST_F(GitHubOIDCRedaction, NeitherTokenIsPrinted) {
  const struct {
    const char* name;
    Reply runner, exchange;
  } cases[] = {
      {"the runner's reply", json(403, R"({"message":"bad Bearer runner-secret\u002d0123456789"})"), json(200, "{}")},
      {"the runner's text", Reply{500, "<p>runner-secret-0123456789</p>", "text/html", {}}, json(200, "{}")},
      {"the exchange's detail", json(200, R"({"value":"eyJ.id-token.0123456789"})"),
       json(403, R"({"detail":"no policy for eyJ.id-token.0123456789"})")},
      {"the exchange's reason", json(200, R"({"value":"eyJ.id-token.0123456789"})"),
       json(400, R"({"detail":{"reason":"token eyJ.id-token.0123456789 rejected"}})")},
      {"the exchange's text", json(200, R"({"value":"eyJ.id-token.0123456789"})"),
       Reply{429, "slow down eyJ.id-token.0123456789", "text/plain", {}}},
  };
  for (const auto& c : cases) {
    fake.on("GET", "/runner/token", c.runner);
    fake.on("POST", "/auth/tokens/github-oidc", c.exchange);
    RunResult r = auth({"github-oidc"}, "ci");
    EXPECT_EQ(r.code, 1) << c.name << ": " << r.err;
    for (const std::string& secret : {requestToken, idToken})
      EXPECT_EQ((r.out + r.err).find(secret.substr(0, 12)), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("[redacted]"), std::string::npos) << c.name << ": " << r.err;
  }
}

}  // namespace
}  // namespace ks::test
