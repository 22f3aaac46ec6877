// The run group: each sub-command's request, the test-run body, the list
// endpoint and query, the local refusals with their streams and codes, and
// the staleness warning in front of `run create`.
#include <gtest/gtest.h>

#include "cli/run/run.h"
#include "fake_platform.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "json/json.h"

namespace ks::test {
namespace {


// Drives the run group's sub-commands from command words to HTTP requests, with a fake platform at
// the far end. Set-up writes four small JSON files whose paths the tests pass as flag values. A
// test declares replies with fake.on, runs words through ks, then compares the exit code, the
// output streams and the requests that arrived. Two large tables hand that comparison to helpers
// of the fixture, and the last test calls the body builder directly, with no platform. Replies
// must be declared before the run that needs them, and recorded requests add up until the record
// is cleared.
class RunCommands : public GroupTest {
 protected:
  RunCommands() : GroupTest("run") {}
  // An override hides the base version, so the fixture's own set-up runs only through the explicit
  // call.
  void SetUp() override {
    GroupTest::SetUp();
    // The nested keys stand as y, x and the amount as 1.50; the requests expected below carry x
    // before y and still 1.50, so keys are sorted while a number keeps its spelling.
    payload = h.homeDir().write("payload.json", R"({"amount":1.50,"b":{"y":2,"x":1}})");
    // The instance_id already in the file is what --instance has to replace: `run test` with
    // --instance new sends "new", while `run partial` sends this "old" untouched.
    object = h.homeDir().write("object.json", R"({"z":true,"instance_id":"old"})");
    // Valid JSON that is not an object: it is accepted as a whole request body, but refused with
    // --instance, which needs an object to put its key in.
    array = h.homeDir().write("array.json", "[1, 2.0]");
    // The object itself parses; only the word after it makes the file a fault.
    bad = h.homeDir().write("bad.json", "{\"a\":1} trailing");
  }

  // Paths, not contents. Each test gets a fresh fixture object, so the files are written again for
  // every test.
  std::string payload, object, array, bad;
};

TEST_F(RunCommands, LocalRefusalsNeverReachThePlatform) {
  const std::string testRow =
      "ks run test <definition_id> [--payload raw-payload-file [--schema-name name] | --body full-request-body-file] "
      "[--instance instance_id]";
  // A row holds the words, the exit code and two expected texts, of which exactly one is filled:
  // the first is a bare message, the second a plain line with its newline. The same fault can
  // differ by sub-command: an unreadable --body file is a plain line with code 2 for create, but a
  // message with code 1 for test. Order shows too: test with a missing --body file and
  // --schema-name reports the flag clash, so flags are judged before files are read.
  const RefusalCase cases[] = {
      {{}, 1, "usage: ks run test|create|partial|inspect|result|files|rerun|list", ""},
      {{"frob"}, 1, "unknown run command: frob", ""},
      {{"test"}, 2, "usage: " + testRow, ""},
      {{"create"}, 1, "usage: ks run create <instance_id> [--body json-file]", ""},
      {{"partial"}, 1, "usage: ks run partial <instance_id> --body json-file", ""},
      {{"rerun"}, 1, "usage: ks run rerun <run_id> [--body json-file]", ""},
      {{"inspect"}, 1, "usage: ks run inspect <run_id>", ""},
      {{"result"}, 1, "usage: ks run result <run_id>", ""},
      {{"artifact"}, 1, "usage: ks run artifact <run_id>", ""},
      {{"files"}, 1, "usage: ks run files <run_id>", ""},
      {{"inspect", "r1", "x"}, 2, "unexpected argument \"x\"; usage: ks run inspect <run_id>", ""},
      {{"result", "r1", "x"}, 2, "unexpected argument \"x\"; usage: ks run result <run_id>", ""},
      {{"artifact", "r1", "--x"}, 2, "unexpected argument \"--x\"; usage: ks run artifact <run_id>", ""},
      {{"files", "r1", "x"}, 2, "unexpected argument \"x\"; usage: ks run files <run_id>", ""},
      {{"inspect", ".."}, 1, "invalid path segment \"..\"", ""},
      {{"files", ""}, 1, "missing path values: run_id", ""},
      {{"partial", "i1"}, 2, "", "--body is required\n"},
      {{"partial", "i1", "--body", bad},
       2,
       "",
       "parse artifact " + bad + ": unexpected trailing content after the JSON value\n"},
      {{"create", "i1", "--body", "/no/such.json"},
       2,
       "",
       "read artifact /no/such.json: open /no/such.json: no such file or directory\n"},
      {{"rerun", "r1", "extra"},
       2,
       "unexpected argument \"extra\"; usage: ks run rerun <run_id> [--body json-file]",
       ""},
      {{"create", "."}, 1, "invalid path segment \".\"", ""},
      // run test: flag faults exit 2, unreadable files 1.
      {{"test", kID, "--schema-name", " "}, 2, "--schema-name must not be empty", ""},
      {{"test", kID, "--schema-name="}, 2, "--schema-name must not be empty", ""},
      {{"test", kID, "--payload", payload, "--body", object}, 2, "only one of --payload or --body may be set", ""},
      {{"test", kID, "--body", "/no/such.json", "--schema-name", "s"},
       2,
       "--schema-name may only be used with --payload; put schema_name in the full request body instead",
       ""},
      {{"test", kID, "--schema-name", "s"}, 2, "--schema-name requires --payload", ""},
      {{"test", kID, "--payload", "/no/such.json"},
       1,
       "read artifact /no/such.json: open /no/such.json: no such file or directory",
       ""},
      {{"test", kID, "--body", bad},
       1,
       "parse artifact " + bad + ": unexpected trailing content after the JSON value",
       ""},
      {{"test", kID, "--body", array, "--instance", "i1"}, 2, "--instance requires a JSON object body", ""},
      // The first word after `test` is the reference even when it is a flag.
      {{"test", "--payload", payload}, 2, "unexpected argument \"" + payload + "\"; usage: " + testRow, ""},
      // run list: every fault exits 2; the target faults are plain lines.
      {{"list"}, 2, "", "--workflow or --instance is required\n"},
      {{"list", "--workflow", kID, "--instance", "i1"}, 2, "", "only one of --workflow or --instance may be set\n"},
      {{"list", "--instance", "  "}, 2, "", "--workflow or --instance is required\n"},
      {{"list", "--instance", "i1", "extra"},
       2,
       "unexpected argument \"extra\"; usage: ks run list (--workflow <definition_id>|--instance <instance_id>) "
       "[--page n] [--limit n] [--status STATUS] [--trigger-source src] [--date-start iso] [--date-end iso]",
       ""},
      {{"list", "--instance", ".."}, 2, "invalid path segment \"..\"", ""},
  };
  expectRefusals(cases);
}

TEST_F(RunCommands, FlagFaultsAreTheFlagLayersOwnReport) {
  RunResult r = ks({"list", "--page", "x", "--instance", "i1"});
  EXPECT_EQ(r.code, 2);
  // rfind with position 0 can match only at the start, so this is a prefix test; the parser's
  // reason after the colon is left open.
  EXPECT_EQ(r.err.rfind("invalid value \"x\" for flag -page: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Usage of run list:"), std::string::npos) << r.err;
  r = ks({"test", kID, "--bogus"});
  EXPECT_EQ(r.code, 2);
  // The text is the description of --instance, which shows that an unknown flag brings out the
  // flag list of `run test`.
  EXPECT_NE(r.err.find("Existing instance ID to run against"), std::string::npos) << r.err;
  // Nothing cleared the record in between, so zero covers both runs.
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(RunCommands, EachSubCommandSendsItsRequest) {
  const std::string w = std::string("/api/workflows/") + kID + "/test-run";
  // A row holds the words, method, target and body. Ids are escaped as one path segment: "r/1"
  // becomes r%2F1 and cannot add a segment. Outer spaces are trimmed from --instance, --payload,
  // --status and --date-end, but --schema-name keeps them and sends " claim ". Listing by instance
  // drops --trigger-source and --date-start, while listing by workflow sends them. Query keys come
  // out in alphabetical order, limit and page default to 20 and 1, and given values such as page 0
  // and limit 500 pass unchanged.
  const RequestCase cases[] = {
      {{"test", kID}, "POST", w, "{}"},
      {{"test", kID, "--instance", " i-1 "}, "POST", w, R"({"instance_id":"i-1"})"},
      {{"test", kID, "--payload", " " + payload + " "},
       "POST",
       w,
       R"({"git_native_execution":false,"payload":{"amount":1.50,"b":{"x":1,"y":2}}})"},
      {{"test", kID, "--payload", payload, "--schema-name", " claim ", "--instance", "i-2"},
       "POST",
       w,
       R"({"git_native_execution":false,"instance_id":"i-2","payload":{"amount":1.50,"b":{"x":1,"y":2}},"schema_name":" claim "})"},
      {{"test", kID, "--body", array}, "POST", w, "[1,2.0]"},
      {{"test", kID, "--body", object, "--instance", "new"}, "POST", w, R"({"instance_id":"new","z":true})"},
      {{"partial", "in 1", "--body", object},
       "POST",
       "/api/instances/in%201/runs/partial",
       R"({"instance_id":"old","z":true})"},
      {{"rerun", "r/1"}, "POST", "/api/runs/r%2F1/rerun", "{}"},
      {{"rerun", "r1", "--body", array}, "POST", "/api/runs/r1/rerun", "[1,2.0]"},
      {{"inspect", "r1"}, "GET", "/api/runs/r1", ""},
      {{"artifact", "r1"}, "GET", "/api/runs/r1/artifact", ""},
      {{"files", "r?1"}, "GET", "/api/runs/r%3F1/files", ""},
      {{"list", "--instance", " i 1 ", "--trigger-source", "api", "--date-start", "x", "--status", " DONE "},
       "GET",
       "/api/instances/i%201/runs?limit=20&page=1&status=DONE",
       ""},
      {{"list", "--workflow", kID, "--page", "0", "--limit", "500", "--status", "a&b", "--trigger-source", "api",
        "--date-start", "2024-01-01", "--date-end", " 2024-02-01 "},
       "GET",
       std::string("/api/definitions/") + kID +
           "/runs?date_end=2024-02-01&date_start=2024-01-01&limit=500&page=0&status=a%26b&trigger_source=api",
       ""},
  };
  expectRequests(cases);
}

TEST_F(RunCommands, ReferencesAreResolvedAfterTheLocalChecks) {
  // The search reply maps the slug "claims" to wf-9, so wf-9 in a later target proves that the
  // reference was resolved.
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[{"id":"wf-9","name":"Claims","slug":"claims"}]})"));
  // --schema-name without --payload is a local fault, so it must win before the search for
  // "claims" is sent.
  RunResult r = ks({"test", "claims", "--schema-name", "s"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(fake.count(), 0u);

  r = ks({"test", "claims"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().target, "/api/workflows/wf-9/test-run");

  r = ks({"list", "--workflow", "claims"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Listing by workflow goes to the definitions path, whereas the test run above goes to the
  // workflows path, both with the same resolved id.
  EXPECT_EQ(fake.last().target, "/api/definitions/wf-9/runs?limit=20&page=1");

  // An unresolvable reference: exit 1 for run test, 2 for run list.
  for (auto [words, code] :
       {std::pair<std::vector<std::string>, int>{{"test", "nope"}, 1}, {{"list", "--workflow", "nope"}, 2}}) {
    // Without this the exact count below would include the requests of earlier runs.
    fake.clear();
    r = ks(words);
    EXPECT_EQ(r.code, code) << label(words);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(lastError(r.err), "") << r.err;
    // One request means the search was the last step: no test run or listing follows a reference
    // that matched nothing.
    ASSERT_EQ(fake.count(), 1u);
    EXPECT_EQ(fake.last().path, "/api/dashboard/workflows");
  }
}

TEST_F(RunCommands, PlatformFailuresEchoTheReplyUnlessItIsAnAuthError) {
  fake.on("GET", "/api/runs/r500", json(500, R"({"detail":"boom"})"));
  fake.on("GET", "/api/runs/r401", json(401, R"({"detail":"no"})"));
  RunResult r = ks({"inspect", "r500"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // On failure the status and body go to standard error ahead of the error object, and standard
  // output stays empty for whatever reads it.
  EXPECT_EQ(r.err.rfind("{\n  \"status_code\": 500,", 0), 0u) << r.err;
  EXPECT_NE(lastError(r.err).find("platform returned HTTP 500"), std::string::npos) << r.err;

  r = ks({"inspect", "r401"});
  EXPECT_EQ(r.code, 1);
  // For a 401 the status and body object is left out, so only the error itself is reported.
  EXPECT_EQ(r.err.find("status_code"), std::string::npos) << r.err;
  EXPECT_NE(lastError(r.err), "");
}

TEST_F(RunCommands, CreateWarnsAboutStaleConfigBeforeTheRun) {
  // The staleness check follows a chain: the instance names definition wf-1, whose details and
  // versions are then fetched. The empty versions list is what leads to the "no deployed artifact"
  // warning.
  fake.on("GET", "/api/instances/in-1", json(200, R"({"definition_id":"wf-1"})"));
  fake.on("GET", "/api/workflows/wf-1",
          json(200, R"({"data":{"updated_at":"2024-05-02T09:00:00Z","branch_name":"main"}})"));
  fake.on("GET", "/api/workflows/wf-1/versions", json(200, R"({"versions":[]})"));
  fake.on("POST", "/api/instances/in-1/runs", json(201, R"({"id":"run-1"})"));
  RunResult r = ks({"create", "in-1", "--body", object});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("config-staleness: this workflow has no deployed artifact yet"), std::string::npos) << r.err;
  // The first newline being the last character means standard error holds exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one warning line: " << r.err;
  EXPECT_EQ(r.out, "{\n  \"status_code\": 201,\n  \"body\": {\n    \"id\": \"run-1\"\n  }\n}\n");
  auto reqs = fake.requests();
  // An ASSERT, because the indexing below needs the entries to exist. Of the four requests only
  // the first and the last are pinned; the two lookups between them may swap.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/api/instances/in-1");
  EXPECT_EQ(reqs.back().method, "POST");
  EXPECT_EQ(reqs.back().target, "/api/instances/in-1/runs");
  // The body goes out as the file has it: instance_id stays "old" although the path names in-1.
  EXPECT_EQ(reqs.back().body, R"({"instance_id":"old","z":true})");
}

TEST_F(RunCommands, CreateGoesOnWhenTheStalenessLookupFails) {
  // A 404 on the first lookup ends the staleness check, which is why only two requests are
  // counted: this one and the run.
  fake.on("GET", "/api/instances/in-2", json(404, R"({"detail":"Not Found"})"));
  fake.on("POST", "/api/instances/in-2/runs", json(500, R"({"detail":"down"})"));
  RunResult r = ks({"create", "in-2"});
  // The exit code comes from the run's own 500, not from the failed lookup, and standard error
  // starts with that 500, so the 404 is not reported before it.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("{\n  \"status_code\": 500,", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("config-staleness"), std::string::npos);
  ASSERT_EQ(fake.count(), 2u);
  EXPECT_EQ(fake.last().body, "{}");
}

TEST_F(RunCommands, CreateWithoutAProfileStopsBeforeAnyRequest) {
  // Goes through the harness directly so that the global --profile flag can stand ahead of the
  // group name.
  RunResult r = h.run({"--profile", "missing", "run", "create", "in-1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(lastError(r.err), "") << r.err;
  // Zero also rules out the staleness lookup, which would otherwise come before the run.
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(RunCommands, HelpNamesEverySubCommand) {
  RunResult r = ks({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(usageLineOf("run") + "\n\n"
                                             "Run commands are the live evidence surface.",
                        0),
            0u)
      << r.out;
  for (const char* s :
       {"Common flow:\n  ks run test <definition_id> --payload fixture-case.json [--schema-name schema]\n",
        "--trigger-source", "--instance instance_id", "ks run partial <instance_id> --body json-file"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
  }
  // A sub-command's help is its usage row.
  r = ks({"inspect", "-h"});
  // Full equality, unlike the prefix test above: nothing follows the row.
  EXPECT_EQ(r.out, "usage: ks run inspect <run_id>\n");
}

// ---- the request builders on their own --------------------------------------------

TEST(RunTestRequest, BodyFromPayloadAlwaysCarriesGitNativeExecutionFalse) {
  // The payload may be any JSON value, here an array, and an empty schema name leaves its key out.
  auto body = cli::testRunBodyFromPayload(json::Value::array({1}), "");
  EXPECT_EQ(*json::encodeCompact(body), R"({"git_native_execution":false,"payload":[1]})");
  // A null payload is still written as a key with null, not dropped.
  body = cli::testRunBodyFromPayload(nullptr, "s");
  EXPECT_EQ(*json::encodeCompact(body), R"({"git_native_execution":false,"payload":null,"schema_name":"s"})");
}

}  // namespace
}  // namespace ks::test
