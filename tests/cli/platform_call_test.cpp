#include "cli/platform_call.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/harness.h"
#include "fake_platform.h"
#include "platform/auth_error.h"
#include "platform/billing_error.h"
#include "cli/store_fixture.h"

namespace ks::cli {
namespace {

class PlatformCallTest : public ::testing::Test {
 protected:
  void SetUp() override { fx.writeProfile(fake.url(), "tok"); }

  int call(const std::string& method, const std::string& path, int hintStatus = 0, const std::string& hint = "") {
    return platformCallHinted(fx.context(), fx.out, fx.err, method, path, std::nullopt, hintStatus, hint);
  }
  std::vector<json::Value> errDocs() const { return test::documents(fx.err.str(), true); }
  static std::string errorText(const json::Value& v) { return v.getString("error"); }

  test::FakePlatform fake;
  test::StoreFixture fx;
};

TEST_F(PlatformCallTest, SuccessPrintsTheEnvelopeOnStdout) {
  fake.on("GET", "/api/workflows/w1", test::json(200, R"({"id":"w1","n":1.50})"));
  EXPECT_EQ(call("GET", "/api/workflows/w1"), 0);
  EXPECT_EQ(fx.out.str(), "{\n  \"status_code\": 200,\n  \"body\": {\n    \"id\": \"w1\",\n    \"n\": 1.50\n  }\n}\n");
  EXPECT_EQ(fx.err.str(), "");
}

TEST_F(PlatformCallTest, PlainFailureEchoesTheReplyBeforeTheError) {
  EXPECT_EQ(call("GET", "/api/workflows/missing"), 1);  // unrouted: 404 {"detail":"Not Found"}
  EXPECT_EQ(fx.out.str(), "");
  EXPECT_EQ(fx.err.str().rfind("{\n  \"status_code\": 404,\n  \"body\": {\n    \"detail\": \"Not Found\"\n  }\n}\n", 0),
            0u)
      << fx.err.str();
  auto docs = errDocs();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[1].size(), 1u);
  EXPECT_EQ(errorText(docs[1]).rfind("platform returned HTTP 404: ", 0), 0u) << errorText(docs[1]);
}

TEST_F(PlatformCallTest, KnownRefusalsPrintOnlyTheirGuidance) {
  fake.on("GET", "/auth", test::Reply{401, "denied", "text/plain", {}});
  fake.on("GET", "/billing", test::json(402, R"({"error":"billing_insufficient_tasks"})"));
  for (const char* path : {"/auth", "/billing"}) {
    fx.err.str("");
    EXPECT_EQ(call("GET", path), 1) << path;
    auto docs = errDocs();
    ASSERT_EQ(docs.size(), 1u) << fx.err.str();
    EXPECT_EQ(errorText(docs[0]).rfind("ERROR: ", 0), 0u) << errorText(docs[0]);
  }
  EXPECT_EQ(fx.out.str(), "");
}

TEST_F(PlatformCallTest, HintReplacesTheErrorOnlyOnItsStatus) {
  fake.on("POST", "/conflict", test::json(409, R"({"detail":"busy"})"));
  fake.on("POST", "/broken", test::json(500, R"({"detail":"boom"})"));
  fake.on("POST", "/forbidden", test::json(403, R"({"detail":"no"})"));

  EXPECT_EQ(call("POST", "/conflict", 409, "already running; wait for it"), 1);
  auto docs = errDocs();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].find("status_code")->numberText(), "409");
  EXPECT_EQ(errorText(docs[1]), "already running; wait for it");

  fx.err.str("");
  EXPECT_EQ(call("POST", "/broken", 409, "already running; wait for it"), 1);
  docs = errDocs();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].find("status_code")->numberText(), "500");
  EXPECT_EQ(errorText(docs[1]).rfind("platform returned HTTP 500: ", 0), 0u);

  // On its own status the hint applies even to an AuthError, and the reply is echoed.
  fx.err.str("");
  EXPECT_EQ(call("POST", "/forbidden", 403, "ask an admin"), 1);
  docs = errDocs();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].find("status_code")->numberText(), "403");
  EXPECT_EQ(errorText(docs[1]), "ask an admin");
  EXPECT_EQ(fx.out.str(), "");
}

TEST_F(PlatformCallTest, NoReplyMeansNoEnvelope) {
  // Port 1 on loopback: nothing listens, the connection is refused.
  fx.writeProfile("http://127.0.0.1:1", "tok");
  EXPECT_EQ(call("GET", "/x", 0, ""), 1);
  auto docs = errDocs();
  ASSERT_EQ(docs.size(), 1u) << fx.err.str();
  EXPECT_EQ(errorText(docs[0]).rfind("platform request failed: ", 0), 0u) << errorText(docs[0]);
}

TEST_F(PlatformCallTest, ProfileFaultsStopBeforeAnyRequest) {
  fx.writeProfile(fake.url(), "");
  EXPECT_EQ(call("GET", "/x"), 1);
  auto docs = errDocs();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_NE(errorText(docs[0]).find("token"), std::string::npos) << errorText(docs[0]);

  fx.err.str("");
  fx.writeProfile("{not json");
  EXPECT_EQ(platformCall(fx.context(), fx.out, fx.err, "GET", "/x"), 1);
  docs = errDocs();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(errorText(docs[0]).rfind("parse profile ", 0), 0u) << errorText(docs[0]);
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(PlatformCallTest, CallSendsPathAndBodyAsGiven) {
  fake.on("PATCH", "/api/workflows/a b", test::json(204, ""));
  json::Value body = json::Value::object();
  body.set("name", "x");
  EXPECT_EQ(platformCall(fx.context(), fx.out, fx.err, "PATCH", "/api/workflows/a%20b?x=1", body), 0);
  auto req = fake.last();
  EXPECT_EQ(req.target, "/api/workflows/a%20b?x=1");
  EXPECT_EQ(req.body, R"({"name":"x"})");
  EXPECT_EQ(fx.out.str(), "{\n  \"status_code\": 204\n}\n");
}

TEST(WritePlatformCallResult, StreamsAndExitCodes) {
  struct Case {
    const char* name;
    Error err;
    int status;
    std::string body, text;
    int wantCode;
    std::string wantOut, wantErr;
  };
  Error auth = wrap("outer: ", makeError<platform::AuthError>());
  Error billing = wrap("outer: ", makeError<platform::BillingError>());
  const Case cases[] = {
      {"ok_text", {}, 200, "", "plain", 0, "{\n  \"status_code\": 200,\n  \"text\": \"plain\"\n}\n", ""},
      {"failed_reply", errorf("bad"), 500, "", "oops", 1, "",
       "{\n  \"status_code\": 500,\n  \"text\": \"oops\"\n}\n{\n  \"error\": \"bad\"\n}\n"},
      {"no_reply", errorf("down"), 0, "", "", 1, "", "{\n  \"error\": \"down\"\n}\n"},
      {"wrapped_auth_error", auth, 401, "{}", "", 1, "",
       "{\n  \"error\": " + json::quoteString(auth.message()) + "\n}\n"},
      {"wrapped_billing_error", billing, 402, "{}", "", 1, "",
       "{\n  \"error\": " + json::quoteString(billing.message()) + "\n}\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(writePlatformCallResult(out, err, c.err, c.status, c.body, c.text), c.wantCode) << c.name;
    EXPECT_EQ(out.str(), c.wantOut) << c.name;
    EXPECT_EQ(err.str(), c.wantErr) << c.name;
  }
}

// The two reports differ only in which refusals they leave unechoed: the
// workflow API's guidance covers auth and billing refusals, the other
// services' only auth ones.
TEST(WriteCallResult, WhichRefusalsEchoTheReply) {
  struct Case {
    const char* name;
    Error err;
    int status;
    bool platformEchoes, serviceEchoes;
  };
  const Case cases[] = {
      {"plain", errorf("bad"), 500, true, true},
      {"no_reply", errorf("down"), 0, false, false},
      {"auth", makeError<platform::AuthError>(), 401, false, false},
      {"wrapped_auth", wrap("outer: ", makeError<platform::AuthError>()), 403, false, false},
      {"billing", makeError<platform::BillingError>(), 402, false, true},
      {"wrapped_billing", wrap("outer: ", makeError<platform::BillingError>()), 402, false, true},
  };
  struct Report {
    const char* name;
    int (*write)(std::ostream&, std::ostream&, const Error&, const platform::Response&);
    bool echoes;
  };
  for (const Case& c : cases) {
    platform::Response r;
    r.StatusCode = c.status;
    r.Body = R"({"detail":"x"})";
    const std::string envelope =
        "{\n  \"status_code\": " + std::to_string(c.status) + ",\n  \"body\": {\n    \"detail\": \"x\"\n  }\n}\n";
    const std::string errorObject = "{\n  \"error\": " + json::quoteString(c.err.message()) + "\n}\n";
    for (const Report& report : {Report{"platform", writePlatformCallResult, c.platformEchoes},
                                 Report{"service", writeServiceCallResult, c.serviceEchoes}}) {
      std::ostringstream out, err;
      EXPECT_EQ(report.write(out, err, c.err, r), 1) << report.name << " " << c.name;
      EXPECT_EQ(out.str(), "") << report.name << " " << c.name;
      EXPECT_EQ(err.str(), (report.echoes ? envelope : "") + errorObject) << report.name << " " << c.name;
    }
    // Handing the reply over reports it the same way.
    std::ostringstream out, err;
    platform::Response moved = r;
    EXPECT_EQ(writePlatformCallResult(out, err, c.err, std::move(moved)), 1) << c.name;
    EXPECT_EQ(err.str(), (c.platformEchoes ? envelope : "") + errorObject) << c.name;
  }
}

TEST(IsKnownPlatformError, FindsTypesThroughWrapping) {
  EXPECT_TRUE(isKnownPlatformError(wrap("a: ", wrap("b: ", makeError<platform::AuthError>()))));
  EXPECT_TRUE(isKnownPlatformError(makeError<platform::BillingError>()));
  EXPECT_FALSE(isKnownPlatformError(errorf("ERROR: looks like guidance")));
  EXPECT_FALSE(isKnownPlatformError(Error()));
  EXPECT_TRUE(isAuthError(wrap("a: ", makeError<platform::AuthError>())));
  EXPECT_FALSE(isAuthError(makeError<platform::BillingError>()));
}

class ResolveForCLITest : public PlatformCallTest {};

TEST_F(ResolveForCLITest, ResolvesAndReportsFailuresAsOneErrorObject) {
  fake.on("POST", "/api/dashboard/workflows", test::json(200, R"({"data":[{"id":"w1","slug":"claims"}]})"));
  auto id = resolveWorkflowForCLI(fx.context(), "claims", fx.err);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "w1");
  EXPECT_EQ(fx.err.str(), "");

  auto missing = resolveWorkflowForCLI(fx.context(), "nothing", fx.err);
  ASSERT_FALSE(missing);
  EXPECT_EQ(exitCodeFor(missing), 1);
  auto docs = errDocs();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(errorText(docs[0]), "workflow \"nothing\" was not found in org implementation ");

  // A refused search prints no envelope either.
  fx.err.str("");
  fake.on("POST", "/api/dashboard/workflows", test::json(500, R"({"detail":"x"})"));
  EXPECT_FALSE(resolveWorkflowForCLI(fx.context(), "claims", fx.err));
  docs = errDocs();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(errorText(docs[0]).rfind("platform returned HTTP 500: ", 0), 0u);
}

TEST_F(ResolveForCLITest, UUIDNeedsNoRequestAndOrgComesFromTheProfile) {
  fx.writeProfile(fake.url(), "tok", R"(,"org_id":"org-7")");
  auto r = resolveWorkflowRef(fx.context(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(fake.count(), 0u);

  fake.on("POST", "/api/dashboard/workflows", test::json(200, R"({"data":[]})"));
  auto nf = resolveWorkflowRef(fx.context(), "x");
  ASSERT_FALSE(nf.ok());
  EXPECT_EQ(nf.error().message(), "workflow \"x\" was not found in org implementation org-7");
  EXPECT_EQ(fake.last().header("x-enterprise-id"), "org-7");
}

}  // namespace
}  // namespace ks::cli
