/*
 * Turns a workflow reference given by a user, which may be an id or a name, into a definition id,
 * and checks the JSON and the errors that result. Requests go to a fake platform through a store
 * logged in to org-1, and the search reply set by a test decides what a name resolves to. A UUID
 * takes a shorter path with no search. The resolution is then reused to choose the id for tool
 * arguments and to fill in path values.
 */
#include "mcp/resources/workflow_ref.h"

#include <gtest/gtest.h>

#include <map>

#include "mcp/core/errors.h"
#include "mcp/resources_fixture.h"

namespace ks::mcp {
namespace {

using test::json;
using Value = ks::json::Value;

constexpr const char* kUUID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

class WorkflowRefTest : public test::McpOrgTest {
 protected:
  // The text is spliced in as raw JSON, so callers may pass a value that is not an array. Calling
  // it again replaces the earlier reply.
  void searchAnswers(const std::string& data) {
    fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":)" + data + "}"));
  }
  // An empty result means the error carries no classification, which one case below expects.
  static std::string kindOf(const Error& e) {
    auto* c = e.as<ClassifiedError>();
    return c ? c->Kind : "";
  }
};

TEST_F(WorkflowRefTest, ResolutionObjectForAUUIDTakenUnverified) {
  auto r = resolveWorkflowRefForMCP(store(), kUUID);
  ASSERT_TRUE(r.ok());
  // A UUID is accepted as it stands, without a request, which is why the result is marked
  // unverified and its match holds only the id.
  EXPECT_EQ(fake.count(), 0u);
  Value v = workflowResolutionResponse(*r);
  EXPECT_EQ(v.getString("resolved_by"), "unverified_definition_id");
  EXPECT_FALSE(v.find("verified")->boolean());
  EXPECT_EQ(v.getString("enterprise_id"), "org-1");
  EXPECT_EQ(encode(*v.find("match")), std::string("{\n  \"id\": \"") + kUUID + "\"\n}\n");
  EXPECT_EQ(v.find("resource_uris")->getString("runs_recent"),
            std::string("kestrova://workflow/") + kUUID + "/runs/recent");
  EXPECT_EQ(v.find("resource_uris")->size(), 6u);
}

TEST_F(WorkflowRefTest, ReferenceFailuresAreClassified) {
  // Two records share the exact name "Claims", so neither may be chosen. The message lists each
  // candidate with the id first, so a caller can retry with an id.
  searchAnswers(R"([{"id":"a","name":"Claims","slug":"claims","branch_name":"main"},{"id":"b","name":"Claims"}])");
  auto ambiguous = resolveWorkflowRefForMCP(store(), "Claims");
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(kindOf(ambiguous.error()), "AmbiguousWorkflowRef");
  EXPECT_NE(ambiguous.error().message().find("a name=\"Claims\" slug=\"claims\" branch=\"main\"; b name="),
            std::string::npos)
      << ambiguous.error().message();

  // Names are compared with case: "claimS" does not match "Claims".
  auto none = resolveWorkflowRefForMCP(store(), "claimS");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "PlatformNotFound: workflow \"claimS\" was not found in org implementation org-1");

  // One record that matches by both name and slug is not ambiguous, and the name is reported as
  // the reason. The blanks around the input are trimmed before matching.
  searchAnswers(R"([{"id":"a","name":"same","slug":"same"}])");
  auto one = resolveWorkflowRefForMCP(store(), " same ");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->ResolvedBy, "name");
  EXPECT_EQ(workflowResolutionResponse(*one).getString("input"), "same");

  // A reply of the wrong shape is still a failure, but not one of the classified kinds.
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":"nope"})"));
  auto shape = resolveWorkflowRefForMCP(store(), "x");
  ASSERT_FALSE(shape.ok());
  EXPECT_EQ(kindOf(shape.error()), "");

  writeProfile(R"({"token":"t"})");
  auto missing = resolveWorkflowRefForMCP(store(), "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(kindOf(missing.error()), "ProfileMissing");
}

TEST_F(WorkflowRefTest, DefinitionIdOfToolArguments) {
  // The definition_id is trimmed and used without a lookup, so there is no resolution. A
  // workflow_ref that is a number does not count as given.
  auto byID = definitionIDForToolArgs(store(), *ks::json::parse(R"({"definition_id":"  d1 ","workflow_ref":5})"));
  ASSERT_TRUE(byID.ok());
  EXPECT_EQ(byID->definitionID, "d1");
  EXPECT_FALSE(byID->resolution);
  EXPECT_EQ(fake.count(), 0u);

  // When both are given as text, workflow_ref wins over definition_id.
  auto byRef = definitionIDForToolArgs(
      store(), *ks::json::parse(std::string(R"({"definition_id":"d1","workflow_ref":")") + kUUID + "\"}"));
  ASSERT_TRUE(byRef.ok());
  EXPECT_EQ(byRef->definitionID, kUUID);
  EXPECT_TRUE(byRef->resolution);

  // Blank text and null both count as not given.
  auto neither = definitionIDForToolArgs(store(), *ks::json::parse(R"({"definition_id":" ","workflow_ref":null})"));
  ASSERT_FALSE(neither.ok());
  EXPECT_EQ(neither.error().message(), "workflow_ref or definition_id is required");
}

TEST_F(WorkflowRefTest, FillingPathValuesKeepsKeysAlreadyThere) {
  platform::WorkflowResolution r;
  r.DefinitionID = "d1";
  r.OrgID = "org-1";
  // A key that is present is kept even if its value is empty or null; only absent keys are filled.
  // Here enterprise_id stays "" while definition_id is added.
  std::map<std::string, std::string> given = {{"enterprise_id", ""}};
  fillPathValuesFromResolution(given, r);
  EXPECT_EQ(given, (std::map<std::string, std::string>{{"definition_id", "d1"}, {"enterprise_id", ""}}));
  Value generic = *ks::json::parse(R"({"definition_id":null})");
  fillPathValuesFromResolution(generic, r);
  EXPECT_TRUE(generic.find("definition_id")->isNull());
  EXPECT_EQ(generic.getString("enterprise_id"), "org-1");
  // An empty organisation adds no key at all, so an empty value cannot pass for a real one.
  r.OrgID = "";
  std::map<std::string, std::string> empty;
  fillPathValuesFromResolution(empty, r);
  EXPECT_EQ(empty.count("enterprise_id"), 0u);
}

}  // namespace
}  // namespace ks::mcp
