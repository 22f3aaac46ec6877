// `ks view-serving smoke|test`: the words, the view chosen, the address
// composed for the front end (token masked unless asked for), and the probe
// that never carries the token.
#include <gtest/gtest.h>

#include "base/url.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "cli/store_fixture.h"
#include "cli/viewserving/view_serving.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {
namespace {

constexpr const char* kUsage =
    "ks view-serving smoke|test --workflow <definition_id> [--view <view_slug>] [--instance <instance_id>] "
    "[--include-token-url]";

class ViewServing : public GroupTest {
 protected:
  ViewServing() : GroupTest("view-serving") {}
  void SetUp() override {
    GroupTest::SetUp();
    h.setEnv("KS_FRONTEND_URL", frontend.url());
    fake.on(
        "GET", "/api/views",
        json(
            200,
            R"([{"id":"v0","view_slug":"draft","is_default":true,"workflow_slug":"loans"},)"
            R"({"id":" v1 ","view_slug":"main","workflow_slug":"loans","bundle_url":"https://cdn/b.js","css_url":7}])"));
    frontend.fallback([](const Recorded&) { return Reply{200, "<html></html>", "text/html", {}}; });
  }
  FakePlatform frontend;
};

TEST_F(ViewServing, Words) {
  const RefusalCase cases[] = {
      {{}, 1, std::string("usage: ") + kUsage},
      {{"probe"}, 1, "unknown view-serving command: probe"},
      {{"smoke"}, 1, "--workflow is required"},
      {{"smoke", "--workflow", " "}, 1, "--workflow is required"},
      {{"smoke", "--workflow", kID, "extra"}, 2, std::string("unexpected argument \"extra\"; usage: ") + kUsage},
      {{"test", "a", "b"}, 2, std::string("unexpected argument \"b\"; usage: ") + kUsage},
  };
  expectRefusals(cases);
  EXPECT_EQ(ks({"smoke", "--view"}).code, 2);  // the flag layer's own report
  EXPECT_EQ(fake.count(), 0u);
}

// A password in an address is shown masked where the report prints the
// address, and never handed to the front end as a value.
TEST_F(ViewServing, PasswordsOfTheAddressesStayHome) {
  auto withUser = [](const std::string& u, const std::string& user) { return "http://" + user + "@" + u.substr(7); };
  h.setEnv("KS_BASE_URL", withUser(fake.url(), "api:apisecret"));
  h.setEnv("KS_FRONTEND_URL", withUser(frontend.url(), "fe:fesecret"));
  h.setEnv("KS_MESSAGING_BACKEND_URL", "https://msg:msgsecret@msg.example");
  RunResult r = ks({"test", kID, "--include-token-url"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* secret : {"apisecret", "fesecret", "msgsecret"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << "\n" << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
    EXPECT_EQ(frontend.last().query.find(secret), std::string::npos) << frontend.last().query;
  }
  auto rep = json::parse(r.out);
  ASSERT_TRUE(rep.ok());
  EXPECT_EQ(rep->getString("frontend_url").rfind(withUser(frontend.url(), "fe:****") + "/app/workflows/", 0), 0u)
      << rep->getString("frontend_url");
  const std::string query = frontend.last().query;
  EXPECT_NE(query.find("baseApiUrl=" + url::QueryEscape(fake.url() + "/api") + "&"), std::string::npos) << query;
  EXPECT_NE(query.find("messagingBackendUrl=" + url::QueryEscape("https://msg.example") + "&"), std::string::npos)
      << query;
}

TEST_F(ViewServing, ReportOfAServedView) {
  RunResult r = ks({"smoke", kID, "--instance", " inst 1 "});
  ASSERT_EQ(r.code, 0) << r.err;
  auto rep = json::parse(r.out);
  ASSERT_TRUE(rep.ok());
  const std::string origin = frontend.url();
  const std::string common = "baseApiUrl=" + url::QueryEscape(fake.url() + "/api") + "&definitionId=" + kID +
                             "&enterpriseId=&environment=development&instance=inst+1&messagingBackendUrl=" +
                             url::QueryEscape("http://localhost:5001") +
                             "&sseUrl=" + url::QueryEscape("http://localhost:5011") +
                             "&tenantId=&traceServiceUrl=" + url::QueryEscape("http://localhost:5010/api");
  EXPECT_EQ(rep->getString("frontend_url"),
            origin + "/app/workflows/workflow/loans/view/main?accessToken=%2A%2A%2A%2A&" + common);
  EXPECT_FALSE(rep->has("frontend_url_with_token"));
  EXPECT_EQ(rep->getString("status"), "ok");
  EXPECT_EQ(rep->getString("mode"), "smoke");
  EXPECT_EQ(rep->getString("view_id"), "v1");
  EXPECT_EQ(rep->getString("css_url"), "");
  EXPECT_EQ(rep->getString("bundle_url"), "https://cdn/b.js");
  EXPECT_EQ(rep->find("runtime_response")->find("status_code")->asInt(), 200);
  EXPECT_EQ(rep->find("warnings")->size(), 0u);
  EXPECT_EQ(rep->find("url_config")->getString("frontend_base_url"), origin);
  EXPECT_EQ(rep->getString("token_url_note").rfind("pass --include-token-url to emit", 0), 0u);

  // The default view without a bundle was passed over; the calls named the built one.
  bool runtime = false, resolver = false;
  for (const Recorded& q : fake.requests()) {
    if (q.path == std::string("/api/views/runtime/") + kID + "/main") runtime = q.query == "instance_id=inst+1";
    if (q.path == "/api/views/resolve/loans/main") resolver = true;
  }
  EXPECT_TRUE(runtime);
  EXPECT_TRUE(resolver);
  // The probe: the same address without the token, and no credentials.
  Recorded probe = frontend.last();
  EXPECT_EQ(probe.path, "/app/workflows/workflow/loans/view/main");
  EXPECT_EQ(probe.query, common);
  EXPECT_FALSE(probe.has("authorization"));
  EXPECT_EQ(probe.target.find("tok"), std::string::npos);
}

TEST_F(ViewServing, TokenURLOnlyWhenAskedAndTokensMasked) {
  const std::string token = "tok_1234567890abcdefWXYZ";  // 24 bytes: partly shown
  h.writeProfile("dev", R"({"base_url":")" + fake.url() + R"(","token":")" + token + R"("})");
  RunResult r = ks({"test", "--workflow", kID, "--view", "main", "--include-token-url"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto rep = json::parse(r.out);
  EXPECT_EQ(rep->getString("mode"), "test");
  EXPECT_NE(rep->getString("frontend_url").find("accessToken=tok_...WXYZ&"), std::string::npos);
  EXPECT_NE(rep->getString("frontend_url_with_token").find("accessToken=" + token + "&"), std::string::npos);
  EXPECT_EQ(rep->getString("status"), "ok");
  ASSERT_EQ(rep->find("warnings")->size(), 1u);
  EXPECT_EQ(rep->find("warnings")->items()[0].str().rfind("--include-token-url printed a URL", 0), 0u);
  EXPECT_EQ(rep->getString("token_url_note").rfind("this URL works only in a browser", 0), 0u);
  EXPECT_EQ(frontend.last().target.find(token), std::string::npos);

  h.writeProfile("dev", R"({"base_url":")" + fake.url() + R"(","token":"twelve_bytes"})");
  RunResult shortTok = ks({"smoke", kID});
  EXPECT_NE(json::parse(shortTok.out)->getString("frontend_url").find("accessToken=%2A%2A%2A%2A&"), std::string::npos);
}

TEST_F(ViewServing, UnservableFrontEndDegradesTheReport) {
  frontend.fallback([](const Recorded&) { return json(404, "{}"); });
  RunResult r = ks({"smoke", kID});
  ASSERT_EQ(r.code, 0) << r.err;
  auto rep = json::parse(r.out);
  EXPECT_EQ(rep->getString("status"), "degraded");
  EXPECT_EQ(rep->find("warnings")->items().at(0).str(), "frontend URL returned HTTP 404");

  h.setEnv("KS_FRONTEND_URL", "http://127.0.0.1:1");
  RunResult down = ks({"smoke", kID});
  ASSERT_EQ(down.code, 0);
  EXPECT_EQ(json::parse(down.out)->find("warnings")->items().at(0).str().rfind("frontend URL is not reachable: ", 0),
            0u);
}

TEST_F(ViewServing, ViewChecksAndFailedCalls) {
  struct Case {
    std::string list;
    std::vector<std::string> extra;
    std::string error;
  };
  const Case cases[] = {
      {R"([])", {}, "no views configured for workflow"},
      {R"([{"view_slug":"a"}])", {}, "no built views configured for workflow"},
      {R"([{"view_slug":"a"}])", {"--view", "b"}, "view \"b\" not found"},
      {R"([{"view_slug":"a","workflow_slug":"w"}])",
       {"--view", "a"},
       "view \"a\" is not built; run step7.view.generate_build and wait for a completed build"},
      {R"([{"view_slug":" ","bundle_url":"x"}])", {}, "selected view is missing view_slug"},
      {R"([{"view_slug":"a","bundle_url":"x"}])", {}, "selected view is missing workflow_slug"},
      {R"({"views":[]})", {}, "parse views list: reply must be a JSON list of views"},
      {R"([1])", {}, "parse views list: every view must be a JSON object"},
  };
  for (const Case& c : cases) {
    fake.on("GET", "/api/views", json(200, c.list));
    std::vector<std::string> words = {"smoke", kID};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    RunResult r = ks(words);
    EXPECT_EQ(r.code, 1) << c.list;
    EXPECT_EQ(lastError(r.err), c.error) << c.list;
  }
  // A refused call echoes the platform's reply before the error, whatever its kind.
  fake.on("GET", "/api/views", json(401, R"({"detail":"expired"})"));
  RunResult r = ks({"smoke", kID});
  EXPECT_EQ(r.code, 1);
  auto docs = documents(r.err);
  ASSERT_EQ(docs.size(), 2u) << r.err;
  EXPECT_EQ(docs[0].find("status_code")->asInt(), 401);
}

TEST(ViewServingRules, OriginsAndDefaults) {
  EXPECT_TRUE(cli::isStandaloneMfeOrigin("localhost:3006"));
  EXPECT_FALSE(cli::isStandaloneMfeOrigin("http://localhost:30060"));

  StoreFixture fx;
  auto s = cli::viewServingStatus(fx.context(), "https://platform.kestrova.com/workflow", "http://localhost:8001",
                                  "http://127.0.0.1:1/app");
  EXPECT_EQ(s.status, "degraded");
  ASSERT_EQ(s.warnings.size(), 2u);
  EXPECT_EQ(s.warnings[0],
            "frontend origin is loopback but the profile targets a hosted backend \xe2\x80\x94 the view URL will not "
            "open; set KS_FRONTEND_URL");
}

}  // namespace
}  // namespace ks::test
