// The workflow group: dispatch, the plain sub-commands' requests, their local
// refusals and the order of local checks against reference resolution.
#include <gtest/gtest.h>

#include "usage/usage_table.h"
#include "fake_platform.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "json/json.h"

namespace ks::test {
namespace {

// Shared by the bare group, which prints it on stderr, and by the help, whose stdout must open
// with the same line.
const std::string kGroupUsage = usageLineOf("workflow");

// No sub-command is fixed here, so each test gives it as the first word to ks().
class WorkflowCommands : public GroupTest {
 protected:
  WorkflowCommands() : GroupTest("workflow") {}
};

TEST_F(WorkflowCommands, BareGroupPrintsThePlainUsageLine) {
  RunResult r = ks({});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, std::string(kGroupUsage) + "\n");
  EXPECT_EQ(r.out, "");
}

// Missing references answer with the usage row and exit code 1, surplus arguments with exit code
// 2. Each row fills either the third field or the fourth and leaves the other empty; the texts in
// the fourth carry their own newline.
TEST_F(WorkflowCommands, LocalRefusalsNeverReachThePlatform) {
  // A valid object followed by more text: a parser that stopped after the first value would accept
  // it.
  h.homeDir().write("bad.json", "{\"a\":1} trailing");
  const std::string bad = h.home() + "/bad.json";
  const std::string createRow(usage::Lookup("workflow create"));
  // "by-name" would need a lookup to become an id, so its rows place the flag checks before that
  // lookup. `delete --yes <id>` is refused because delete takes its reference first, and the id is
  // then a surplus argument. The limits 0 and 101 sit just outside the range 1 to 100; 100 itself
  // is accepted in the request table further down.
  const RefusalCase cases[] = {
      {{"list", "extra"}, 2, "unexpected argument \"extra\"; usage: ks workflow list", ""},
      {{"create"}, 2, "", "--name is required\n"},
      {{"create", "--name", " ", "--type", "x"}, 2, "", "--name is required\n"},
      {{"create", "--name", "X", "--type", ""}, 2, "", "--type is required\n"},
      {{"create", "Foo"}, 2, "unexpected argument \"Foo\"; usage: " + createRow, ""},
      {{"create", "--name", "X", "--config", bad},
       2,
       "",
       "parse artifact " + bad + ": unexpected trailing content after the JSON value\n"},
      {{"create", "--name", "X", "--platform-config", "/no/such.json"},
       2,
       "",
       "read artifact /no/such.json: open /no/such.json: no such file or directory\n"},
      // A path (an agent's, a script's) cannot send control sequences.
      {{"create", "--name", "X", "--config", "/no/\x1b]52;c;eA==\a\r.json"},
       2,
       "",
       "read artifact /no/\\x1b]52;c;eA==\\x07\\r.json: open /no/\\x1b]52;c;eA==\\x07\\r.json: no such file or "
       "directory\n"},
      {{"update", kID, "--platform-config", "/no/\x1b[2J.json"},
       2,
       "",
       "read artifact /no/\\x1b[2J.json: open /no/\\x1b[2J.json: no such file or directory\n"},
      {{"inspect"}, 1, "usage: ks workflow inspect <definition_id>", ""},
      {{"inspect", "a", "b"}, 2, "unexpected argument \"b\"; usage: ks workflow inspect <definition_id>", ""},
      {{"update"},
       1,
       "usage: ks workflow update <workflow_slug> --name text | ks workflow update <definition_id> [--description "
       "text] [--status DRAFT|LIVE] [--platform-config file]",
       ""},
      {{"update", "my-slug", "--name", "N", "--status", "LIVE"},
       2,
       "",
       "--name cannot be combined with branch-specific update flags; run the display-name update and branch metadata "
       "update as two commands\n"},
      {{"update", "by-name"}, 2, "", "at least one update field is required\n"},
      {{"update", "  ", "--name", "N"}, 1, "workflow slug is required", ""},
      {{"duplicate"}, 1, "usage: ks workflow duplicate <definition_id> [--copy-config=false] [--branch-name name]", ""},
      {{"delete"}, 1, "usage: ks workflow delete <definition_id> --yes", ""},
      {{"delete", "by-name"}, 1, "refusing to delete workflow without --yes", ""},
      {{"delete", "--yes", kID},
       2,
       std::string("unexpected argument \"") + kID + "\"; usage: ks workflow delete <definition_id> --yes",
       ""},
      {{"version-history"}, 1, "usage: ks workflow version-history <definition_id> [--limit 50] [--offset 0]", ""},
      {{"version-history", "by-name", "--limit", "0"}, 2, "--limit must be between 1 and 100", ""},
      {{"version-history", "by-name", "--limit", "101"}, 2, "--limit must be between 1 and 100", ""},
      {{"version-history", "by-name", "--offset", "-1"}, 2, "--offset must be zero or greater", ""},
      {{"version", kID}, 1, "usage: ks workflow version <definition_id> <version_number>", ""},
      {{"version", kID, "3", "4"},
       2,
       "unexpected argument \"4\"; usage: ks workflow version <definition_id> <version_number>",
       ""},
      {{"version-diff"}, 1, "usage: ks workflow version-diff <definition_id> --from <version_a> --to <version_b>", ""},
      {{"version-diff", kID, "--from", "2"}, 1, "--from and --to are required", ""},
      {{"versions"}, 1, "usage: ks workflow versions <definition_id>", ""},
      {{"versions", kID, "x"}, 2, "unexpected argument \"x\"; usage: ks workflow versions <definition_id>", ""},
      // A dot segment would send the call to another resource.
      {{"version", kID, ".."}, 1, "invalid path segment \"..\"", ""},
      {{"version-diff", kID, "--from", ".", "--to", "2"}, 1, "invalid path segment \".\"", ""},
      {{"update", "..", "--name", "N"}, 1, "invalid path segment \"..\"", ""},
      {{"export-job", ".."}, 1, "invalid path segment \"..\"", ""},
      {{"frob"}, 1, "unknown workflow command: frob", ""},
  };
  expectRefusals(cases);
}

// The command also lacks --yes, so this fixes the order: the unknown flag is reported before the
// refusal to delete, and before the name is looked up.
TEST_F(WorkflowCommands, FlagFaultsAreTheFlagLayersOwnReport) {
  RunResult r = ks({"delete", "by-name", "--bogus"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -bogus\nUsage of workflow delete:\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Confirm soft deletion (suspends the workflow)"), std::string::npos) << r.err;
  EXPECT_EQ(fake.count(), 0u);
}

// These two work the other way round from delete: the reference is resolved first, so an unknown
// name hides both the undefined flag and the missing --to.
TEST_F(WorkflowCommands, DuplicateAndVersionDiffResolveBeforeTheirFlags) {
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[]})"));
  for (std::vector<std::string> words :
       {std::vector<std::string>{"duplicate", "nope", "--bogus"}, {"version-diff", "nope", "--from", "2"}}) {
    // Clearing before each run makes the request count below belong to that run alone.
    fake.clear();
    RunResult r = ks(words);
    EXPECT_EQ(r.code, 1) << words[0];
    // The expected text ends in a blank, since no organisation name follows it in this set-up.
    EXPECT_EQ(lastError(r.err), "workflow \"nope\" was not found in org implementation ") << r.err;
    EXPECT_EQ(r.err.find("flag provided"), std::string::npos);
    // Exactly one request means the lookup was made and nothing came after it. The assertion also
    // stops the test before last() is read with no request recorded.
    ASSERT_EQ(fake.count(), 1u);
    EXPECT_EQ(fake.last().path, "/api/dashboard/workflows");
  }
}

// Name, type, status, team and branch name are sent without their surrounding blanks. A
// description is sent as typed, but one made of blanks is left out of the body. Omitted flags show
// the defaults: type "policy_agent", copy_config true, limit 50 and offset 0.
TEST_F(WorkflowCommands, EachSubCommandSendsItsRequest) {
  // The keys are out of order and the number has a trailing zero on purpose: the expected bodies
  // hold {"a":1,"b":2} and 1.50, so files are sent with sorted keys and unchanged number text.
  h.homeDir().write("cfg.json", R"({"steps":[1.50, {"b":2,"a":1}]})");
  const std::string cfg = h.home() + "/cfg.json";
  const std::string w = std::string("/api/workflows/") + kID;
  // References and version numbers go into the path as one escaped segment: "team/slug?x" becomes
  // team%2Fslug%3Fx, so its slash and question mark cannot start a new segment or a query. With
  // --name, update puts the slug straight into the display-name path; its other fields go to the
  // definition's own path.
  const RequestCase cases[] = {
      {{"list"}, "POST", "/api/dashboard/workflows", "{}"},
      {{"create", "--name", " Triage ", "--description", " as typed ", "--team-id", " t1 ", "--config", cfg},
       "POST",
       "/api/workflows",
       R"({"config":{"steps":[1.50,{"a":1,"b":2}]},"description":" as typed ","name":"Triage","team_id":"t1","type":"policy_agent"})"},
      {{"create", "--name", "X", "--type", " custom ", "--platform-config", cfg, "--description", "  "},
       "POST",
       "/api/workflows",
       R"({"name":"X","platform_config":{"steps":[1.50,{"a":1,"b":2}]},"type":"custom"})"},
      {{"update", "team/slug?x", "--name", " New name "},
       "PATCH",
       "/api/workflows/team%2Fslug%3Fx/display-name",
       R"({"name":"New name"})"},
      {{"update", kID, "--status", " LIVE ", "--description", " d "},
       "PATCH",
       w,
       R"({"description":" d ","status":"LIVE"})"},
      {{"duplicate", kID}, "POST", w + "/duplicate", R"({"copy_config":true})"},
      {{"duplicate", kID, "--copy-config=false", "--branch-name", " feature "},
       "POST",
       w + "/duplicate",
       R"({"branch_name":"feature","copy_config":false})"},
      {{"version-history", kID}, "GET", w + "/version-history?limit=50&offset=0", ""},
      {{"version-history", kID, "--limit", "100", "--offset", "7"},
       "GET",
       w + "/version-history?limit=100&offset=7",
       ""},
      {{"version", kID, "3/4?x"}, "GET", w + "/version-history/3%2F4%3Fx", ""},
      {{"version-diff", kID, "--from", "1", "--to", "2"}, "GET", w + "/version-history/1/diff/2", ""},
      {{"versions", kID}, "GET", w + "/versions", ""},
  };
  expectRequests(cases);
}

// "claims" equals the slug of wf-1 and not its name, "Claims triage", so this run covers the match
// by slug. The second entry has no slug at all and must not upset the search.
TEST_F(WorkflowCommands, InspectResolvesANameThenReadsTheDetails) {
  fake.on("POST", "/api/dashboard/workflows",
          json(200, R"({"data":[{"id":"wf-1","name":"Claims triage","slug":"claims"},{"id":"wf-2","name":"Other"}]})"));
  fake.on("GET", "/api/workflows/wf-1", json(200, R"({"data":{"id":"wf-1"}})"));
  RunResult r = ks({"inspect", "claims"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"status_code\": 200,\n  \"body\": {\n    \"data\": {\n      \"id\": \"wf-1\"\n    }\n  }\n}\n");
  auto reqs = fake.requests();
  // At least two, since more requests may follow a successful read; the first two must be the
  // lookup and the details. The assertion also guards the indexing below.
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"limit":100,"search":"claims"})");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/api/workflows/wf-1");
}

// Passing an id skips the lookup, so the failed GET is the whole traffic. Stdout stays empty: the
// wrapped reply and then the error line both go to stderr, and a script reading stdout gets
// nothing to mistake for a result.
TEST_F(WorkflowCommands, InspectFailureEchoesTheReplyThenTheError) {
  fake.on("GET", std::string("/api/workflows/") + kID, json(404, R"({"detail":"gone"})"));
  RunResult r = ks({"inspect", kID});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("{\n  \"status_code\": 404,", 0), 0u) << r.err;
  EXPECT_EQ(lastError(r.err).rfind("platform returned HTTP 404: ", 0), 0u) << r.err;
  EXPECT_EQ(fake.count(), 1u);  // no staleness lookup after a failure
}

// The platform's reply goes to stdout and the confirmation to stderr, so stdout can still be read
// as JSON.
TEST_F(WorkflowCommands, DeleteConfirmsTheSoftDeleteOnlyOnSuccess) {
  const std::string path = std::string("/api/workflows/") + kID;
  fake.on("DELETE", path, json(200, R"({"status":"SUSPENDED"})"));
  RunResult r = ks({"delete", kID, "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().method, "DELETE");
  EXPECT_NE(r.out.find("\"status\": \"SUSPENDED\""), std::string::npos);
  EXPECT_EQ(r.err, "soft-deleted: workflow is suspended; the definition is retained\n");

  // Declaring the same route again replaces the earlier reply, so the second delete meets a 500
  // and must not print the confirmation.
  fake.on("DELETE", path, json(500, R"({"detail":"boom"})"));
  r = ks({"delete", kID, "--yes"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.find("soft-deleted"), std::string::npos) << r.err;
}

TEST_F(WorkflowCommands, HelpNamesEverySubCommandAndFlag) {
  RunResult r = ks({"-h"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(std::string(kGroupUsage) + "\n\n", 0), 0u) << r.out;
  for (const char* text : {"Common flow:", "ks auth inspect", "definition_id-or-exact-name-or-slug", "--out artifacts/",
                           "Report schema coverage breaks before shipping; exits 1 on errors.",
                           "Copying a workflow \u2014 three different verbs, three different things:", "export_job_id",
                           "Soft-delete: sets status to SUSPENDED and records deleted_at."})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  // Compares the help with the usage table, so a sub-command or flag added to the table without
  // being described in the help fails here.
  for (const auto& row : usage::Rows()) {
    // The blank after "workflow" keeps the rows of its sub-commands and passes over other groups
    // and a row for the bare group.
    if (std::string_view(row.path).rfind("workflow ", 0) != 0) continue;
    const std::string line = "  ks " + std::string(row.path);
    // The path must be followed by a blank or a newline. Without that, "ks workflow version" would
    // be satisfied by the line for "versions" or "version-history".
    size_t at = r.out.find(line + " ");
    if (at == std::string::npos) at = r.out.find(line + "\n");
    EXPECT_NE(at, std::string::npos) << row.path;
    std::string_view rest = row.row;
    // Walks through the flags in the row; starting again at `at + 2` steps past the dashes just
    // found, or the loop would find the same flag without end.
    for (size_t at = rest.find("--"); at != std::string_view::npos; at = rest.find("--", at + 2)) {
      // A flag ends at a blank, "=", "]" or "|", or at the end of the row: "[--copy-config=false]"
      // gives "--copy-config", and a closing "--yes" runs to the end.
      size_t end = rest.find_first_of(" =]|", at);
      std::string flag(rest.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      EXPECT_NE(r.out.find(flag), std::string::npos) << row.path << " " << flag;
    }
  }

  // Help wins over the checks for a missing reference and a missing --yes, and exits with 0. The
  // request count at the end covers both help runs.
  RunResult del = ks({"delete", "-h"});
  EXPECT_EQ(del.code, 0);
  EXPECT_EQ(del.out,
            "usage: ks workflow delete <definition_id> --yes\n\n"
            "Soft-deletes the workflow. The command still calls DELETE\n"
            "/api/workflows/{definition_id} and still requires --yes; the platform sets the\n"
            "status to SUSPENDED and records deleted_at. The definition is retained: this is\n"
            "not a hard delete.\n");
  EXPECT_EQ(fake.count(), 0u);
}

}  // namespace
}  // namespace ks::test
