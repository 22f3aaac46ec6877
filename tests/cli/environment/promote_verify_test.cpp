// environment promote, verify, list, show and set-precondition: requests,
// the exit codes of the CI contract, and verify's refusal to report "ok" for
// a state it did not read.
#include <gtest/gtest.h>

#include <map>

#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {
namespace {

// Runs the environment commands through GroupTest's ks() and compares the exit code, stdout,
// stderr and the requests recorded by the fake platform. SetUp writes an environments.yaml naming
// three workflow/environment pairs, which is the expected state for verify. A test first installs
// the live side with live() or fake.on(), then runs the command. Registering a method and path
// again replaces the earlier reply, so one test can walk through several platform states in
// sequence.
class EnvironmentManagement : public GroupTest {
 protected:
  EnvironmentManagement() : GroupTest("environment") {}
  void SetUp() override {
    GroupTest::SetUp();
    // The release 8B1D-ID is upper case on purpose: the matching test serves 8b1d-id as
    // release_id, so a case-sensitive id comparison would show up as drift. The claims workflow
    // has two pairs and billing one, which lets --workflow narrow the run to a known number of
    // pairs.
    h.workDir().write("environments.yaml",
                      "workflows:\n"
                      "  claims:\n"
                      "    environments:\n"
                      "      prod: { release: v1 }\n"
                      "      staging: { release: 8B1D-ID }\n"
                      "  billing:\n"
                      "    environments:\n"
                      "      prod: { release: v3 }\n");
  }
  // Assignment reads answered per "workflow/environment" query.
  void live(std::map<std::string, Reply> byPair) {
    // The map is captured by value because the handler runs after live() has returned. Keys are
    // compared with the whole query string, so they must be written as the client sends it, with
    // environment before workflow.
    fake.on("GET", "/api/environments/assignments", [byPair](const Recorded& r) {
      for (const auto& [pair, reply] : byPair)
        if (r.query == pair) return reply;
      // A pair without an entry gets a successful but empty list, which is a different case from
      // the 404 replies some tests install.
      return json(200, R"({"data":[]})");
    });
  }
  RunResult verify() { return ks({"verify", "--file", "environments.yaml"}); }
};

TEST_F(EnvironmentManagement, PromoteChecksFlagsThenSendsOneCall) {
  const std::string usage = "ks environment promote --workflow <name> --env <key> --release <tag-or-uuid>";
  // The flags are checked in the order workflow, env, release, so each row supplies the flags
  // ahead of the one it expects to be named. A blank release counts as missing, and " latest " is
  // trimmed before it is refused.
  const RefusalCase cases[] = {
      {{"promote"}, 2, "--workflow is required; usage: " + usage},
      {{"promote", "--workflow", "w", "--release", "v1"}, 2, "--env is required; usage: " + usage},
      {{"promote", "--workflow", "w", "--env", "p", "--release", " "}, 2, "--release is required; usage: " + usage},
      {{"promote", "--workflow", "w", "--env", "p", "--release", " latest "},
       2,
       "--release \"latest\" is not an immutable release; name a release tag (v1.2.3) or UUID"},
  };
  expectRefusals(cases);

  fake.on("POST", "/api/environments/promote", json(200, R"({"moved":true})"));
  // Only the lower-case word is refused: LATEST passes as an ordinary tag and is sent unchanged.
  // The workflow " w " is trimmed to "w" both in the progress line and in the body.
  RunResult r = ks({"promote", "--workflow", " w ", "--env", "prod", "--release", "LATEST"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"moved\": true\n}\n");
  // Progress goes to stderr, so stdout holds just the platform's JSON reply.
  EXPECT_EQ(r.err, "promote w/prod -> LATEST\n  promoted\n");
  EXPECT_EQ(fake.last().body, R"({"environment":"prod","release":"LATEST","workflow":"w"})");

  // This detail code turns a 409 into exit code 4 plus a hint to use plan and apply; the general
  // HTTP error still comes last.
  fake.on("POST", "/api/environments/promote", json(409, R"({"detail":{"code":"deployment_connector_managed"}})"));
  r = ks({"promote", "--workflow", "w", "--env", "prod", "--release", "v1"});
  EXPECT_EQ(r.code, 4);
  EXPECT_NE(r.err.find("w/prod is connector-managed: change its release in environments.yaml and run `ks environment "
                       "plan` + `ks environment apply` instead of promote\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(lastError(r.err).rfind("promote w/prod: platform returned HTTP 409", 0), 0u);
}

TEST_F(EnvironmentManagement, VerifyMatchesTagsExactlyAndIdsIgnoringCase) {
  // Traced by pair: claims/prod expects v1 but V1 is live, so it differs. Staging has a null
  // release and matches through release_id. The row with a null workflow is skipped with a
  // warning, and billing/prod matches on v3. That leaves one difference out of three pairs.
  live({{"environment=prod&workflow=claims",
         json(200, R"({"data":[{"workflow":"claims","environment":"prod","release":"V1","release_id":"x"}]})")},
        {"environment=staging&workflow=claims",
         json(200, R"({"data":[{"workflow":"claims","environment":"staging","release":null,"release_id":"8b1d-id"},
                               {"workflow":null,"environment":"staging","release":"v0"}]})")},
        {"environment=prod&workflow=billing",
         json(200, R"({"data":[{"workflow":"billing","environment":"prod","release":"v3"}]})")}});
  RunResult r = verify();
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"differences\": [\n    {\n      \"workflow\": \"claims\",\n      \"environment\": \"prod\",\n"
            "      \"expected\": \"v1\",\n      \"live\": \"V1\"\n    }\n  ],\n  \"status\": \"drift\",\n"
            "  \"warnings\": [\n    \"skipped an assignment whose workflow or environment is null (soft-deleted)\"\n"
            "  ]\n}\n");
  EXPECT_EQ(r.err, "verified 3 pair(s): drift (1 difference(s))\n");
  // One read is sent for each declared pair.
  EXPECT_EQ(fake.count(), 3u);

  // The filter removes the claims pairs from the result, so their difference and warning vanish
  // and the exit code drops to 0.
  r = ks({"verify", "--file", "environments.yaml", "--workflow", "billing"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"differences\": [],\n  \"status\": \"ok\",\n  \"warnings\": []\n}\n");
}

TEST_F(EnvironmentManagement, VerifyNeverReportsOkForWhatItCouldNotRead) {
  // 404s only warn, and every unread pair is a difference.
  live({{"environment=prod&workflow=claims", json(404, R"({"detail":"none"})")},
        {"environment=staging&workflow=claims", json(404, R"({"detail":"none"})")}});
  RunResult r = ks({"verify", "--file", "environments.yaml", "--workflow", "claims"});
  EXPECT_EQ(r.code, 5);
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ(doc->getString("status"), "drift");
  EXPECT_EQ(doc->find("differences")->size(), 2u);
  EXPECT_TRUE(doc->find("differences")->items()[0].find("live")->isNull());
  // The size is asserted before indexing, since the checks below read entries 0 and 2.
  ASSERT_EQ(doc->find("warnings")->size(), 4u);
  EXPECT_EQ(doc->find("warnings")->items()[0].str(), "\"claims\" has no assignments on the server");
  EXPECT_EQ(doc->find("warnings")->items()[2].str(), "claims/prod has no live assignment");

  // A 500 on the second read: incomplete, the earlier warnings dropped.
  live({{"environment=prod&workflow=claims", json(404, R"({"detail":"none"})")},
        {"environment=staging&workflow=claims", json(500, R"({"detail":"boom"})")}});
  // This run has no --workflow filter. A failed read changes the status to incomplete rather than
  // drift, though both exit with 5.
  r = verify();
  EXPECT_EQ(r.code, 5);
  doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ(doc->getString("status"), "incomplete");
  ASSERT_EQ(doc->find("warnings")->size(), 1u);
  EXPECT_EQ(
      doc->find("warnings")->items()[0].str().rfind("could not read live assignments: platform returned HTTP 500", 0),
      0u);
  EXPECT_EQ(documents(r.err).size(), 1u);  // the echoed reply

  // A 200 reply is not enough: data is an object here, so the read counts as failed and the exit
  // code is again 5.
  live({{"environment=prod&workflow=claims", json(200, R"({"data":{"workflow":"claims"}})")}});
  r = verify();
  EXPECT_EQ(r.code, 5);
  EXPECT_NE(r.out.find("could not parse the assignments response: data: expected an array"), std::string::npos);

  // A 403 ends the command with exit code 3, where the 500 above gave 5.
  live({{"environment=prod&workflow=claims", json(403, R"({"error":"nope"})")}});
  r = verify();
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lastError(r.err).rfind("verify: ", 0), 0u);
}

TEST_F(EnvironmentManagement, ListAndShow) {
  RunResult r = ks({"list", "--workflow", " claims ", "--env", "prod"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Filters are trimmed, and the query puts environment first even though --workflow came first on
  // the command line.
  EXPECT_EQ(fake.last().target, "/api/environments/assignments?environment=prod&workflow=claims");
  r = ks({"list"});
  EXPECT_EQ(fake.last().target, "/api/environments/assignments");
  r = ks({"list", "extra"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(lastError(r.err),
            "unexpected argument \"extra\"; usage: ks environment list [--workflow <name>] [--env <key>]");

  // The list holds a non-object (7) and a key differing only in case ahead of the wanted one.
  // Finding id 2 shows that show steps over the first and compares keys exactly.
  fake.on("GET", "/api/environments",
          json(200, R"({"data":[7,{"key":"Prod","id":"1"},{"key":"prod","id":"2","requires":"qa"}]})"));
  // Unlike list, show accepts a surplus word. The object is printed in the reply's own key order,
  // not sorted.
  r = ks({"show", " prod ", "ignored"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"key\": \"prod\",\n  \"id\": \"2\",\n  \"requires\": \"qa\"\n}\n");
  r = ks({"show", "PROD"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "environment \"PROD\" not found; run `ks environment list` or check the key");
  r = ks({"show"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "usage: ks environment show <environment-key>");
}

TEST_F(EnvironmentManagement, SetPrecondition) {
  const std::string usage = "ks environment set-precondition --env <key> (--requires <key> | --clear)";
  const RefusalCase cases[] = {
      {{"set-precondition", "--requires", "qa"}, 2, "--env is required; usage: " + usage},
      {{"set-precondition", "--env", "prod"}, 2, "give exactly one of --requires or --clear; usage: " + usage},
      {{"set-precondition", "--env", "prod", "--requires", "qa", "--clear"},
       2,
       "give exactly one of --requires or --clear; usage: " + usage},
      {{"set-precondition", "--env", "prod", "--requires", " prod "}, 2, "\"prod\" cannot require itself"},
  };
  // The self-reference row works only because " prod " is trimmed before it is compared with
  // --env.
  expectRefusals(cases);

  // The command takes a key but the PATCH path needs an id, so the environments are listed first.
  // The slash in e/1 must be escaped, or it would split into two path segments.
  fake.on("GET", "/api/environments", json(200, R"({"data":[{"key":"prod","id":"e/1"}]})"));
  RunResult r = ks({"set-precondition", "--env", "prod", "--clear"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "clear precondition on prod\n");
  EXPECT_EQ(fake.last().method, "PATCH");
  EXPECT_EQ(fake.last().target, "/api/environments/e%2F1");
  EXPECT_EQ(fake.last().body, R"({"requires_environment":""})");
  r = ks({"set-precondition", "--env", "qa", "--requires", "dev"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "environment \"qa\" not found");

  // The lookup itself fails here, so the error names the listing step and the exit code is 3,
  // unlike the 1 for a key that is not in the list.
  fake.on("GET", "/api/environments", json(401, R"({"error":"expired"})"));
  r = ks({"set-precondition", "--env", "prod", "--requires", "qa"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(documents(r.err).size(), 1u);
  EXPECT_EQ(lastError(r.err).rfind("list environments: ", 0), 0u);
}

}  // namespace
}  // namespace ks::test
