// The profile-revision group: dispatch and help, the local refusals and their
// order against reference resolution, and the request each sub-command sends.
#include <gtest/gtest.h>

#include "usage/usage_table.h"
#include "fake_platform.h"
#include "cli/harness.h"
#include "json/json.h"

namespace ks::test {
namespace {

constexpr const char* kID = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
constexpr const char* kOK = "{\n  \"status_code\": 200,\n  \"body\": {\n    \"ok\": true\n  }\n}\n";

std::vector<std::string> revision(std::vector<std::string> words) {
  words.insert(words.begin(), "revision");
  return words;
}

class ProfileRevisionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The login profile comes from the environment: --profile is refused
    // after the group word.
    h.writeProfile("dev", R"({"base_url":")" + fake.url() + R"(","token":"tok"})");
    h.setEnv("KS_PROFILE", "dev");
    fake.fallback([](const Recorded&) { return json(200, R"({"ok":true})"); });
  }
  RunResult ks(std::vector<std::string> words) {
    words.insert(words.begin(), "profile");
    return h.run(words);
  }

  FakePlatform fake;
  CliHarness h;
};

TEST_F(ProfileRevisionCommands, GroupWordsAndHelp) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {{}, "usage: ks profile revision ..."},
      {{"revisions"}, "unknown profile command: revisions"},
      {{"revision"}, "usage: ks profile revision list|get|create|activate|backtest"},
      {{"revision", "delete"}, "unknown profile revision command: delete"},
  };
  for (const Case& c : cases) {
    RunResult r = ks(c.words);
    EXPECT_EQ(r.code, 1) << label(c.words);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lastError(r.err), c.error) << label(c.words);
  }

  RunResult help = ks({"help"});
  ASSERT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: ks profile revision list|get|create|activate|backtest\n", 0), 0u);
  EXPECT_NE(help.out.find("--profile-ref, not --profile: --profile selects the CLI environment"), std::string::npos);
  const std::string last = "\n--override-backtest on activate is for design-write holders and is audited.\n";
  ASSERT_GT(help.out.size(), last.size());
  EXPECT_EQ(help.out.substr(help.out.size() - last.size()), last);
  for (std::vector<std::string> words : {std::vector<std::string>{"revision", "help"}, {"revision", "-h"}, {"--help"}}) {
    RunResult r = ks(words);
    EXPECT_EQ(r.code, 0) << label(words);
    EXPECT_EQ(r.out, help.out) << label(words);
  }
  // Every sub-command and flag of the group's usage rows is named.
  for (const auto& row : usage::Rows()) {
    if (std::string_view(row.path).rfind("profile revision ", 0) != 0) continue;
    EXPECT_NE(help.out.find(std::string(row.row)), std::string::npos) << row.path;
  }

  RunResult sub = ks({"revision", "list", "help"});
  EXPECT_EQ(sub.code, 0);
  EXPECT_EQ(sub.out, "usage: ks profile revision list <workflow> [--profile-ref REF] [--page N] [--limit N]\n");
  RunResult flag = ks({"revision", "backtest", "wf", "r", "--help"});
  EXPECT_EQ(flag.out, "usage: ks profile revision backtest <workflow> <revision_id> --eval-list ID --workflow-ref TAG\n");
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ProfileRevisionCommands, LocalRefusalsPrecedeResolution) {
  const std::string row = "ks profile revision ";
  struct Case {
    std::vector<std::string> words;
    std::string error;  // error object text; empty when `plain` is checked
    std::string plain;
  };
  const Case cases[] = {
      {{"list"}, "usage: " + std::string(usage::Lookup("profile revision list")), ""},
      {{"list", "--limit", "5", "by-name"}, "usage: " + std::string(usage::Lookup("profile revision list")), ""},
      {{"list", "by-name", "--limit", "0"}, "--limit must be between 1 and 100", ""},
      {{"list", "by-name", "--limit", "101"}, "--limit must be between 1 and 100", ""},
      {{"list", "by-name", "--page", "0"}, "--page must be at least 1", ""},
      {{"list", "by-name", "extra"},
       "unexpected argument \"extra\"; usage: " + std::string(usage::Lookup("profile revision list")), ""},
      {{"get", "by-name"}, "usage: ks profile revision get <workflow> <revision_id>", ""},
      {{"get", "by-name", "-r"}, "usage: ks profile revision get <workflow> <revision_id>", ""},
      {{"get", "by-name", "r", "third"},
       "unexpected argument \"third\"; usage: ks profile revision get <workflow> <revision_id>", ""},
      {{"create"}, "usage: ks profile revision create <workflow> --body draft.json", ""},
      {{"create", "by-name"}, "", "--body is required\n"},
      {{"create", "by-name", "--body", "/no/such.json"}, "",
       "read artifact /no/such.json: open /no/such.json: no such file or directory\n"},
      {{"activate"}, "usage: ks profile revision activate <revision_id> [--override-backtest]", ""},
      {{"activate", "--override-backtest", "r"}, "usage: ks profile revision activate <revision_id> [--override-backtest]",
       ""},
      {{"backtest", "by-name"}, "usage: " + std::string(usage::Lookup("profile revision backtest")), ""},
      {{"backtest", "by-name", "r"}, "--eval-list is required", ""},
      {{"backtest", "by-name", "r", "--eval-list", " ", "--workflow-ref", "v1"}, "--eval-list is required", ""},
      {{"backtest", "by-name", "r", "--eval-list", "golden"},
       "--workflow-ref is required: the release tag to prove against (see required_release_tags on a 409)", ""},
  };
  for (const Case& c : cases) {
    RunResult r = ks(revision(c.words));
    EXPECT_EQ(r.code, 2) << label(c.words) << r.err;
    EXPECT_EQ(r.out, "") << label(c.words);
    if (c.error.empty())
      EXPECT_EQ(r.err, c.plain) << label(c.words);
    else
      EXPECT_EQ(lastError(r.err), c.error) << label(c.words) << r.err;
  }
  EXPECT_EQ(fake.count(), 0u);

  RunResult bad = ks({"revision", "activate", "r", "--bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -bogus\nUsage of profile revision activate:\n", 0), 0u)
      << bad.err;
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ProfileRevisionCommands, EachSubCommandSendsItsRequest) {
  h.homeDir().write("draft.json", R"({"snapshot":{"b":1,"a":[1.50]},"profile_ref":"lender:default"})");
  const std::string draft = h.home() + "/draft.json";
  const std::string revs = std::string("/api/workflows/") + kID + "/profile-revisions";
  struct Case {
    std::vector<std::string> words;
    std::string method, target, body;
  };
  const Case cases[] = {
      {{"list", kID}, "GET", revs + "?limit=20&page=1", ""},
      {{"list", kID, "--profile-ref", " lender profile&x ", "--page", "3", "--limit", "100"}, "GET",
       revs + "?limit=100&page=3&profile_ref=lender+profile%26x", ""},
      {{"list", kID, "--profile-ref", ""}, "GET", revs + "?limit=20&page=1", ""},
      {{"get", kID, "sha/256?x"}, "GET", revs + "/sha%2F256%3Fx", ""},
      {{"create", kID, "--body", draft}, "POST", revs,
       R"({"profile_ref":"lender:default","snapshot":{"a":[1.50],"b":1}})"},
      {{"activate", "rev 1"}, "POST", "/api/profile-revisions/rev%201/activations", ""},
      {{"activate", "rev1", "--override-backtest"}, "POST", "/api/profile-revisions/rev1/activations",
       R"({"override_backtest":true})"},
      {{"backtest", kID, " rev1 ", "--eval-list", " golden ", "--workflow-ref", " v1.2 "}, "POST",
       std::string("/api/workflows/") + kID + "/eval-runs",
       R"({"eval_list_id":"golden","git_native_execution":true,"profile_revision_id":" rev1 ","run_evals":true,"workflow_ref":"v1.2"})"},
  };
  for (const Case& c : cases) {
    fake.clear();
    RunResult r = ks(revision(c.words));
    EXPECT_EQ(r.code, 0) << label(c.words) << r.err;
    EXPECT_EQ(r.out, kOK) << label(c.words);
    ASSERT_EQ(fake.count(), 1u) << label(c.words);
    Recorded req = fake.last();
    EXPECT_EQ(req.method, c.method) << label(c.words);
    EXPECT_EQ(req.target, c.target) << label(c.words);
    EXPECT_EQ(req.body, c.body) << label(c.words);
    if (c.body.empty()) {
      EXPECT_FALSE(req.has("content-type")) << label(c.words);
    }
  }
}

TEST_F(ProfileRevisionCommands, BlankProfileRefIsRefusedAfterResolution) {
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[{"id":"wf-1","name":"Claims"}]})"));
  RunResult r = ks({"revision", "list", "Claims", "--profile-ref", "  "});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(lastError(r.err), "--profile-ref must not be blank");
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().path, "/api/dashboard/workflows");

  fake.clear();
  r = ks({"revision", "list", "Claims"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().target, "/api/workflows/wf-1/profile-revisions?limit=20&page=1");
}

TEST_F(ProfileRevisionCommands, FailuresEchoTheReplyThenTheError) {
  fake.on("POST", "/api/profile-revisions/r1/activations",
          json(409, R"({"detail":"no passing back-test","required_release_tags":["v1"]})"));
  RunResult r = ks({"revision", "activate", "r1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("{\n  \"status_code\": 409,", 0), 0u) << r.err;
  EXPECT_EQ(lastError(r.err).rfind("platform returned HTTP 409: ", 0), 0u) << r.err;

  // Unknown workflow: the resolution error, exit 1, nothing else sent.
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[]})"));
  fake.clear();
  r = ks({"revision", "get", "nope", "r1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err).rfind("workflow \"nope\" was not found", 0), 0u) << r.err;
  EXPECT_EQ(fake.count(), 1u);
}

TEST_F(ProfileRevisionCommands, DotSegmentsNeverLeaveTheirResource) {
  for (std::vector<std::string> words : {std::vector<std::string>{"get", kID, ".."}, {"activate", "."}}) {
    RunResult r = ks(revision(words));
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
