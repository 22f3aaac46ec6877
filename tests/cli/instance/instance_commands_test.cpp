// The instance group: dispatch, each plain sub-command's request, the local
// refusals with their streams and codes, and the order of reference
// resolution against flag parsing.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "json/json.h"

namespace ks::test {
namespace {

constexpr const char* kDef = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string kGroupUsage = usageLineOf("instance");
constexpr const char* kOK = "{\n  \"status_code\": 200,\n  \"body\": {\n    \"ok\": true\n  }\n}\n";

class InstanceCommands : public GroupTest {
 protected:
  InstanceCommands() : GroupTest("instance") {}
};

TEST_F(InstanceCommands, EachSubCommandSendsItsRequest) {
  const std::string meta = file("meta.json", R"({"b":1.50,"a":[true]})");
  const std::string arr = file("arr.json", R"([1, {"z":1,"y":2}])");
  const std::string defs = std::string("/api/definitions/") + kDef + "/instances";
  const RequestCase cases[] = {
      {{"create", kDef, "--entity-id", " e1 ", "--release-id", " r1 ", "--metadata", meta},
       "POST",
       defs,
       R"({"entity_id":"e1","metadata":{"a":[true],"b":1.50},"release_id":"r1"})"},
      {{"create", kDef, "--entity-id", "e1", "--release-id", "  "}, "POST", defs, R"({"entity_id":"e1"})"},
      // A whole body replaces the flags, whatever its kind.
      {{"create", kDef, "--body", arr, "--entity-id", "ignored"}, "POST", defs, R"([1,{"y":2,"z":1}])"},
      {{"list", kDef}, "GET", defs + "?limit=20&page=1", ""},
      {{"list", kDef, "--group-by-status", "--status", " OPEN "},
       "GET",
       defs + "?group_by_status=true&limit=20&page=1&status=OPEN",
       ""},
      {{"list", kDef, "--limit", "0", "--page", "-3", "--search", "a b&c", "--entity-id", "e/1", "--sort-by", "created",
        "--sort-order", "desc", "--status", "  "},
       "GET",
       defs + "?entity_id=e%2F1&limit=0&page=-3&search=a+b%26c&sort_by=created&sort_order=desc",
       ""},
      {{"stats", kDef}, "GET", defs + "/stats", ""},
      {{"get", "i1"}, "GET", "/api/instances/i1", ""},
      {{"get", "i1", "--include", " policy_status,files_summary "},
       "GET",
       "/api/instances/i1?include=policy_status%2Cfiles_summary",
       ""},
      {{"get", "a/b?c"}, "GET", "/api/instances/a%2Fb%3Fc", ""},
      {{"patch", "i1", "--body", meta}, "PATCH", "/api/instances/i1", R"({"a":[true],"b":1.50})"},
      {{"delete", "i1", "--yes"}, "DELETE", "/api/instances/i1", ""},
      {{"close", "i/1"}, "POST", "/api/instances/i%2F1/close", ""},
  };
  expectRequests(cases);
}

TEST_F(InstanceCommands, ProfileRefAliasWarnsAndMismatchIsRefused) {
  const std::string defs = std::string("/api/definitions/") + kDef + "/instances";
  RunResult r = ks({"create", kDef, "--entity-id", "e1", "--profile-ref", "a", "--policy-profile-ref", " a "});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "warning: --policy-profile-ref is deprecated; use --profile-ref\n");
  EXPECT_EQ(fake.last().body, R"({"entity_id":"e1","profile_ref":"a"})");

  fake.clear();
  r = ks({"create", kDef, "--entity-id", "e1", "--policy-profile-ref", "legacy"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().body, R"({"entity_id":"e1","profile_ref":"legacy"})");

  fake.clear();
  r = ks({"create", kDef, "--entity-id", "e1", "--profile-ref", "a", "--policy-profile-ref", "b"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "--profile-ref and --policy-profile-ref must match when both are provided\n");
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(InstanceCommands, LocalRefusalsNeverReachThePlatform) {
  const std::string bad = file("bad.json", "{\"a\":");
  const RefusalCase cases[] = {
      {{}, 1, kGroupUsage, ""},
      {{"bogus"}, 1, "unknown instance command: bogus", ""},
      {{"create"}, 1, "usage: ks instance create <definition_id> --entity-id <id> [--metadata file] [--body file]", ""},
      {{"create", kDef}, 2, "", "--entity-id or --body is required\n"},
      {{"create", kDef, "--entity-id", "e", "--metadata", bad}, 2, "", "parse artifact " + bad + ": unexpected EOF\n"},
      {{"create", kDef, "--body", "/no/such.json"},
       2,
       "",
       "read artifact /no/such.json: open /no/such.json: no such file or directory\n"},
      {{"create", kDef, "extra"},
       2,
       "unexpected argument \"extra\"; usage: ks instance create <definition_id> --entity-id <id> [--release-id <id>] "
       "[--profile-ref <ref>] [--metadata file] [--body file]",
       ""},
      {{"list"},
       1,
       "usage: ks instance list <definition_id> [--page n] [--limit n] [--status STATUS] [--search text]",
       ""},
      {{"stats"}, 1, "usage: ks instance stats <definition_id>", ""},
      {{"stats", kDef, "x"}, 2, "unexpected argument \"x\"; usage: ks instance stats <definition_id>", ""},
      {{"stats", "by-name", "x"}, 2, "unexpected argument \"x\"; usage: ks instance stats <definition_id>", ""},
      {{"get"}, 1, "usage: ks instance get <instance_id> [--include policy_status,files_summary]", ""},
      {{"get", "i1", "x"},
       2,
       "unexpected argument \"x\"; usage: ks instance get <instance_id> [--include policy_status,files_summary]",
       ""},
      {{"get", ".."}, 1, "invalid path segment \"..\"", ""},
      {{"patch"}, 1, "usage: ks instance patch <instance_id> --body <json-file>", ""},
      {{"patch", "i1"}, 2, "", "--body is required\n"},
      {{"delete"}, 1, "usage: ks instance delete <instance_id> --yes", ""},
      {{"delete", "i1"}, 2, "", "refusing destructive operation without --yes\n"},
      {{"close"}, 1, "usage: ks instance close <instance_id>", ""},
      {{"close", "i1", "x"}, 2, "unexpected argument \"x\"; usage: ks instance close <instance_id>", ""},
      {{"repair"},
       1,
       "NotImplemented: ks instance repair: planned L1 operator repair for re-running file extraction and "
       "file-processing materialization on an existing instance; backend API is not implemented",
       ""},
      {{"repair", "i1", "--all-files", "x"},
       1,
       "NotImplemented: ks instance repair: planned L1 operator repair for re-running file extraction and "
       "file-processing materialization on an existing instance; backend API is not implemented",
       ""},
      {{"backfill", "i1", "--bogus"},
       1,
       "NotImplemented: ks instance backfill: planned L1 operator backfill for re-running workflow execution from "
       "current instance data without necessarily repairing files; backend API is not implemented",
       ""},
  };
  expectRefusals(cases);
}

TEST_F(InstanceCommands, CreateAndListResolveTheReferenceBeforeTheirFlags) {
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[{"id":"wf-1","name":"Claims","slug":"claims"}]})"));
  for (const char* sub : {"create", "list"}) {
    fake.clear();
    RunResult r = ks({sub, "nope", "--bogus"});
    EXPECT_EQ(r.code, 1) << sub;
    EXPECT_NE(lastError(r.err).find("\"nope\" was not found"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("flag provided"), std::string::npos) << r.err;
    ASSERT_EQ(fake.count(), 1u);

    fake.clear();
    r = ks({sub, "claims", "--bogus"});
    EXPECT_EQ(r.code, 2) << sub;
    EXPECT_EQ(r.err.rfind("flag provided but not defined: -bogus\nUsage of instance " + std::string(sub) + ":\n", 0),
              0u)
        << r.err;
    EXPECT_EQ(fake.count(), 1u);  // the resolution only
  }

  fake.clear();
  RunResult r = ks({"create", "claims", "--entity-id", "e1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().target, "/api/definitions/wf-1/instances");
}

TEST_F(InstanceCommands, PlatformFailureEchoesTheReplyThenTheError) {
  fake.on("GET", "/api/instances/i1", json(409, R"({"detail":"busy"})"));
  RunResult r = ks({"get", "i1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("{\n  \"status_code\": 409,", 0), 0u) << r.err;
  EXPECT_EQ(lastError(r.err).rfind("platform returned HTTP 409: ", 0), 0u) << r.err;
}

TEST_F(InstanceCommands, HelpIsTheGroupText) {
  const std::string help = std::string(kGroupUsage) +
                           "\n\n"
                           "Instance commands operate live workflow cases: create/list/get cases, patch data,\n"
                           "ingest JSON against a named source, upload files, inspect files, close/delete\n"
                           "cases, and run planned L1 repair or backfill commands. Planned commands return\n"
                           "NotImplemented until backend APIs exist.\n";
  for (std::vector<std::string> words :
       {std::vector<std::string>{"-h"}, {"ingest", "--help"}, {"ingest", "push", "-h"}}) {
    RunResult r = ks(words);
    EXPECT_EQ(r.code, 0) << label(words);
    EXPECT_EQ(r.out, help) << label(words);
  }
  EXPECT_EQ(fake.count(), 0u);
}

}  // namespace
}  // namespace ks::test
