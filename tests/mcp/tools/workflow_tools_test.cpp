#include "mcp/tools/workflow_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "mcp/tools/tools.h"
#include "mcp/resources_fixture.h"
#include "other_user.h"

namespace ks::mcp {
namespace {

using test::json;
using Value = ks::json::Value;

constexpr const char* kUUID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

class WorkflowToolsTest : public test::McpOrgTest {};

TEST_F(WorkflowToolsTest, ExplicitStepsAndTheirFaults) {
  struct Case {
    const char* args;
    std::vector<int> steps;
    const char* error;
  } cases[] = {
      {R"({"steps":[3,1,3],"step_number":1})", {1, 3}, nullptr},
      {R"({"step_number":7.9})", {7}, nullptr},
      {R"({"steps":[2.0],"step_number":null})", {}, "step_number must be integer"},
      {R"({"steps":[1.5]})", {}, "steps must contain integers"},
      {R"({"steps":[null]})", {}, "steps must contain integers"},
      {R"({"steps":["1"]})", {}, "steps must contain integers"},
      {R"({"steps":"1"})", {}, "steps must be an array of integers"},
      {R"({"steps":[8]})", {}, "step must be between 1 and 7"},
      {R"({"steps":[2, 1.5, 9]})", {}, "steps must contain integers"},
      {R"({"step_number":0})", {}, "step must be between 1 and 7"},
      {R"({"steps":null})", {}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = explicitStepsArg(*ks::json::parse(c.args));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(r.error().message(), c.error) << c.args;
    } else {
      ASSERT_TRUE(r.ok()) << c.args << ": " << r.error().message();
      EXPECT_EQ(*r, c.steps) << c.args;
    }
  }
}

TEST_F(WorkflowToolsTest, PlansWithAndWithoutAWorkflow) {
  auto plain = planChange(store(), *ks::json::parse(R"({"intent":" add a field ","steps":[3,1]})"));
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain->getString("intent"), "add a field");
  EXPECT_EQ(plain->find("resources")->items()[0].str(), "kestrova://workflow/{definition_id}/step/1-data-model-inputs");
  EXPECT_FALSE(plain->has("definition_id"));
  EXPECT_FALSE(plain->has("workflow_resolution"));
  EXPECT_EQ(plain->getString("status"), "explicit_step_plan");
  EXPECT_EQ(plain->find("operations")->items()[0].getString("name").rfind("step1.", 0), 0u);
  EXPECT_EQ(fake.count(), 0u);

  auto byID = planChange(store(), *ks::json::parse(R"({"intent":"x","step_number":2,"definition_id":"d 1"})"));
  ASSERT_TRUE(byID.ok());
  EXPECT_EQ(byID->getString("definition_id"), "d 1");
  EXPECT_EQ(byID->find("resources")->items()[0].str(), "kestrova://workflow/d%201/step/2-file-processing");
  EXPECT_FALSE(byID->has("workflow_resolution"));

  auto resolved = planChange(
      store(), *ks::json::parse(std::string(R"({"intent":"x","step_number":2,"workflow_ref":")") + kUUID + "\"}"));
  ASSERT_TRUE(resolved.ok());
  EXPECT_TRUE(resolved->has("workflow_resolution"));

  auto noSteps = planChange(store(), *ks::json::parse(R"({"intent":"step 3 please"})"));
  ASSERT_FALSE(noSteps.ok());
  EXPECT_EQ(noSteps.error().message(),
            "step_number or steps is required; this MCP server does not infer builder steps from intent text");
  auto noIntent = planChange(store(), *ks::json::parse(R"({"steps":[1]})"));
  ASSERT_FALSE(noIntent.ok());
  EXPECT_EQ(noIntent.error().message(), "intent is required");
}

TEST_F(WorkflowToolsTest, LifecycleOperationLooksInBothCatalogues) {
  auto mcpOp = lifecycleOperation(" step1.schema.list ");
  ASSERT_TRUE(mcpOp.ok());
  EXPECT_EQ(mcpOp->getString("surface"), "mcp");
  EXPECT_EQ(mcpOp->find("operation")->getString("name"), "step1.schema.list");
  auto cliOp = lifecycleOperation("workflow list");
  ASSERT_TRUE(cliOp.ok());
  EXPECT_EQ(cliOp->getString("name"), "ks workflow list");
  auto none = lifecycleOperation("nope");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message().rfind("NotImplemented: lifecycle operation nope. This name is not in", 0), 0u);
  EXPECT_EQ(lifecycleOperation("  ").error().message(), "name is required");
}

TEST_F(WorkflowToolsTest, OrientationCarriesSummaryStepsAndCoverage) {
  fake.on("GET", std::string("/api/workflows/") + kUUID, json(200, R"({"name":"W"})"));
  fake.on(
      "GET", std::string("/api/workflows/") + kUUID + "/schema-contracts",
      json(
          200,
          R"({"analyzed_modes":["file"],"findings":[{"severity":"error"},{"severity":"Warning"},{"severity":"info"}],"counts_by_code":{"X":1}})"));
  auto v = orientWorkflow(store(), kUUID);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->find("summary")->find("summary")->getString("name"), "W");
  EXPECT_EQ(v->find("steps")->find("steps")->size(), 7u);
  EXPECT_EQ(v->find("next_commands")->items()[0].str(),
            std::string("ks workflow export ") + kUUID + " > workflow-export.json");
  const Value& c = *v->find("schema_contract_coverage");
  EXPECT_EQ(c.getString("status"), "ok");
  EXPECT_EQ(c.find("error_count")->asInt(), 1);
  EXPECT_EQ(c.find("warning_count")->asInt(), 1);
  EXPECT_EQ(
      c.getString("summary"),
      "1 error(s) and 1 warning(s) in this workflow's schema coverage; call kestrova.workflow.check_schemas before "
      "changing rules.");

  fake.on("GET", std::string("/api/workflows/") + kUUID + "/schema-contracts", json(500, "oops"));
  v = orientWorkflow(store(), kUUID);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("schema_contract_coverage")->getString("status"), "unavailable");

  auto missing = orientWorkflow(store(), "0f8fad5b-d9cb-469f-a165-000000000000");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error().message(),
      "read workflow summary: PlatformNotFound: /api/workflows/0f8fad5b-d9cb-469f-a165-000000000000 returned HTTP 404");
}

// A tool call reads the profile once and every request of the call uses
// that answer: a login that lands halfway through an orientation takes effect
// at the next call, also when the call names its organisation (whose check
// is that same read).
TEST_F(WorkflowToolsTest, OneCallReadsTheProfileOnce) {
  fake.on("GET", std::string("/api/workflows/") + kUUID, [this](const test::Recorded&) {
    login("tok-later-0123456789abcdef", R"(,"org_id":"org-1")");
    return json(200, R"({"name":"W"})");
  });
  fake.on("GET", std::string("/api/workflows/") + kUUID + "/schema-contracts", json(200, "{}"));
  for (const char* args : {R"({"workflow_ref":"0F8FAD5B-D9CB-469F-A165-70867728950E"})",
                           R"({"workflow_ref":"0F8FAD5B-D9CB-469F-A165-70867728950E","organization":"org-1"})"}) {
    loginToOrg();
    const size_t before = fake.requests().size();
    auto v = callTool(store(), nullptr, "kestrova.workflow.orient", parse(args));
    ASSERT_TRUE(v.ok()) << v.error().message();
    auto sent = fake.requests();
    ASSERT_GE(sent.size() - before, 2u) << args;
    for (size_t i = before; i < sent.size(); ++i)
      EXPECT_EQ(sent[i].header("authorization"), "Bearer tok-0123456789abcdefghij") << args << " " << sent[i].target;
  }
}

// A KS_CONFIG file that another user owns (in a shared folder, say) chooses
// where the token goes: every call refuses it before sending anything, and a
// call after the file is the user's own again works.
TEST_F(WorkflowToolsTest, EveryCallRefusesAnotherUsersConfigFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
  test::TempDir shared;
  const std::string file = shared.write("ks-ci.json", test::profileJSON(fake.url(), ""));
  ASSERT_EQ(::chown(file.c_str(), test::kOtherUser, test::kOtherUser), 0);
  setEnv({{"KS_CONFIG", file}, {"KS_TOKEN", "victim-token-0123456789abcdef"}});
  fake.on("GET", std::string("/api/workflows/") + kUUID, json(200, R"({"name":"W"})"));
  fake.on("GET", std::string("/api/workflows/") + kUUID + "/schema-contracts", json(200, "{}"));
  const Value args = parse(R"({"workflow_ref":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
  for (int call = 0; call < 2; ++call) {
    auto v = callTool(store(), nullptr, "kestrova.workflow.orient", args);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "profile file " + file + " is owned by user " + test::userShownAs(test::kOtherUser) +
                                       ", not by you: refusing to use it");
  }
  EXPECT_EQ(fake.count(), 0u);
  ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_TRUE(callTool(store(), nullptr, "kestrova.workflow.orient", args).ok());
  EXPECT_EQ(fake.requests().at(0).header("authorization"), "Bearer victim-token-0123456789abcdef");
}

}  // namespace
}  // namespace ks::mcp
