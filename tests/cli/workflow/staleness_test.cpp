// The configuration-staleness warning of `workflow inspect`: where it goes, and
// what drops it.
#include "cli/workflow/workflow.h"

#include <gtest/gtest.h>

#include "cli/group_fixture.h"
#include "cli/store_fixture.h"
#include "fake_platform.h"
#include "gate.h"
#include "staleness_text.h"

namespace ks::cli {
namespace {

using test::kID;

using namespace std::chrono;

// Pieces of the warning line shared with other tests. The sign opens the line, the dash splits the
// finding from its consequence, and the suffix comes last before the newline. The expected texts
// below are assembled from them because standard error is compared exactly.
const std::string& kSign = test::kStalenessSign;
const std::string& kDash = test::kStalenessDash;
const std::string& kSuffix = test::kStalenessSuffix;


// Exactly the details and versions reads a test routes.
class InspectStaleness : public test::GroupTest {
 protected:
  InspectStaleness() : GroupTest("workflow", "inspect") {}
  // The base set-up runs first, then strict() limits the fake platform to declared routes, so a
  // request that no test planned for is not quietly answered.
  void SetUp() override {
    GroupTest::SetUp();
    strict();
  }
  // The argument is pasted into the envelope as raw text, so it must itself be a complete JSON
  // value.
  void details(const std::string& data) {
    fake.on("GET", "/api/workflows/" + kID, test::json(200, R"({"data":)" + data + "}"));
  }
  test::RunResult inspect() { return ks({kID}); }
};

TEST_F(InspectStaleness, WarningPrecedesTheReplyAndKeepsExitZero) {
  struct Case {
    std::string data, versions, want;  // want: "" for no line
  };
  const std::string stalePrefix = kSign + "  config-staleness: this workflow's config has unreleased edits";
  // The first two rows have an edit on 2 May after a deployment on 1 May, so they warn; the draft
  // row changes the tag wording and the suggested command. No versions at all gives the "no
  // deployed artifact" text. In the fourth row 12:00+02:00 is 10:00Z, the same instant as the
  // edit, and equal is not stale. The last row has no updated_at, so even an empty version list
  // stays silent.
  const Case cases[] = {
      {R"({"updated_at":"2024-05-02T09:00:00Z","branch_name":"main"})",
       R"({"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z"}]})",
       stalePrefix + " (last edited 2024-05-02T09:00:00Z) " + kDash +
           " git-native runs execute the deployed artifact (release tag v1, deployed 2024-05-01T10:00:00Z), not your "
           "latest changes. Run `ks deploy release` to apply them." +
           kSuffix + "\n"},
      {R"({"updated_at":"2024-05-02T09:00:00Z","branch_name":"feature"})",
       R"({"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z","is_draft":true}]})",
       stalePrefix + " (last edited 2024-05-02T09:00:00Z) " + kDash +
           " git-native runs execute the deployed artifact (draft tag v1, deployed 2024-05-01T10:00:00Z), not your "
           "latest changes. Run `ks deploy draft " +
           kID + "` to apply them." + kSuffix + "\n"},
      {R"({"updated_at":"2024-05-02T09:00:00Z","branch_name":"main"})", R"({"versions":[]})",
       kSign + "  config-staleness: this workflow has no deployed artifact yet " + kDash +
           " git-native runs cannot execute your config until it is deployed. Run `ks deploy release` to build one." +
           kSuffix + "\n"},
      {R"({"updated_at":"2024-05-01T10:00:00Z","branch_name":"main"})",
       R"({"versions":[{"tag":"v1","updated_at":"2024-05-01T12:00:00+02:00"}]})", ""},
      {R"({"branch_name":"main"})", R"({"versions":[]})", ""},
  };
  for (const Case& c : cases) {
    fake.clear();
    // Registering the same two paths again replaces the replies of the previous row.
    details(c.data);
    fake.on("GET", "/api/workflows/" + kID + "/versions", test::json(200, c.versions));
    test::RunResult r = inspect();
    EXPECT_EQ(r.code, 0) << c.data;
    EXPECT_EQ(r.err, c.want) << c.data;
    // The reply goes to standard output and the warning to standard error, so scripts can parse
    // the output whether or not a warning appears.
    EXPECT_EQ(r.out.rfind("{\n  \"status_code\": 200,\n  \"body\": {\n    \"data\": {", 0), 0u) << r.out;
  }
}

TEST_F(InspectStaleness, FailedVersionLookupOnlyDropsTheLine) {
  details(R"({"updated_at":"2024-05-02T09:00:00Z","branch_name":"main"})");
  // A server error, a refusal and a 200 whose body is not JSON must all look alike to the user:
  // exit code 0, nothing on standard error, and the details still printed.
  for (test::Reply versions : {test::json(500, R"({"detail":"boom"})"), test::json(403, R"({"detail":"no"})"),
                               test::Reply{200, "<html>", "text/html", {}}}) {
    fake.on("GET", "/api/workflows/" + kID + "/versions", versions);
    test::RunResult r = inspect();
    EXPECT_EQ(r.code, 0) << versions.status;
    EXPECT_EQ(r.err, "") << versions.status;
    EXPECT_NE(r.out.find("\"updated_at\": \"2024-05-02T09:00:00Z\""), std::string::npos);
  }
}

TEST_F(InspectStaleness, LargeDetailsReplyKeepsTheLine) {
  // Millions of small values beside the two fields the warning needs: what
  // the details cost to read must not eat the versions lookup's budget.
  std::string data = R"({"updated_at":"2024-05-02T09:00:00Z","graph":[)";
  // The first element gets no comma, which keeps the array valid: two million digits and 1,999,999
  // commas, nearly 4 MB. branch_name follows the array, so a reader has to get through all of it
  // to have both fields.
  for (int i = 0; i < 2'000'000; ++i) data += i ? ",7" : "7";
  data += R"(],"branch_name":"main"})";
  details(data);
  fake.on("GET", "/api/workflows/" + kID + "/versions", test::json(200, R"({"versions":[]})"));
  test::RunResult r = inspect();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err.rfind(kSign + "  config-staleness: this workflow has no deployed artifact yet", 0), 0u) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"status_code\": 200,\n  \"body\": {\n    \"data\": {", 0), 0u);
}


// Calls the command function directly instead of going through the fixture, because the time
// budget is a parameter there and can be cut to 50 ms.
TEST(InspectStalenessBudget, AStalledLookupDropsTheWarning) {
  test::FakePlatform fake;
  test::StoreFixture fx;
  fx.writeProfile(fake.url(), "tok");
  test::Gate latch;  // the versions lookup stalls until the test releases it
  fake.on("GET", "/api/workflows/wf-1",
          test::json(200, R"({"data":{"updated_at":"2024-05-02T09:00:00Z","branch_name":"main"}})"));
  // If this reply arrived in time, the empty list would produce the "no deployed artifact" line,
  // so the empty standard error checked below shows that the lookup was abandoned.
  fake.on("GET", "/api/workflows/wf-1/versions", [&](const test::Recorded&) {
    latch.wait();
    return test::json(200, R"({"versions":[]})");
  });
  int code = runWorkflowInspectWithStaleness(fx.context(), "wf-1", fx.out, fx.err, milliseconds(50));
  // Released only after the command has returned: a command that waited for the reply would hang
  // on the line above. The handler holds the latch by reference, so it must be let go before the
  // test ends.
  latch.release();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fx.err.str(), "");
  EXPECT_EQ(fx.out.str().rfind("{\n  \"status_code\": 200,", 0), 0u) << fx.out.str();
  EXPECT_EQ(fake.count(), 2u);  // the lookup was made, and cut
}

}  // namespace
}  // namespace ks::cli
