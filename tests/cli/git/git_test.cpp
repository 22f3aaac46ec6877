// The git group: each sub-command's request, sync-status argument handling
// and its not-found answer, auto-merge bodies, and the local refusals.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "json/json.h"

namespace ks::test {
namespace {

// One list is empty and the other null. The test that serves this reply expects the branch listing
// to be asked next, so null has to count as empty, just as [] does.
constexpr const char* kEmptySync = R"({"git_sync_jobs":[],"outbox_entries":null})";
// Compared as a whole, with the branch name already filled in, so the run that expects it must ask
// for feature/x.
constexpr const char* kNotFound =
    "NotFound: git branch \"feature/x\" does not exist: no sync activity and not yet imported — if this branch was "
    "just pushed, retry shortly; otherwise run 'ks git branches' to list the branches in this org. ks git "
    "sync-status takes a branch name, not a workflow id";

class GitCommands : public GroupTest {
 protected:
  GitCommands() : GroupTest("git") {}
  void SetUp() override {
    GroupTest::SetUp();
    // Keys out of order and a trailing zero are deliberate input: the expected bodies read
    // {"a":[1.50],"z":1}, which shows that keys are sorted before sending while the number keeps
    // its written form.
    h.homeDir().write("body.json", R"({"z":1,"a":[1.50]})");
    body = h.home() + "/body.json";
  }

  std::string body;
};

TEST_F(GitCommands, EachSubCommandSendsItsRequest) {
  // When both sources are given, --body wins: "ignored" appears nowhere in the body sent. Without
  // --body, "a, ,b,,c " is cut at the commas, each piece is trimmed and blank ones are dropped,
  // leaving a, b and c. The session id sess/1?x is escaped to sess%2F1%3Fx, so its slash and
  // question mark cannot change the route.
  const RequestCase cases[] = {
      {{"branches"}, "GET", "/api/git/branches"},
      {{"branches", "create", "--body", body}, "POST", "/api/git/branches", R"({"a":[1.50],"z":1})"},
      {{"pr-status", "--body", body}, "POST", "/api/git/check-pr-status", R"({"a":[1.50],"z":1})"},
      {{"resource-state", "--body", body}, "POST", "/api/git/get-resource-state", R"({"a":[1.50],"z":1})"},
      {{"auto-merge", "candidates"}, "GET", "/api/git/auto-merge/candidates"},
      {{"auto-merge", "execute", "--body", body, "--branches", "ignored"},
       "POST",
       "/api/git/auto-merge/execute",
       R"({"a":[1.50],"z":1})"},
      {{"auto-merge", "execute", "--branches", "a, ,b,,c "},
       "POST",
       "/api/git/auto-merge/execute",
       R"({"branches":["a","b","c"]})"},
      {{"auto-merge", "status", "sess/1?x"}, "GET", "/api/git/auto-merge/status/sess%2F1%3Fx"},
  };
  // No route is declared in this test, so the fixture's fallback answers each request and only
  // what was sent matters.
  expectRequests(cases);
}

TEST_F(GitCommands, LocalRefusals) {
  // A lone opening brace ends in the middle of an object, which gives the "unexpected EOF" refusal
  // below.
  h.homeDir().write("bad.json", "{");
  const std::string bad = h.home() + "/bad.json";
  // Each row expects its text in either the third field or the fourth, and the other stays empty.
  // Exit codes differ between commands: a missing --body is 2 for branches create and pr-status,
  // but auto-merge execute with neither source is 1. Blank values count as missing, as with
  // --branches " " or an empty branch word.
  const RefusalCase cases[] = {
      {{}, 1, usageLineOf("git"), ""},
      {{"frob"}, 1, "unknown git command: frob", ""},
      {{"branches", "--workflow", "x"},
       2,
       "unknown git branches command: --workflow — ks git branches lists every branch in your org and takes no "
       "arguments (the platform branch API has no per-workflow filter). Usage: ks git branches | ks git branches "
       "create --body <json-file>",
       ""},
      {{"branches", "create"}, 2, "", "--body is required\n"},
      {{"pr-status"}, 2, "", "--body is required\n"},
      {{"resource-state", "--body", "/no/such.json"},
       2,
       "",
       "read artifact /no/such.json: open /no/such.json: no such file or directory\n"},
      {{"auto-merge"}, 1, usageLineOf("git auto-merge"), ""},
      {{"auto-merge", "frob"}, 1, "unknown git auto-merge command: frob", ""},
      {{"auto-merge", "candidates", "extra"},
       2,
       "unexpected argument \"extra\"; usage: ks git auto-merge candidates",
       ""},
      {{"auto-merge", "status"}, 1, "usage: ks git auto-merge status <session_id>", ""},
      {{"auto-merge", "status", "s", "t"},
       2,
       "unexpected argument \"t\"; usage: ks git auto-merge status <session_id>",
       ""},
      {{"auto-merge", "status", ".."}, 1, "invalid path segment \"..\"", ""},
      {{"auto-merge", "execute"}, 1, "--body or --branches is required", ""},
      {{"auto-merge", "execute", "--branches", " "}, 1, "--body or --branches is required", ""},
      {{"auto-merge", "execute", "--body", bad}, 1, "parse artifact " + bad + ": unexpected EOF", ""},
      {{"auto-merge", "execute", "x"},
       2,
       "unexpected argument \"x\"; usage: ks git auto-merge execute (--body <json-file>|--branches a,b)",
       ""},
      {{"sync-status"}, 1, "--branch-name is required", ""},
      {{"sync-status", "--branch-name", "  "}, 1, "--branch-name is required", ""},
      {{"sync-status", "", "--limit", "3"}, 1, "--branch-name is required", ""},
      {{"sync-status", "feature/x", "extra"},
       2,
       "unexpected argument \"extra\"; usage: ks git sync-status <branch_name>|--branch-name <branch_name> "
       "[--workflow-slug slug] [--auto-merge-session-id id] [--limit 10]",
       ""},
  };
  expectRefusals(cases);

  // Kept out of the table because usage text follows the message, so only the beginning is
  // compared.
  RunResult flagFault = ks({"sync-status", "b", "--bogus"});
  EXPECT_EQ(flagFault.code, 2);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(flagFault.err.rfind("flag provided but not defined: -bogus\nUsage of git sync-status:\n", 0), 0u);
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(GitCommands, SyncStatusTakesTheBranchFromWordsOrFlag) {
  strict();
  // In the expected targets the parameters stand in alphabetical order, whatever the order of the
  // flags. limit is present even when not given, as 10.
  const std::string sync = "/api/git/sync-status?";
  const std::string jobs =
      "{\n  \"status_code\": 200,\n  \"body\": {\n    \"git_sync_jobs\": [\n      {\n        \"id\": 1\n      }\n    ]\n  }\n}\n";
  // The flag beats the word: feature/x with --branch-name other asks for "other". Names and slugs
  // are trimmed, a slash becomes %2F and an inner space becomes a plus sign. A limit of -1 is
  // passed on unchanged.
  const RequestCase cases[] = {
      {{"sync-status", "feature/x"}, "GET", sync + "branch_name=feature%2Fx&limit=10", "", jobs},
      {{"sync-status", "--branch-name", " feature/x "}, "GET", sync + "branch_name=feature%2Fx&limit=10", "", jobs},
      {{"sync-status", "feature/x", "--branch-name", "other"}, "GET", sync + "branch_name=other&limit=10", "", jobs},
      {{"sync-status", "--limit", "5", "feature/x"}, "GET", sync + "branch_name=feature%2Fx&limit=5", "", jobs},
      {{"sync-status", " b ", "--workflow-slug", " wf ", "--auto-merge-session-id", "s 1", "--limit", "-1"},
       "GET",
       sync + "auto_merge_session_id=s+1&branch_name=b&limit=-1&workflow_slug=wf",
       "",
       jobs},
  };
  // The route is declared without a query yet serves all the targets above. Its one job makes the
  // status non-empty, so no branch listing is asked; in strict mode that request would fail the
  // test.
  fake.on("GET", "/api/git/sync-status", json(200, R"({"git_sync_jobs":[{"id":1}]})"));
  expectRequests(cases);
}

// An empty status may mean a quiet branch or one that does not exist, so the command asks for the
// branch listing to tell them apart. Only a readable listing without the name turns the result
// into an error.
TEST_F(GitCommands, EmptySyncStatusChecksTheBranchListing) {
  strict();
  fake.on("GET", "/api/git/sync-status", json(200, kEmptySync));
  // null is printed as null and not turned into an empty list.
  const std::string emptyOut =
      "{\n  \"status_code\": 200,\n  \"body\": {\n    \"git_sync_jobs\": [],\n"
      "    \"outbox_entries\": null\n  }\n}\n";

  fake.on("GET", "/api/git/branches", json(200, R"({"branches":["main","feature/x"],"total":2})"));
  RunResult known = ks({"sync-status", "feature/x"});
  EXPECT_EQ(known.code, 0) << known.err;
  EXPECT_EQ(known.out, emptyOut);
  // The status is asked first and the listing second. The list of targets grows with each run, so
  // this exact comparison has to come before the next ks call.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/git/sync-status?branch_name=feature%2Fx&limit=10",
                                                 "GET /api/git/branches"}));

  // Declaring the same route again replaces its reply. Feature/x differs from the name asked for
  // only in its first letter, so the match must respect case.
  fake.on("GET", "/api/git/branches", json(200, R"({"branches":["main","Feature/x"]})"));
  RunResult unknown = ks({"sync-status", "feature/x"});
  EXPECT_EQ(unknown.code, 1);
  // The empty status is held back until the listing has been judged, so a refusal leaves standard
  // output empty.
  EXPECT_EQ(unknown.out, "");
  auto docs = documents(unknown.err);
  ASSERT_EQ(docs.size(), 1u) << unknown.err;
  EXPECT_EQ(docs[0].getString("error"), kNotFound);

  // A listing that cannot be read never turns into a failure.
  for (Reply listing : {json(500, R"({"detail":"down"})"), json(200, R"({"branches":"main"})"), json(200, "[]")}) {
    // The three listings fail in different ways: an HTTP error, "branches" as a string, and an
    // array where an object is expected.
    fake.on("GET", "/api/git/branches", listing);
    RunResult r = ks({"sync-status", "feature/x"});
    EXPECT_EQ(r.code, 0) << listing.body << r.err;
    EXPECT_EQ(r.out, emptyOut) << listing.body;
    // The failed lookup is silent too: not even a warning is printed.
    EXPECT_EQ(r.err, "") << listing.body;
  }
}

TEST_F(GitCommands, NonEmptyOrUnreadableSyncStatusIsPrintedAsIs) {
  strict();
  // None of these counts as empty: a list holding just null still has an element, plain text
  // cannot be read as a status, and "none" is a string where a list belongs.
  for (Reply reply : {json(200, R"({"view_builds":[null]})"), Reply{200, "not json", "text/plain", {}},
                      json(200, R"({"git_sync_jobs":"none"})")}) {
    fake.on("GET", "/api/git/sync-status", reply);
    // Drops the requests of earlier rounds so that the count below covers this run alone. The
    // route declared just before stays in force.
    fake.clear();
    RunResult r = ks({"sync-status", "b"});
    EXPECT_EQ(r.code, 0) << reply.body << r.err;
    EXPECT_EQ(fake.count(), 1u) << reply.body;  // no branch test
    EXPECT_EQ(r.out.rfind("{\n  \"status_code\": 200,", 0), 0u) << r.out;
  }
}

TEST_F(GitCommands, SyncStatusFailuresEchoTheReplyUnlessBillingOrAuth) {
  fake.on("GET", "/api/git/sync-status", json(500, R"({"detail":"boom"})"));
  RunResult r = ks({"sync-status", "b"});
  EXPECT_EQ(r.code, 1);
  auto docs = documents(r.err);
  // The platform's reply comes first, with its status code, and the command's own error object
  // follows.
  ASSERT_EQ(docs.size(), 2u) << r.err;
  EXPECT_EQ(docs[0].find("status_code")->asInt(), 500);
  EXPECT_EQ(docs[1].getString("error").rfind("platform returned HTTP 500: ", 0), 0u);

  // A billing refusal prints the error object alone, without the echoed reply.
  fake.on("GET", "/api/git/sync-status", json(402, R"({"error":"billing_insufficient_tasks"})"));
  r = ks({"sync-status", "b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(documents(r.err).size(), 1u) << r.err;
}

TEST_F(GitCommands, Help) {
  RunResult r = ks({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, usageLineOf("git") +
                       "\n\n"
                       "Git commands inspect and coordinate platform-managed workflow branches. They are\n"
                       "operational/status tools; workflow configuration writes still belong in MCP.\n\n"
                       "ks git branches is org-wide and takes no arguments; ks git sync-status takes a\n"
                       "branch name, not a workflow id.\n");
}

}  // namespace
}  // namespace ks::test
