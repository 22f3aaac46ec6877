// The eval group: each command's request, the group and usage refusals, the
// order of checks against reference resolution, and the help texts.
#include <gtest/gtest.h>

#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "cli/tables.h"
#include "json/json.h"

namespace ks::test {
namespace {

// Checks the eval commands with tables of command lines, each row paired with the refusal or the
// request it should give. Two kinds of workflow reference run through the tests: this UUID, which
// appears unchanged in request paths, and names such as "claims", which are first looked up with a
// POST to the dashboard. The number of recorded requests therefore shows how far a command got:
// none for a local refusal, one when it stopped after the lookup, two when the eval request
// followed. Loops that count requests call fake.clear() before each command; it drops the recorded
// requests but keeps the registered replies.
constexpr const char* kWF = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

// Adds three things to the group fixture: a canned lookup reply, two body files and a way to run
// commands under the alias. Tests may replace the lookup reply by registering the same method and
// path again.
class EvalCommands : public GroupTest {
 protected:
  EvalCommands() : GroupTest("eval") {}
  void SetUp() override {
    GroupTest::SetUp();
    // The reply is the same whatever the request asks for. Its slug is the "claims" the tests
    // pass, and its id, wf-9, is what must turn up in the paths of later requests.
    fake.on("POST", "/api/dashboard/workflows",
            json(200, R"({"data":[{"id":"wf-9","name":"Claims","slug":"claims"}]})"));
    // The keys are out of order and the number has a trailing zero, so the request table can show
    // that the body is sent with sorted keys and with 1.50 kept as written rather than shortened
    // to 1.5.
    body = h.homeDir().write("body.json", R"({"b":1.50,"a":[2]})");
    // A body whose top level is an array, used for list remove.
    array = h.homeDir().write("array.json", R"(["x"])");
  }
  // The same words under the group's other name.
  RunResult evals(std::vector<std::string> words) {
    // The global flag and the group name have to come before the command words. The vector is
    // taken by value, so the caller's words are not changed.
    words.insert(words.begin(), {"--profile", "dev", "evals"});
    return h.run(words);
  }

  // These hold file paths for --body, not the JSON itself. SetUp fills them, so tables that use
  // them must be built inside a test body.
  std::string body, array;
};

TEST_F(EvalCommands, LocalRefusalsNeverReachThePlatform) {
  // Missing words and unknown commands exit with 1; surplus words, a missing or unreadable --body
  // and a missing --yes exit with 2. The last two columns separate an error read through lastError
  // from a plain stderr line. "wf" is a name that would need a lookup, so these checks have to
  // come before resolution. The result and comment rows stop here only because they have too few
  // words; with enough of them, the reference is resolved first, as a later test shows.
  const RefusalCase cases[] = {
      {{}, 1, usageLineOf("eval"), ""},
      {{"frob"}, 1, "unknown eval command: frob", ""},
      {{"lists"}, 1, "usage: ks eval lists <workflow_ref>", ""},
      {{"lists", "wf", "x"}, 2, "unexpected argument \"x\"; usage: ks eval lists <workflow_ref>", ""},
      {{"packet", "wf"}, 1, "usage: ks eval packet <workflow_ref> <eval_run_id>", ""},
      {{"packet", "wf", "r", "x"},
       2,
       "unexpected argument \"x\"; usage: ks eval packet <workflow_ref> <eval_run_id>",
       ""},
      {{"list"}, 1, usageLineOf("eval list"), ""},
      {{"list", "frob"}, 1, "unknown eval list command: frob", ""},
      {{"list", "create"}, 1, "usage: ks eval list create <workflow_ref> --body json-file", ""},
      {{"list", "create", "wf"}, 2, "", "--body is required\n"},
      {{"list", "items", "wf"}, 1, "usage: ks eval list items <workflow_ref> <eval_list_id>", ""},
      {{"list", "add", "wf"}, 1, "usage: ks eval list add <workflow_ref> <eval_list_id> --body json-file", ""},
      {{"list", "reorder"}, 1, "usage: ks eval list reorder <workflow_ref> <eval_list_id> --body json-file", ""},
      {{"list", "remove", "wf", "l", "--body", "/no/such.json"},
       2,
       "",
       "read artifact /no/such.json: open /no/such.json: no such file or directory\n"},
      {{"list", "add", "wf", "l", "--body", body, "extra"}, 2, "unexpected argument \"extra\"", ""},
      {{"annotation"}, 1, usageLineOf("eval annotation"), ""},
      {{"annotation", "frob"}, 1, "unknown eval annotation command: frob", ""},
      {{"annotation", "list", "wf"}, 1, "usage: ks eval annotation list <workflow_ref> <instance_id>", ""},
      {{"annotation", "create", "wf"},
       1,
       "usage: ks eval annotation create <workflow_ref> <instance_id> --body json-file",
       ""},
      {{"annotation", "update", "wf", "i"},
       1,
       "usage: ks eval annotation update <workflow_ref> <instance_id> <annotation_id> --body json-file",
       ""},
      {{"annotation", "delete", "wf", "i"},
       1,
       "usage: ks eval annotation delete <workflow_ref> <instance_id> <annotation_id> --yes",
       ""},
      {{"annotation", "delete", "wf", "i", "a"}, 2, "", "refusing destructive operation without --yes\n"},
      {{"run"}, 1, usageLineOf("eval run"), ""},
      {{"run", "frob"}, 1, "unknown eval run command: frob", ""},
      {{"run", "start"}, 1, "usage: ks eval run start <workflow_ref> --body json-file", ""},
      {{"run", "list"}, 1, "usage: ks eval run list <workflow_ref> [--eval-list id]", ""},
      {{"run", "list", "wf", "x"},
       2,
       "unexpected argument \"x\"; usage: ks eval run list <workflow_ref> [--eval-list id]",
       ""},
      {{"run", "inspect", "wf"}, 1, "usage: ks eval run inspect <workflow_ref> <eval_run_id>", ""},
      {{"run", "cancel", "wf", "r", "x"},
       2,
       "unexpected argument \"x\"; usage: ks eval run cancel <workflow_ref> <eval_run_id>",
       ""},
      {{"run", "reconcile", "wf"}, 1, "usage: ks eval run reconcile <workflow_ref> <eval_run_id>", ""},
      {{"run", "rerun", "wf"}, 1, "usage: ks eval run rerun <workflow_ref> <eval_run_id> --body json-file", ""},
      {{"run", "rerun", "wf", "r"}, 2, "", "--body is required\n"},
      {{"result"}, 1, usageLineOf("eval result"), ""},
      {{"result", "list", "wf"},
       1,
       "usage: ks eval result list <workflow_ref> <eval_run_id> | ks eval result get <workflow_ref> <eval_run_id> "
       "<result_id>",
       ""},
      {{"comment", "list", "wf", "r"},
       1,
       "usage: ks eval comment list|create|promote <workflow_ref> <eval_run_id> <result_id>",
       ""},
      {{"review", "wf", "r"}, 1, "usage: ks eval review <workflow_ref> <eval_run_id> <result_id> --body json-file", ""},
      {{"review", "wf", "r", "res"}, 2, "", "--body is required\n"},
  };
  expectRefusals(cases);
}

TEST_F(EvalCommands, EachCommandSendsItsRequest) {
  const std::string w = std::string("/api/workflows/") + kWF;
  // The contents of body.json as they should arrive: {"b":1.50,"a":[2]} becomes
  // {"a":[2],"b":1.50}.
  const std::string compact = R"({"a":[2],"b":1.50})";
  // Some rows carry awkward ids to pin down escaping: "r 1" becomes r%201 and "l/1" becomes l%2F1,
  // so an id stays one path segment. For --eval-list, a blank value adds no query, while " l&1 "
  // is trimmed and sent as l%261 so that the ampersand cannot start a new parameter. Cancel and
  // reconcile take no --body yet post an empty object. Comment promote tolerates a surplus word,
  // which most commands in the refusal table do not.
  const RequestCase cases[] = {
      {{"lists", kWF}, "GET", w + "/eval-lists", ""},
      {{"packet", kWF, "r 1"}, "GET", w + "/eval-runs/r%201/review-packet", ""},
      {{"list", "create", kWF, "--body", body}, "POST", w + "/eval-lists", compact},
      {{"list", "items", kWF, "l/1"}, "GET", w + "/eval-lists/l%2F1/items", ""},
      {{"list", "add", kWF, "l1", "--body", body}, "POST", w + "/eval-lists/l1/items:batch-add", compact},
      {{"list", "remove", kWF, "l1", "--body", array}, "POST", w + "/eval-lists/l1/items:batch-remove", R"(["x"])"},
      {{"list", "reorder", kWF, "l1", "--body", body}, "PATCH", w + "/eval-lists/l1/items:reorder", compact},
      {{"annotation", "list", kWF, "i1"}, "GET", w + "/instances/i1/annotations", ""},
      {{"annotation", "create", kWF, "i1", "--body", body}, "POST", w + "/instances/i1/annotations", compact},
      {{"annotation", "update", kWF, "i1", "a1", "--body", body}, "PATCH", w + "/instances/i1/annotations/a1", compact},
      {{"annotation", "delete", kWF, "i1", "a1", "--yes"}, "DELETE", w + "/instances/i1/annotations/a1", ""},
      {{"run", "start", kWF, "--body", body}, "POST", w + "/eval-runs", compact},
      {{"run", "list", kWF}, "GET", w + "/eval-runs", ""},
      {{"run", "list", kWF, "--eval-list", "  "}, "GET", w + "/eval-runs", ""},
      {{"run", "list", kWF, "--eval-list", " l&1 "}, "GET", w + "/eval-runs?eval_list_id=l%261", ""},
      {{"run", "inspect", kWF, "r1"}, "GET", w + "/eval-runs/r1", ""},
      {{"run", "cancel", kWF, "r1"}, "POST", w + "/eval-runs/r1:cancel", "{}"},
      {{"run", "reconcile", kWF, "r1"}, "POST", w + "/eval-runs/r1:reconcile", "{}"},
      {{"run", "rerun", kWF, "r1", "--body", body}, "POST", w + "/eval-runs/r1:rerun", compact},
      {{"result", "list", kWF, "r1"}, "GET", w + "/eval-runs/r1/results", ""},
      {{"result", "get", kWF, "r1", "x1"}, "GET", w + "/eval-runs/r1/results/x1", ""},
      {{"comment", "list", kWF, "r1", "x1"}, "GET", w + "/eval-runs/r1/results/x1/comments", ""},
      {{"comment", "create", kWF, "r1", "x1", "--body", body},
       "POST",
       w + "/eval-runs/r1/results/x1/comments",
       compact},
      {{"comment", "promote", kWF, "r1", "x1", "c1", "ignored"},
       "POST",
       w + "/eval-runs/r1/results/x1/comments/c1:promote-to-annotation",
       ""},
      {{"review", kWF, "r1", "x1", "--body", body}, "PATCH", w + "/eval-runs/r1/results/x1/review", compact},
  };
  expectRequests(cases);
}

TEST_F(EvalCommands, TheEvalsAliasAndNamedReferences) {
  RunResult r = evals({"lists", "claims"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto reqs = fake.requests();
  // Asserted rather than expected, because the next lines index both entries: the lookup first,
  // then the eval request with the resolved id.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/dashboard/workflows");
  EXPECT_EQ(reqs[1].target, "/api/workflows/wf-9/eval-lists");
  // result and comment resolve the reference ahead of their verb; the verb
  // sends to the resolved definition.
  for (const auto& [words, target] :
       {std::pair<std::vector<std::string>, std::string>{{"result", "get", "claims", "r1", "x1"},
                                                         "/eval-runs/r1/results/x1"},
        {{"comment", "list", "claims", "r1", "x1"}, "/eval-runs/r1/results/x1/comments"}}) {
    // Without this the count would include requests from the previous command, and the check for
    // exactly two would fail.
    fake.clear();
    r = ks(words);
    EXPECT_EQ(r.code, 0) << label(words) << r.err;
    ASSERT_EQ(fake.count(), 2u) << label(words);
    EXPECT_EQ(fake.last().target, "/api/workflows/wf-9" + target) << label(words);
  }
}

TEST_F(EvalCommands, ResultAndCommentResolveBeforeTheirSubCommandWord) {
  // When error is set it is compared with the last reported error; otherwise the whole of stderr
  // must equal plain.
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string error, plain;
  };
  // These rows have enough words to pass the group's shared usage check, so the lookup is sent
  // before the verb is examined. For example, "result get claims r" resolves claims and only then
  // fails for want of a result id, with the usage of get instead of the combined list and get
  // text.
  const Case cases[] = {
      {{"result", "frob", "claims", "r"}, 1, "unknown eval result command: frob", ""},
      {{"result", "get", "claims", "r"}, 1, "usage: ks eval result get <workflow_ref> <eval_run_id> <result_id>", ""},
      {{"result", "list", "claims", "r", "x"},
       2,
       "unexpected argument \"x\"; usage: ks eval result list <workflow_ref> <eval_run_id>",
       ""},
      {{"comment", "frob", "claims", "r", "x"}, 1, "unknown eval comment command: frob", ""},
      {{"comment", "create", "claims", "r", "x"}, 2, "", "--body is required\n"},
      {{"comment", "list", "claims", "r", "x", "y"},
       2,
       "unexpected argument \"y\"; usage: ks eval comment list <workflow_ref> <eval_run_id> <result_id>",
       ""},
      {{"comment", "promote", "claims", "r", "x"},
       1,
       "usage: ks eval comment promote <workflow_ref> <eval_run_id> <result_id> <comment_id>",
       ""},
  };
  for (const Case& c : cases) {
    fake.clear();
    RunResult r = ks(c.words);
    EXPECT_EQ(r.code, c.code) << label(c.words) << r.err;
    if (c.error.empty())
      EXPECT_EQ(r.err, c.plain) << label(c.words);
    else
      EXPECT_EQ(lastError(r.err), c.error) << label(c.words) << r.err;
    // Exactly one request means that the lookup went out and no eval request followed it. A count
    // of zero would mean the verb had been checked too early.
    ASSERT_EQ(fake.count(), 1u) << label(c.words);
    EXPECT_EQ(fake.last().path, "/api/dashboard/workflows");
  }
  // An unresolvable reference is reported instead of the word.
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[]})"));
  RunResult r = ks({"result", "frob", "nope", "r"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err).find("unknown eval"), std::string::npos) << r.err;
  // The check above would also pass if no error were reported, so this one requires that there is
  // one.
  EXPECT_NE(lastError(r.err), "");
}

TEST_F(EvalCommands, PathSegmentsThatWouldMoveTheRequestAreRefused) {
  // As a path segment, ".." can be collapsed by URL normalisation and lead to a different
  // endpoint. Escaping does not help, since dots are unreserved characters, so the command refuses
  // it with exit code 1.
  RunResult r = ks({"run", "inspect", kWF, ".."});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "invalid path segment \"..\"");
  r = ks({"list", "items", kWF, ""});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "missing path values: list");
  // Covers both commands above: the path is checked before anything is sent.
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(EvalCommands, PlatformFailuresAreReported) {
  // The handler is registered for the exact path that lists builds from the UUID, so the failure
  // comes from the eval request and not from a lookup.
  fake.on("GET", std::string("/api/workflows/") + kWF + "/eval-lists", json(503, R"({"detail":"later"})"));
  RunResult r = ks({"lists", kWF});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // A prefix test, since rfind with position 0 can match only at the start. The echoed reply must
  // come first on stderr, with the error message after it.
  EXPECT_EQ(r.err.rfind("{\n  \"status_code\": 503,", 0), 0u) << r.err;
  EXPECT_NE(lastError(r.err).find("platform returned HTTP 503"), std::string::npos) << r.err;
}

TEST_F(EvalCommands, HelpTexts) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  // Whole texts are compared, including the final newline. The rows leave out the required
  // references and bodies, so help has to be handled before the usage checks.
  const Case cases[] = {
      {{"list", "add", "--help"},
       "usage: ks eval list add <workflow_ref> <eval_list_id> --body json-file\n\nJSON body example:\n"
       "  {\"instance_ids\":[\"<instance_uuid>\"]}\n\n"
       "The body field is instance_ids. Do not wrap items as objects unless the API adds\nthat shape later.\n"},
      {{"run", "start", "-h"},
       "usage: ks eval run start <workflow_ref> --body json-file\n\nJSON body examples:\n"
       "  {\"eval_list_id\":\"<eval_list_uuid>\",\"run_evals\":false}\n"
       "  {\"eval_list_id\":\"<eval_list_uuid>\",\"run_evals\":true}\n\n"
       "Use singular eval_list_id. Judge configuration is managed by the platform.\n"},
      {{"comment", "promote", "-h"},
       "usage: ks eval comment promote <workflow_ref> <eval_run_id> <result_id> <comment_id>\n\n"
       "comment_id is positional. It is not read from the JSON body.\n"},
      {{"review", "--help"},
       "usage: ks eval review <workflow_ref> <eval_run_id> <result_id> --body json-file\n\nJSON body example:\n"
       "  {\"review_status\":\"REVIEWED\"}\n"},
      {{"list", "items", "-h"}, "usage: ks eval list items <workflow_ref> <eval_list_id>\n"},
  };
  for (const Case& c : cases) {
    // Run through the alias, yet the expected texts say "ks eval": help does not repeat the name
    // the user typed.
    RunResult r = evals(c.words);
    EXPECT_EQ(r.code, 0) << label(c.words);
    EXPECT_EQ(r.out, c.text) << label(c.words);
  }
  RunResult r = ks({"--help"});
  // The group help is longer, so only its opening is matched exactly; the loop below looks for
  // selected headings, flags and phrases anywhere in it.
  EXPECT_EQ(r.out.rfind(usageLineOf("eval") +
                            "\n\n"
                            "Eval commands are thin transport over the workflow-native Platform Evals API.\n",
                        0),
            0u)
      << r.out;
  for (const char* s : {"Common flow:\n", "Body examples:\n", "--eval-list", "--yes", "reconcile",
                        "observed by the next eval cycle.\n"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
  }
  // Nothing clears the recorder in this test, so the zero covers the help commands in the loop as
  // well as the group help.
  EXPECT_EQ(fake.count(), 0u);
}

}  // namespace
}  // namespace ks::test
