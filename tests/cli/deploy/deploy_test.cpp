// The deploy and release groups: local refusals (exit 1 or 2, never reaching
// the platform), each command's request, the release-target listing and the
// release body, and the status hint.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "json/json.h"

namespace ks::test {
namespace {


// Runs command lines from two groups against one fake platform. Words given to ks() belong to the
// deploy group named in the constructor, while release() covers the separate top-level release
// group, so "release" in ks({"release", "--all"}) is a deploy subcommand.
class DeployCommands : public GroupTest {
 protected:
  DeployCommands() : GroupTest("deploy") {}
  // Builds the whole command line itself: {"tag", "suggest"} becomes --profile dev release tag
  // suggest. The vector is taken by value, so the insertion leaves the caller's words, such as a
  // row of a case table, unchanged.
  RunResult release(std::vector<std::string> words) {
    words.insert(words.begin(), {"--profile", "dev", "release"});
    return h.run(words);
  }
};

// Each row holds the words after "deploy", the exit code and the error text. The codes differ by
// command and must be kept per row: a bare "release-status" exits 1, but a bare "status" exits 2.
TEST_F(DeployCommands, LocalRefusalsNeverReachThePlatform) {
  const RefusalCase cases[] = {
      {{}, 1, usageLineOf("deploy")},
      {{"frob"}, 1, "unknown deploy command: frob"},
      {{"draft"}, 1, "usage: ks deploy draft <definition_id>"},
      {{"draft", kID, "x"}, 2, "unexpected argument \"x\"; usage: ks deploy draft <definition_id>"},
      {{"preview", "wf"},
       2,
       "ks deploy preview takes no arguments — the platform preview is org-wide and has no per-workflow filter, so "
       "\"wf\" would be ignored. For one workflow use 'ks deploy draft <definition_id>' or 'ks deploy releases "
       "<definition_id>'. Usage: ks deploy preview"},
      {{"release"},
       1,
       "ks deploy release publishes an enterprise-wide production release of ALL deployable workflows.\n  To "
       "proceed: ks deploy release --all [--tag vX.Y.Z]\n  For a single workflow: ks deploy draft <definition-id>"},
      {{"release", "--all", "wf"},
       1,
       "ks deploy release does not take a workflow argument — a release always covers ALL deployable workflows. Use "
       "'ks deploy draft <definition-id>' for one workflow, or 'ks deploy releases <definition-id>' to list a "
       "workflow's releases"},
      {{"status"}, 2, "usage: ks deploy status <job_id> | ks deploy status --workflow <ref>"},
      {{"status", "j1", "j2"}, 2, "usage: ks deploy status <job_id> | ks deploy status --workflow <ref>"},
      {{"status", "--workflow", kID, "j1"}, 2, "pass either a job_id or --workflow <ref>, not both"},
      {{"release-status"}, 1, "usage: ks deploy release-status --tag <tag>"},
      {{"release-status", "--tag", "v1", "x"},
       2,
       "unexpected argument \"x\"; usage: ks deploy release-status --tag <tag>"},
      {{"release-status", "v1", "x"}, 2, "unexpected argument \"x\"; usage: ks deploy release-status --tag <tag>"},
      {{"list", "wf"},
       2,
       "unexpected argument \"wf\" — scope the listing with --workflow <definition_id>. Usage: ks deploy list "
       "[--workflow <definition_id>]"},
      {{"list", "--workflow", " "},
       2,
       "--workflow was given an empty value — an unset shell variable would silently widen this to every deploy in "
       "the org. Pass a definition id, or omit --workflow for the org-wide listing. Usage: ks deploy list "
       "[--workflow <definition_id>]"},
  };
  expectRefusals(cases);
  // Kept out of the table because only part of the message is checked. The flag is typed with two
  // dashes but reported with one.
  RunResult flag = ks({"release", "--bogus"});
  EXPECT_EQ(flag.code, 2);
  EXPECT_NE(flag.err.find("flag provided but not defined: -bogus"), std::string::npos) << flag.err;
  // Stays last so that it also covers the flag run above. A command that is meant to send
  // something would break it, so such cases belong in the request test.
  EXPECT_EQ(fake.count(), 0u);
}

// Blank filters are treated differently by command: "releases" with " " drops the filter and lists
// everything, while "list --workflow" with " " is refused in the test above. "releases" also
// ignores words after the id.
TEST_F(DeployCommands, EachCommandSendsItsRequest) {
  // Unescaped, the slash would add a path segment and the question mark would start a query. Path
  // values use percent escapes, giving a%2Fb%3Fc; query values are trimmed and written in form
  // style, so " v1 & 2 " becomes v1+%26+2.
  const std::string weird = "a/b?c";
  const RequestCase cases[] = {
      {{"draft", kID}, "POST", std::string("/api/workflows/") + kID + "/deploy-draft"},
      {{"preview"}, "GET", "/api/workflows/deploy/preview"},
      {{"status", weird}, "GET", "/api/workflows/deploy/a%2Fb%3Fc"},
      {{"release-status", "--tag", " v1 & 2 "}, "GET", "/api/workflows/deploy/release-status?tag=v1+%26+2"},
      {{"release-status", "v1"}, "GET", "/api/workflows/deploy/release-status?tag=v1"},
      {{"list"}, "GET", "/api/workflows/deploys"},
      {{"list", "--workflow", kID}, "GET", std::string("/api/workflows/deploys?definition_id=") + kID},
      {{"releases"}, "GET", "/api/workflows/deploys/releases"},
      {{"releases", " "}, "GET", "/api/workflows/deploys/releases"},
      {{"releases", kID, "ignored"}, "GET", std::string("/api/workflows/deploys/releases?definition_id=") + kID},
  };
  expectRequests(cases);
}

// A release makes two calls in a fixed order: a GET of the preview to print the targets, then the
// POST that publishes. The second half of the test shows that only the POST decides the exit code.
TEST_F(DeployCommands, ReleaseListsTargetsThenSendsTheBody) {
  fake.on("GET", "/api/workflows/deploy/preview",
          json(200, R"({"workflows":[{"name":"Claims \"A\"","slug":"claims-a"},{"name":"B","slug":"b"}]})"));
  RunResult r = ks({"release", "--all", "--tag", " v1.2.3 "});
  EXPECT_EQ(r.code, 0) << r.err;
  // Names and slugs are printed quoted with inner quotes escaped, so Claims "A" appears as "Claims
  // \"A\"". The equality check also means that nothing else may be written to stderr on success.
  EXPECT_EQ(r.err, "Releasing 2 deployable workflow(s):\n  - \"Claims \\\"A\\\"\" (\"claims-a\")\n  - \"B\" (\"b\")\n");
  auto reqs = fake.requests();
  // Must stop the test on failure, because reqs[1] is read next. Index 0 is the preview and index
  // 1 the release.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].path, "/api/workflows/deploy");
  // Compared as text, so the key order and the absence of spaces matter too. The tag " v1.2.3 "
  // arrives trimmed.
  EXPECT_EQ(reqs[1].body, R"({"confirm_scope":"all_deployable_workflows","tag":"v1.2.3"})");

  // A failing listing never stops the release; a blank tag is left out.
  fake.clear();
  fake.on("GET", "/api/workflows/deploy/preview", json(500, R"({"detail":"boom"})"));
  r = ks({"release", "--all", "--tag", "  "});
  EXPECT_EQ(r.code, 0) << r.err;
  // rfind with position 0 can match only at the start, so this is a prefix test. The wording of
  // the HTTP error after it is left open, and the next check picks up at the closing words.
  EXPECT_EQ(r.err.rfind("could not list release targets (\"platform returned HTTP 500: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("); releasing anyway\n"), std::string::npos) << r.err;
  EXPECT_EQ(fake.last().body, R"({"confirm_scope":"all_deployable_workflows"})");
}

// Covers both ways to name a job: by id, and through --workflow, which first looks up a job id and
// then asks for that job's status.
TEST_F(DeployCommands, StatusHintAndNewestJob) {
  fake.on("GET", "/api/workflows/deploy/nope", json(404, R"({"detail":"Not Found"})"));
  RunResult r = ks({"status", "nope"});
  EXPECT_EQ(r.code, 1);
  auto docs = documents(r.err);
  // A 404 produces two error documents: the platform's own error with its status code, then the
  // hint about job ids and definition ids. The count is asserted first because docs[0] is read
  // below.
  ASSERT_EQ(docs.size(), 2u) << r.err;
  EXPECT_EQ(docs[0].find("status_code")->numberText(), "404");
  EXPECT_EQ(lastError(r.err).rfind("deploy status takes a deploy job_id, not a definition_id", 0), 0u);

  fake.on("GET", "/api/workflows/deploys", json(200, R"({"data":[{"id":"job/7"}]})"));
  // The stub is registered with a plain slash, although the request carries job%2F7. An id from
  // the listing needs the same escaping as one typed by the user, which the target check below
  // confirms.
  fake.on("GET", "/api/workflows/deploy/job/7", json(200, R"({"status":"done"})"));
  r = ks({"status", "--workflow", kID});
  EXPECT_EQ(r.code, 0) << r.err;
  auto reqs = fake.requests();
  // Requests from the "nope" run are still in the log, since nothing clears it, so the two calls
  // of this run are counted from the end.
  ASSERT_GE(reqs.size(), 2u);
  // limit=1 asks for a single job, and the id of the entry returned goes into the status request.
  EXPECT_EQ(reqs[reqs.size() - 2].target, std::string("/api/workflows/deploys?definition_id=") + kID + "&limit=1");
  EXPECT_EQ(reqs.back().target, "/api/workflows/deploy/job%2F7");

  // Registering the same route again replaces the earlier reply, so no clear is needed between the
  // steps.
  fake.on("GET", "/api/workflows/deploys", json(200, R"({"data":[]})"));
  r = ks({"status", "--workflow", kID});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), std::string("no deploy job found for workflow ") + kID +
                                  " — deploy it first with `ks deploy draft " + kID + "`");
  // An empty listing ends the command before any status request, so the job id hint seen with the
  // 404 does not follow.
  EXPECT_EQ(documents(r.err).size(), 1u);

  // A wrong shape is kept apart from an empty list: {} under "data" is a parse error naming the
  // field, not "no deploy job found".
  fake.on("GET", "/api/workflows/deploys", json(200, R"({"data":{}})"));
  r = ks({"status", "--workflow", kID});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "parse deploy job list: data: expected an array");
}

// "release tag create" publishes the same release as "deploy release --all", with the tag as a
// plain word, and needs --all just the same.
TEST_F(DeployCommands, ReleaseTagWords) {
  // Shared by the rows with two tags and with none, which get the same refusal.
  const std::string exactlyOne =
      "ks release tag create takes exactly one tag and cannot be scoped to a workflow — a release covers ALL "
      "deployable workflows. Usage: ks release tag create <tag> --all (single workflow: ks deploy draft "
      "<definition-id>)";
  const RefusalCase cases[] = {
      {{}, 1, usageLineOf("release tag")},
      {{"tag"}, 1, usageLineOf("release tag")},
      {{"suggest"}, 1, usageLineOf("release tag")},
      {{"tag", "frob"}, 1, "unknown release tag command: frob"},
      {{"tag", "create", "v1", "v2", "--all"}, 1, exactlyOne},
      {{"tag", "create", "--all"}, 1, exactlyOne},
      {{"tag", "create", "v1", "--all=true"},
       1,
       "unknown option \"--all=true\" for ks release tag create. Usage: ks release tag create <tag> --all"},
      {{"tag", "create", "v1"},
       1,
       "ks release tag create publishes an enterprise-wide production release of ALL deployable workflows (same as "
       "ks deploy release).\n  To proceed: ks release tag create <tag> --all"},
      {{"tag", "suggest", "wf"},
       2,
       "ks release tag suggest takes no arguments — release tags are org-wide and the platform has no per-workflow "
       "suggestion, so \"wf\" would be ignored. Usage: ks release tag suggest"},
  };
  // This form takes the fake and a runner, so the rows go through release() and not through the
  // words of the deploy group.
  ks::test::expectRefusals(
      fake, [this](const std::vector<std::string>& w) { return release(w); }, cases);

  // An empty word still counts as the one required tag, so the command passes the count check and
  // then leaves "tag" out of the body. A single dash works for -all, whereas --all=true is refused
  // above.
  RunResult r = release({"tag", "create", "", "-all"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().body, R"({"confirm_scope":"all_deployable_workflows"})");
  r = release({"tag", "suggest"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(fake.last().path, "/api/workflows/deploy/suggest-version");
  // Asking for help prints the usage on stdout and exits 0; leaving out the subcommand gives the
  // same usage line as a refusal with exit 1.
  r = release({"tag", "help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(usageLineOf("release tag") + "\n", 0), 0u);
}

}  // namespace
}  // namespace ks::test
