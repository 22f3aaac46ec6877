// The profile-revision group: dispatch and help, the local refusals and their
// order against reference resolution, and the request each sub-command sends.
#include <gtest/gtest.h>

#include "cli/group_fixture.h"
#include "fake_platform.h"
#include "json/json.h"
#include "usage/usage_table.h"

namespace ks::test {
namespace {


class ProfileRevisionCommands : public GroupTest {
 protected:
  ProfileRevisionCommands() : GroupTest("profile") {}
  // `ks --profile dev profile revision words...`
  RunResult revision(std::vector<std::string> words) {
    words.insert(words.begin(), "revision");
    return ks(words);
  }
  const Runner inRevision = [this](const std::vector<std::string>& words) { return revision(words); };
};

TEST_F(ProfileRevisionCommands, GroupWordsAndHelp) {
  const RefusalCase cases[] = {
      {{}, 1, usageLineOf("profile")},
      {{"revisions"}, 1, "unknown profile command: revisions"},
      {{"revision"}, 1, usageLineOf("profile revision")},
      {{"revision", "delete"}, 1, "unknown profile revision command: delete"},
  };
  expectRefusals(cases);

  RunResult help = ks({"help"});
  ASSERT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind(usageLineOf("profile revision") + "\n", 0), 0u);
  EXPECT_NE(help.out.find("--profile-ref, not --profile: --profile selects the CLI environment"), std::string::npos);
  const std::string last = "\n--override-backtest on activate is for design-write holders and is audited.\n";
  ASSERT_GT(help.out.size(), last.size());
  EXPECT_EQ(help.out.substr(help.out.size() - last.size()), last);
  for (std::vector<std::string> words :
       {std::vector<std::string>{"revision", "help"}, {"revision", "-h"}, {"--help"}}) {
    RunResult r = ks(words);
    EXPECT_EQ(r.code, 0) << label(words);
    EXPECT_EQ(r.out, help.out) << label(words);
  }
  // Every sub-command and flag of the group's usage rows is named.
  for (const auto& row : usage::Rows()) {
    if (std::string_view(row.path).rfind("profile revision ", 0) != 0) continue;
    EXPECT_NE(help.out.find(std::string(row.row)), std::string::npos) << row.path;
  }

  RunResult sub = revision({"list", "help"});
  EXPECT_EQ(sub.code, 0);
  EXPECT_EQ(sub.out, "usage: ks profile revision list <workflow> [--profile-ref REF] [--page N] [--limit N]\n");
  RunResult flag = revision({"backtest", "wf", "r", "--help"});
  EXPECT_EQ(flag.out,
            "usage: ks profile revision backtest <workflow> <revision_id> --eval-list ID --workflow-ref TAG\n");
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ProfileRevisionCommands, LocalRefusalsPrecedeResolution) {
  const std::string row = "ks profile revision ";
  const RefusalCase cases[] = {
      {{"list"}, 2, "usage: " + std::string(usage::Lookup("profile revision list")), ""},
      {{"list", "--limit", "5", "by-name"}, 2, "usage: " + std::string(usage::Lookup("profile revision list")), ""},
      {{"list", "by-name", "--limit", "0"}, 2, "--limit must be between 1 and 100", ""},
      {{"list", "by-name", "--limit", "101"}, 2, "--limit must be between 1 and 100", ""},
      {{"list", "by-name", "--page", "0"}, 2, "--page must be at least 1", ""},
      {{"list", "by-name", "extra"},
       2,
       "unexpected argument \"extra\"; usage: " + std::string(usage::Lookup("profile revision list")),
       ""},
      {{"get", "by-name"}, 2, "usage: ks profile revision get <workflow> <revision_id>", ""},
      {{"get", "by-name", "-r"}, 2, "usage: ks profile revision get <workflow> <revision_id>", ""},
      {{"get", "by-name", "r", "third"},
       2,
       "unexpected argument \"third\"; usage: ks profile revision get <workflow> <revision_id>",
       ""},
      {{"create"}, 2, "usage: ks profile revision create <workflow> --body draft.json", ""},
      {{"create", "by-name"}, 2, "", "--body is required\n"},
      {{"create", "by-name", "--body", "/no/such.json"},
       2,
       "",
       "read artifact /no/such.json: open /no/such.json: no such file or directory\n"},
      {{"activate"}, 2, "usage: ks profile revision activate <revision_id> [--override-backtest]", ""},
      {{"activate", "--override-backtest", "r"},
       2,
       "usage: ks profile revision activate <revision_id> [--override-backtest]",
       ""},
      {{"backtest", "by-name"}, 2, "usage: " + std::string(usage::Lookup("profile revision backtest")), ""},
      {{"backtest", "by-name", "r"}, 2, "--eval-list is required", ""},
      {{"backtest", "by-name", "r", "--eval-list", " ", "--workflow-ref", "v1"}, 2, "--eval-list is required", ""},
      {{"backtest", "by-name", "r", "--eval-list", "golden"},
       2,
       "--workflow-ref is required: the release tag to prove against (see required_release_tags on a 409)",
       ""},
  };
  ks::test::expectRefusals(fake, inRevision, cases);

  RunResult bad = revision({"activate", "r", "--bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -bogus\nUsage of profile revision activate:\n", 0), 0u)
      << bad.err;
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ProfileRevisionCommands, EachSubCommandSendsItsRequest) {
  const std::string draft = file("draft.json", R"({"snapshot":{"b":1,"a":[1.50]},"profile_ref":"lender:default"})");
  const std::string revs = std::string("/api/workflows/") + kID + "/profile-revisions";
  const RequestCase cases[] = {
      {{"list", kID}, "GET", revs + "?limit=20&page=1", ""},
      {{"list", kID, "--profile-ref", " lender profile&x ", "--page", "3", "--limit", "100"},
       "GET",
       revs + "?limit=100&page=3&profile_ref=lender+profile%26x",
       ""},
      {{"list", kID, "--profile-ref", ""}, "GET", revs + "?limit=20&page=1", ""},
      {{"get", kID, "sha/256?x"}, "GET", revs + "/sha%2F256%3Fx", ""},
      {{"create", kID, "--body", draft},
       "POST",
       revs,
       R"({"profile_ref":"lender:default","snapshot":{"a":[1.50],"b":1}})"},
      {{"activate", "rev 1"}, "POST", "/api/profile-revisions/rev%201/activations", ""},
      {{"activate", "rev1", "--override-backtest"},
       "POST",
       "/api/profile-revisions/rev1/activations",
       R"({"override_backtest":true})"},
      {{"backtest", kID, " rev1 ", "--eval-list", " golden ", "--workflow-ref", " v1.2 "},
       "POST",
       std::string("/api/workflows/") + kID + "/eval-runs",
       R"({"eval_list_id":"golden","git_native_execution":true,"profile_revision_id":" rev1 ","run_evals":true,"workflow_ref":"v1.2"})"},
  };
  ks::test::expectRequests(fake, inRevision, cases);
}

TEST_F(ProfileRevisionCommands, BlankProfileRefIsRefusedAfterResolution) {
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[{"id":"wf-1","name":"Claims"}]})"));
  RunResult r = revision({"list", "Claims", "--profile-ref", "  "});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(lastError(r.err), "--profile-ref must not be blank");
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().path, "/api/dashboard/workflows");

  fake.clear();
  r = revision({"list", "Claims"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().target, "/api/workflows/wf-1/profile-revisions?limit=20&page=1");
}

TEST_F(ProfileRevisionCommands, FailuresEchoTheReplyThenTheError) {
  fake.on("POST", "/api/profile-revisions/r1/activations",
          json(409, R"({"detail":"no passing back-test","required_release_tags":["v1"]})"));
  RunResult r = revision({"activate", "r1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("{\n  \"status_code\": 409,", 0), 0u) << r.err;
  EXPECT_EQ(lastError(r.err).rfind("platform returned HTTP 409: ", 0), 0u) << r.err;

  // Unknown workflow: the resolution error, exit 1, nothing else sent.
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[]})"));
  fake.clear();
  r = revision({"get", "nope", "r1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err).rfind("workflow \"nope\" was not found", 0), 0u) << r.err;
  EXPECT_EQ(fake.count(), 1u);
}

TEST_F(ProfileRevisionCommands, DotSegmentsNeverLeaveTheirResource) {
  for (std::vector<std::string> words : {std::vector<std::string>{"get", kID, ".."}, {"activate", "."}}) {
    RunResult r = revision(words);
    EXPECT_EQ(r.code, 1) << label(words);
    EXPECT_NE(lastError(r.err).find("invalid path segment"), std::string::npos) << r.err;
  }
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ProfileRevisionCommands, GlobalProfileAfterTheGroupWordIsRefused) {
  RunResult r = h.run({"profile", "revision", "list", kID, "--profile", "dev"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(lastError(r.err).find("did you mean --profile-ref?"), std::string::npos) << r.err;
  r = h.run({"--profile", "dev", "profile", "revision", "list", kID});
  EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace
}  // namespace ks::test
