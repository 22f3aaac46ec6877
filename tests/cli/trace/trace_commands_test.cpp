// The trace group: where its requests go, the run-or-trace fallbacks, the
// v2 resolution of search and step, local refusals and reply printing.
#include <gtest/gtest.h>

#include "base/env.h"
#include "cli/trace/trace.h"
#include "config/context.h"
#include "cli/group_fixture.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {
namespace {

// Runs the trace commands against a fake platform and compares the exact requests, exit codes and
// printed documents. The fixture answers any request without a route with a 404, so an id that a
// test declares no route for behaves as unknown, and this is what sets off the fallbacks from run
// id to trace id. Routes stay in place during a test and are replaced by declaring them again,
// while fake.clear() drops just the recorded requests, so it comes before a run whose targets are
// compared. This id mixes upper and lower case, and the expected targets carry it unchanged.
constexpr const char* kUUID = "0A1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

// The profile names an organisation, and an unrouted request gets the
// platform's own 404.
class TraceCommands : public GroupTest {
 protected:
  TraceCommands() : GroupTest("trace") {}
  void SetUp() override {
    GroupTest::SetUp();
    // The last argument is raw JSON text spliced in after the other members, hence its leading
    // comma. The organisation set here is the one expected back in the x-enterprise-id header.
    h.writeProfile("dev", profileJSON(fake.url(), "tok", R"(,"org_id":"org-1")"));
    fake.fallback([](const Recorded&) { return json(404, R"({"detail":"Not Found"})"); });
  }
};

TEST_F(TraceCommands, RequestsCarryTheProfileCredentialsToTheTraceBase) {
  fake.on("GET", "/trace/api/traces", json(200, R"({"items":[]})"));
  RunResult r = ks({"list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"status_code\": 200,\n  \"body\": {\n    \"items\": []\n  }\n}\n");
  Recorded req = fake.last();
  EXPECT_EQ(req.target, "/trace/api/traces");
  EXPECT_EQ(req.header("authorization"), "Bearer tok");
  EXPECT_EQ(req.header("x-enterprise-id"), "org-1");
  EXPECT_FALSE(req.has("content-type"));

  // A base that already ends in /api/ must give neither a doubled slash nor a second "api", and no
  // /trace is put in front: the request goes to /api/traces.
  h.setEnv("KS_TRACE_SERVICE_URL", fake.url() + "/api/");
  fake.on("GET", "/api/traces", json(200, "{}"));
  fake.clear();
  EXPECT_EQ(ks({"list"}).code, 0);
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/traces"});

  // The variable takes precedence over the profile, so it has to go before the profile's base can
  // matter. That base ends in /workflow/, which is swapped for /trace, trailing slash included.
  h.unsetEnv("KS_TRACE_SERVICE_URL");
  h.writeProfile("dev", profileJSON(fake.url() + "/workflow/", "tok"));
  fake.clear();
  EXPECT_EQ(ks({"list"}).code, 0);
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /trace/api/traces"});
}

TEST_F(TraceCommands, ListQuery) {
  fake.on("GET", "/trace/api/traces", json(200, "{}"));
  const std::string empty = "{\n  \"status_code\": 200,\n  \"body\": {}\n}\n";
  // In the first row a zero limit, a negative offset and a blank status each leave their parameter
  // out, so no query is sent. In the second, --org-id wins over --enterprise-id, values are
  // trimmed, parameters come sorted by name, and a space is sent as "+" and a colon as %3A. The
  // third shows that a limit of 500 is passed on as it is.
  const RequestCase cases[] = {
      {{"list", "--limit", "0", "--offset", "-5", "--status", "  "}, "GET", "/trace/api/traces", "", empty},
      {{"list", "--status", " FAILED ", "--workflow-type", "policy agent", "--org-id", " o1 ", "--enterprise-id", "e1",
        "--from", "2024-01-01T00:00:00Z", "--to", "2024-02-01", "--view-mode", "internal", "--limit", "5", "--offset",
        "10"},
       "GET",
       "/trace/api/traces?enterprise_id=o1&from_date=2024-01-01T00%3A00%3A00Z&limit=5&offset=10&status=FAILED&"
       "to_date=2024-02-01&view_mode=internal&workflow_type=policy+agent",
       "",
       empty},
      {{"list", "--enterprise-id", " e1 ", "--limit", "500"},
       "GET",
       "/trace/api/traces?enterprise_id=e1&limit=500",
       "",
       empty},
  };
  expectRequests(cases);
}

TEST_F(TraceCommands, LocalRefusals) {
  const std::string searchUsage =
      "usage: ks trace search <run-id|trace-id> <query> [--limit n] [--view-mode customer|internal] [--output "
      "json|summary]";
  const std::string stepUsage =
      "usage: ks trace step <run-id|trace-id> <operation-span-id> [--view-mode customer|internal]";
  const std::string getUsage =
      "usage: ks trace get <run-id|trace-id> [--view-mode customer|internal] [--output json|tree]";
  // The order of the checks shows in some rows. The two bytes \xc3\xa9 are one character, so
  // length is counted in characters, and the query is refused before --bogus is looked at. " x "
  // is trimmed to one character first. An unknown --output value exits with 2 instead of 1 and is
  // quoted untrimmed. A lone "." is refused as an id because it would stand as a segment of the
  // request path.
  const RefusalCase cases[] = {
      {{}, 1, usageLineOf("trace")},
      {{"frob"}, 1, "unknown trace command: frob"},
      {{"get"}, 1, getUsage},
      {{"get", "help"}, 1, getUsage},
      {{"get", "  "}, 1, getUsage},
      {{"search", "r1"}, 1, searchUsage},
      {{"search", " ", "ab"}, 1, searchUsage},
      {{"search", "r1", " x "}, 1, "query must be at least 2 characters"},
      {{"search", "r1", "\xc3\xa9", "--bogus"}, 1, "query must be at least 2 characters"},
      {{"search", "r1", "ab", "--output", " Xml "}, 2, "unknown --output value:  Xml  (want json or summary)"},
      {{"step", "r1"}, 1, stepUsage},
      {{"step", "r1", " "}, 1, stepUsage},
      {{"get", "."}, 1, "invalid path segment \".\""},
  };
  expectRefusals(cases);

  // A sub-command's help word prints its usage on standard output alone.
  const std::pair<std::vector<std::string>, std::string> helps[] = {
      {{"search", "help"}, searchUsage + "\n"},
      {{"step", "help"}, stepUsage + "\n"},
      {{"step", "--help", "s"}, stepUsage + "\n"},
  };
  for (const auto& [words, usage] : helps) {
    RunResult r = ks(words);
    EXPECT_EQ(r.code, 0) << label(words) << r.err;
    EXPECT_EQ(r.out, usage) << label(words);
    EXPECT_EQ(r.err, "") << label(words);
  }
  EXPECT_EQ(fake.count(), 0u);

  // Faults in the flags or surplus words exit with 2, unlike the usage refusals above. The flag is
  // reported with one dash though typed with two, and just the start of the text is compared
  // because the list of flags follows it.
  RunResult flagFault = ks({"list", "--bogus"});
  EXPECT_EQ(flagFault.code, 2);
  EXPECT_EQ(flagFault.err.rfind("flag provided but not defined: -bogus\nUsage of trace list:\n", 0), 0u);
  EXPECT_EQ(ks({"list", "extra"}).code, 2);
  EXPECT_EQ(ks({"get", "r1", "extra"}).code, 2);
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(TraceCommands, GetFallsBackToTheTraceIDOnlyForUUIDs) {
  // No route is declared for by-execution, so that lookup gets the 404 and the same id is tried as
  // a trace id. The view mode has to be repeated on the second request, and the failed first reply
  // must not affect the exit code.
  fake.on("GET", std::string("/trace/api/traces/") + kUUID, json(200, R"({"trace_id":"t"})"));
  RunResult r = ks({"get", std::string(" ") + kUUID + " ", "--view-mode", " customer "});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           std::string("GET /trace/api/traces/by-execution/") + kUUID + "?view_mode=customer",
                           std::string("GET /trace/api/traces/") + kUUID + "?view_mode=customer"}));

  fake.clear();
  // This id is not a UUID, so the 404 is final and no second lookup follows. Its slash is sent as
  // %2F, which keeps it inside one path segment. Standard error then holds two documents, first
  // the platform's reply and then the error.
  r = ks({"get", "run/1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /trace/api/traces/by-execution/run%2F1"});
  auto docs = documents(r.err);
  ASSERT_EQ(docs.size(), 2u) << r.err;
  EXPECT_EQ(docs[0].find("status_code")->asInt(), 404);
  EXPECT_EQ(docs[1].getString("error").rfind("platform returned HTTP 404: ", 0), 0u);
}

TEST_F(TraceCommands, GetOutputForms) {
  fake.on("GET", "/trace/api/traces/by-execution/r1",
          json(200, R"({"trace_id":"t1","execution_id":"r1","overall_status":"OK"})"));
  RunResult tree = ks({"get", "r1", "--output", " TREE "});
  EXPECT_EQ(tree.code, 0) << tree.err;
  EXPECT_EQ(tree.out, "UNKNOWN [OK]  (trace t1, run r1)\n");

  // An unknown --output value is no error for get: it prints the JSON form, whereas search refuses
  // one.
  RunResult other = ks({"get", "r1", "--output", "xml"});
  EXPECT_EQ(other.code, 0);
  EXPECT_EQ(other.out.rfind("{\n  \"status_code\": 200,", 0), 0u) << other.out;

  // There is no route for r2, so the lookup fails. A failure is reported as JSON on standard error
  // even when a tree was asked for, and nothing goes to standard output.
  RunResult failed = ks({"get", "r2", "--output", "tree"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(documents(failed.err).size(), 2u) << failed.err;
}

TEST_F(TraceCommands, SearchResolvesTheRunThenSearches) {
  // The trace id in this reply holds a slash to prove that it is escaped when it becomes part of
  // the next path: t/1 is sent as t%2F1. The fake's route is still written with the plain slash.
  fake.on("GET", "/trace/api/v2/executions/r1", json(200, R"({"trace_id":"t/1","phases":[]})"));
  fake.on("GET", "/trace/api/v2/traces/t/1/search",
          json(200, R"({"query":"é!","trace_id":"t/1","matched_steps":1,"total_steps":2,"total":0})"));
  // Once trimmed, the query is two characters long, the shortest that is accepted. The view mode
  // goes to both the lookup and the search, but the limit goes to the search alone.
  RunResult r = ks({"search", "r1", " é! ", "--limit", "3", "--view-mode", "internal"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"GET /trace/api/v2/executions/r1?view_mode=internal",
                                      "GET /trace/api/v2/traces/t%2F1/search?limit=3&q=%C3%A9%21&view_mode=internal"}));
  EXPECT_EQ(r.out.rfind("{\n  \"status_code\": 200,", 0), 0u);

  // The output form is matched without regard to case. The reply has no search_cost, so both times
  // print as 0ms.
  RunResult summary = ks({"search", "r1", "é!", "--output", "Summary"});
  EXPECT_EQ(summary.code, 0) << summary.err;
  EXPECT_EQ(summary.out, "\"é!\" — 1/2 steps matched (trace t/1)\n0 hit(s) returned; 0ms opensearch / 0ms api\n");
}

TEST_F(TraceCommands, SearchOfAnUnknownIDNamesTheBackendSwitch) {
  const std::string prefix =
      "not found via v2 endpoints — check the id, and that the backend has TRACE_SEARCH_ENABLED: "
      "platform returned HTTP 404: ";
  // A UUID may be a trace id, so after the failed execution lookup the trace itself is probed. The
  // search is not sent when that fails too.
  RunResult r = ks({"search", kUUID, "ab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(targets(), (std::vector<std::string>{std::string("GET /trace/api/v2/executions/") + kUUID,
                                                 std::string("GET /trace/api/v2/traces/") + kUUID}));
  auto docs = documents(r.err);
  ASSERT_EQ(docs.size(), 1u) << r.err;  // the reply is not echoed
  EXPECT_EQ(docs[0].getString("error").rfind(std::string("trace \"") + kUUID + "\" " + prefix, 0), 0u) << r.err;

  fake.clear();
  r = ks({"search", "run-1", "ab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /trace/api/v2/executions/run-1"});  // no probe
  EXPECT_EQ(errorText(r.err).rfind("trace \"run-1\" " + prefix, 0), 0u) << r.err;

  // A UUID that the probe finds is searched under its own id.
  fake.on("GET", std::string("/trace/api/v2/traces/") + kUUID, json(200, "{}"));
  // The probe's reply is an empty object, so the id searched has to be the one typed and not one
  // read from the reply.
  fake.on("GET", std::string("/trace/api/v2/traces/") + kUUID + "/search", json(200, "{}"));
  fake.clear();
  EXPECT_EQ(ks({"search", kUUID, "ab"}).code, 0);
  EXPECT_EQ(targets().back(), std::string("GET /trace/api/v2/traces/") + kUUID + "/search?q=ab");
}

TEST_F(TraceCommands, ExecutionLookupWithoutTraceIDIsAnError) {
  // Both bodies arrive with status 200 but give no usable trace id: one holds an empty string, the
  // other is a list instead of an object. Declaring the route again replaces the body from the
  // previous round.
  for (const char* body : {R"({"trace_id":""})", "[1]"}) {
    fake.on("GET", "/trace/api/v2/executions/r1", json(200, body));
    fake.clear();
    RunResult r = ks({"step", "r1", "s1"});
    EXPECT_EQ(r.code, 1) << body;
    // The step request must not be sent once the lookup has given no id.
    EXPECT_EQ(fake.count(), 1u);
    auto docs = documents(r.err);
    ASSERT_EQ(docs.size(), 2u) << r.err;
    EXPECT_EQ(docs[0].find("status_code")->asInt(), 200);
    EXPECT_EQ(docs[1].getString("error"), "v2 execution lookup returned no trace_id; rerun with a trace id");
  }
}

TEST_F(TraceCommands, StepUsesAnUnknownUUIDAsTheTraceIDWithoutProbing) {
  // The execution lookup has no route and fails, and the UUID is then used directly for the step,
  // where search would probe it first. The span id is trimmed at its ends, and its inner space is
  // sent as %20 because it stands in the path.
  fake.on("GET", std::string("/trace/api/v2/traces/") + kUUID + "/steps/span 1", json(200, R"({"span":1})"));
  RunResult r = ks({"step", kUUID, " span 1 ", "--view-mode", "customer"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           std::string("GET /trace/api/v2/executions/") + kUUID + "?view_mode=customer",
                           std::string("GET /trace/api/v2/traces/") + kUUID + "/steps/span%201?view_mode=customer"}));

  // When the lookup succeeds, the id from its reply replaces the typed one, so r1 becomes t1 in
  // the step's path.
  fake.on("GET", "/trace/api/v2/executions/r1", json(200, R"({"trace_id":"t1"})"));
  fake.on("GET", "/trace/api/v2/traces/t1/steps/s1", json(200, "{}"));
  fake.clear();
  EXPECT_EQ(ks({"step", "r1", "s1"}).code, 0);
  EXPECT_EQ(targets().back(), "GET /trace/api/v2/traces/t1/steps/s1");
}

TEST_F(TraceCommands, RefusedCallsEchoTheReplyExceptForAuthorisation) {
  fake.on("GET", "/trace/api/traces",
          json(402, R"({"error":"billing_insufficient_tasks","detail":"top up","required_action":"top_up"})"));
  RunResult billing = ks({"list"});
  EXPECT_EQ(billing.code, 1);
  auto docs = documents(billing.err);
  ASSERT_EQ(docs.size(), 2u) << billing.err;
  EXPECT_EQ(docs[0].find("status_code")->asInt(), 402);
  EXPECT_EQ(docs[1].getString("error").rfind("ERROR: ", 0), 0u);

  // This replaces the 402 route. A 403 leaves one document on standard error, the error itself,
  // where the 402 had the reply in front of it.
  fake.on("GET", "/trace/api/traces", json(403, R"({"detail":"forbidden"})"));
  RunResult auth = ks({"list"});
  EXPECT_EQ(auth.code, 1);
  docs = documents(auth.err);
  ASSERT_EQ(docs.size(), 1u) << auth.err;
  EXPECT_EQ(docs[0].getString("error").rfind("ERROR: ", 0), 0u);
}

TEST_F(TraceCommands, AProfileThatDoesNotLoadSendsNothing) {
  // The whole command line is given here so that --profile can name one that was never written.
  RunResult r = h.run({"--profile", "missing", "trace", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(documents(r.err).size(), 1u) << r.err;
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(TraceCommands, Help) {
  RunResult r = ks({"-h"});
  EXPECT_EQ(r.code, 0);
  // The help text is compared in full, so a change to its wording or line breaks has to be made
  // here too.
  EXPECT_EQ(r.out, usageLineOf("trace") +
                       "\n\n"
                       "Read workflow execution traces from trace-service. After ks run test/create,\n"
                       "pull the trace by run id (falls back to trace-id lookup):\n\n"
                       "  ks trace list --limit 20\n"
                       "  ks trace get <run-id>\n"
                       "  ks trace get <run-id> --output tree\n"
                       "  ks trace search <run-id> \"tenant_id\" --output summary\n"
                       "  ks trace step <run-id> <operation-span-id>\n\n"
                       "search and step use the v2 endpoints (TRACE_SEARCH_ENABLED backends only).\n"
                       "Base URL: $KS_TRACE_SERVICE_URL, else the profile base with /workflow -> /trace.\n");
}

}  // namespace
}  // namespace ks::test
