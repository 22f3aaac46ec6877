#include "mcp/tools/start_here.h"

#include <gtest/gtest.h>

#include "mcp/resources_fixture.h"

namespace ks::mcp {
namespace {

using Value = ks::json::Value;

class StartHereTest : public test::McpStoreTest {
 protected:
  Value call(const std::string& args = "{}") {
    auto r = startHere(store(), *ks::json::parse(args));
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : Value();
  }
};

TEST_F(StartHereTest, NoLoginYetIsReportedNotRefused) {
  Value v = call();
  const Value& status = *v.find("profile_status");
  EXPECT_FALSE(status.find("configured")->boolean());
  for (const char* key : {"profile", "capabilities", "organizations", "recommended_check"})
    EXPECT_TRUE(status.has(key)) << key;
  EXPECT_EQ(v.find("next_calls")->size(), 8u);
  EXPECT_EQ(v.find("docs_topics")->size(), 7u);
  EXPECT_EQ(v.find("common_traps")->size(), 5u);
  EXPECT_EQ(v.find("builder_steps")->size(), 7u);
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(StartHereTest, BrokenProfileGivesTheLoginAdvice) {
  writeProfile("{nope");
  const Value status = *call().find("profile_status");
  EXPECT_FALSE(status.find("configured")->boolean());
  EXPECT_NE(status.getString("error").find("parse profile"), std::string::npos);
  EXPECT_NE(status.getString("recommended_check").find("ks auth login --base-url"), std::string::npos);
  EXPECT_FALSE(status.has("profile"));
  EXPECT_FALSE(status.has("capabilities"));
  EXPECT_FALSE(status.has("organizations"));
}

TEST_F(StartHereTest, LiveProfileMaskedAndALoginTakesEffectAtTheNextCall) {
  login("short");
  const Value first = *call().find("profile_status");
  EXPECT_TRUE(first.find("configured")->boolean());
  EXPECT_EQ(first.find("profile")->getString("token"), "****");
  login("tok-0123456789abcdefghij-secret", R"(,"org_id":"o1","org_ids":["o2"])");
  Value second = *call().find("profile_status");
  std::string text = encode(second);
  EXPECT_EQ(text.find("0123456789abcdefghij-secret"), std::string::npos) << text;
  const Value& orgs = *second.find("organizations");
  EXPECT_EQ(orgs.getString("default"), "o1");
  EXPECT_EQ(orgs.getString("scope"), "list");
  EXPECT_EQ(orgs.find("reaches")->size(), 2u);
}

TEST_F(StartHereTest, WorkflowRefAddsAResolveCallWhenItIsText) {
  Value named = call(R"({"workflow_ref":"  Claims Intake "})");
  ASSERT_EQ(named.find("next_calls")->size(), 9u);
  EXPECT_EQ(named.find("next_calls")->items()[0].str(), "kestrova.workflow.resolve with workflow_ref=Claims Intake");
  for (const char* args : {R"({"workflow_ref":5})", R"({"workflow_ref":"  "})", R"({"workflow_ref":null})"})
    EXPECT_EQ(call(args).find("next_calls")->size(), 8u) << args;
}

}  // namespace
}  // namespace ks::mcp
