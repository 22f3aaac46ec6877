#include "mcp/tools/tools.h"

#include <gtest/gtest.h>

#include "mcp/server_fixture.h"

namespace ks::mcp {
namespace {

using json::Value;

class Tools : public ::testing::Test, public test::ServerFixture {
 protected:
  void SetUp() override {
    writeProfile("dev", R"({"base_url":"http://127.0.0.1:9","token":"tok","org_id":"o1","org_ids":["o2"]})");
  }
  std::string errorOf(const std::string& name, const std::string& a) {
    Value e = tool(name, a);
    EXPECT_EQ(e.find("code") ? *e.find("code")->asInt() : 0, -32602) << name << a;
    return e.getString("message");
  }
};

TEST_F(Tools, ListsFourteenToolsInOrder) {
  Value list = *call("tools/list").find("result")->find("tools");
  std::vector<std::string> names;
  for (const auto& t : list.items()) {
    names.push_back(t.getString("name"));
    const Value* schema = t.find("inputSchema");
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->getString("type"), "object");
    EXPECT_FALSE(schema->has("required"));
    EXPECT_EQ(schema->find("properties")->find("organization")->getString("type"), "string");
    EXPECT_FALSE(t.getString("description").empty());
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "kestrova.start_here", "kestrova.single_pane_of_glass", "kestrova.workflow.resolve",
                       "kestrova.workflow.orient", "kestrova.workflow.check_schemas", "kestrova.workflow.step",
                       "kestrova.workflow.plan_change", "kestrova.workflow.next_operations",
                       "kestrova.workflow.apply_step_change", "kestrova.docs.lookup", "kestrova.docs.list_topics",
                       "kestrova.docs.read_topic", "kestrova.lifecycle.operation", "kestrova.openapi.lookup"}));
  EXPECT_FALSE(list.items()[1].find("inputSchema")->find("additionalProperties")->boolean());
  const Value* scope = list.items()[11].find("inputSchema")->find("properties")->find("scope");
  EXPECT_EQ(scope->find("properties")->find("tag")->find("enum")->items().size(), 17u);
}

TEST_F(Tools, DispatchErrors) {
  struct Case {
    std::string name, args, message;
  } cases[] = {
      {"nope", "{}", "unknown tool: nope"},
      {" kestrova.start_here", "{}", "unknown tool:  kestrova.start_here"},
      {"Kestrova.openapi.lookup", "{}", "unknown tool: Kestrova.openapi.lookup"},
      {"", "{}", "unknown tool: "},
      {"nope", R"({"organization":42})",
       "organization must be a string, got number; omit it to use the token's default"},
      {"nope", R"({"organization":"  "})", "unknown tool: nope"},
      {"nope", R"({"organization":null})", "unknown tool: nope"},
      {"nope", R"({"organization":"o9"})",
       "--org o9: this token is not scoped to that organization (it covers o1, o2). Run `ks auth login` and select "
       "it, or check `ks auth inspect`"},
      {"nope", R"({"organization":" o2 "})", "unknown tool: nope"},
      {"kestrova.workflow.resolve", "{}", "workflow_ref is required"},
      {"kestrova.workflow.orient", R"({"workflow_ref":5})", "workflow_ref must be a non-empty string"},
      {"kestrova.lifecycle.operation", "{}", "name is required"},
      {"kestrova.workflow.step", "{}", "step_number is required"},
      {"kestrova.workflow.step", R"({"step":"Step3"})", "step must be an integer or stepN"},
      {"kestrova.workflow.step", R"({"step_number":8})", "step must be between 1 and 7"},
      {"kestrova.workflow.next_operations", R"({"goal":"anything"})", "step_number is required"},
      {"kestrova.workflow.next_operations", R"({"step_number":8})", "step must be between 1 and 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.name, c.args), c.message) << c.name << " " << c.args;
}

TEST_F(Tools, StepGatewayWithoutAReference) {
  for (const char* a : {R"({"step":"step3"})", R"({"step":" 3 "})", R"({"step_number":3.9})"}) {
    Value g = tool("kestrova.workflow.step", a);
    EXPECT_EQ(g.find("step_number")->asInt(), 3) << a;
    EXPECT_TRUE(g.has("available_mcp_operations")) << a;
  }
}

TEST_F(Tools, NextOperations) {
  Value a = tool("kestrova.workflow.next_operations", R"({"step_number":2})");
  ASSERT_TRUE(a.find("operations")) << json::encode(a).value();
  for (const auto& op : a.find("operations")->items()) EXPECT_EQ(op.find("step")->asInt(), 2);
  EXPECT_FALSE(a.find("operations")->items().empty());
  EXPECT_TRUE(a.find("hints")->isArray());
  EXPECT_EQ(a.find("cli_handoffs")->items().size(), 2u);
  EXPECT_FALSE(a.has("definition_id"));
}

TEST_F(Tools, OrganizationGuidance) {
  config::Profile p;
  p.OrgID = "o1";
  Value single = organizationGuidance(p);
  EXPECT_EQ(single.getString("scope"), "list");
  EXPECT_EQ(single.getString("how_to_target"), "This token covers a single organization; `organization` may be omitted.");
  p.OrgIDs = {"o2"};
  Value many = organizationGuidance(p);
  EXPECT_EQ(many.find("reaches")->items().size(), 2u);
  EXPECT_EQ(many.getString("how_to_target").rfind("Pass `organization` on any tool call to act in one of these.", 0), 0u);
  p.OrgScope = " active_memberships ";
  Value active = organizationGuidance(p);
  EXPECT_EQ(active.getString("scope"), "active_memberships");
  EXPECT_TRUE(active.find("reaches")->isString());
  EXPECT_EQ(active.getString("default"), "o1");
}

}  // namespace
}  // namespace ks::mcp
