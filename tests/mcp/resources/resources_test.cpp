#include "mcp/resources/resources.h"

#include <gtest/gtest.h>

#include "mcp/core/errors.h"
#include "mcp/resources/resources_uri.h"
#include "mcp/resources_fixture.h"

namespace ks::mcp {
namespace {

using test::json;

class ResourcesTest : public test::McpStoreTest {
 protected:
  Result<ks::json::Value> read(const std::string& uri) {
    return readResourceWith(
        store(), [] { return Result<ks::json::Value>(ks::json::Value::array({"topic"})); }, uri);
  }
  std::string errorOf(const std::string& uri) {
    auto r = read(uri);
    EXPECT_FALSE(r.ok()) << uri;
    return r.ok() ? "" : r.error().message();
  }
  std::string kindOf(const std::string& uri) {
    auto r = read(uri);
    if (r.ok()) return "";
    auto* c = r.error().as<ClassifiedError>();
    return c ? c->Kind : "";
  }
};

TEST(WorkflowURIs, BuildEscapeAndTemplateForm) {
  EXPECT_EQ(workflowResourceURI("abc", "summary"), "kestrova://workflow/abc/summary");
  EXPECT_EQ(workflowResourceURI("{id}", "steps"), "kestrova://workflow/{definition_id}/steps");
  EXPECT_EQ(workflowResourceURI("{definition_id}", "steps"), "kestrova://workflow/{definition_id}/steps");
  EXPECT_EQ(workflowResourceURI("{x}", "steps"), "kestrova://workflow/%7Bx%7D/steps");
  EXPECT_EQ(workflowStepURI("a b/c", 3), "kestrova://workflow/a%20b%2Fc/step/3-validation-reconciliation");
  EXPECT_EQ(workflowStepURI("w", 9), "kestrova://workflow/w/step/9-unknown");
  auto uris = workflowStepURIs("w");
  ASSERT_EQ(uris.size(), 7u);
  EXPECT_EQ(uris.front(), "kestrova://workflow/w/step/1-data-model-inputs");
  EXPECT_EQ(uris.back(), "kestrova://workflow/w/step/7-views");
}

TEST(WorkflowURIs, ParseRoundTripsHostileIds) {
  for (std::string id : {"a b", "a/b", "x?y#z", "%41", "ü"}) {
    auto ref = parseWorkflowResourceURI(workflowStepURI(id, 4));
    ASSERT_TRUE(ref.ok()) << id << ": " << ref.error().message();
    EXPECT_EQ(ref->DefinitionID, id);
    EXPECT_EQ(ref->Kind, "step");
    EXPECT_EQ(ref->Step, 4);
  }
}

TEST(WorkflowURIs, StepSegmentNamesTheStepWhateverTheSlug) {
  for (const char* seg : {"3", "3-views", "3-validation-reconciliation", "+3-x"}) {
    auto ref = parseWorkflowResourceURI(std::string("kestrova://workflow/abc/step/") + seg);
    ASSERT_TRUE(ref.ok()) << seg;
    EXPECT_EQ(ref->Step, 3);
  }
}

TEST_F(ResourcesTest, MalformedURIsGetTheirOwnTexts) {
  struct Case {
    std::string uri, text;
  } cases[] = {
      {"kestrova://workflow/", "invalid workflow resource URI: kestrova://workflow/"},
      {"kestrova://workflow//summary", "workflow id is required in kestrova://workflow//summary"},
      {"kestrova://workflow/abc/step/0", "step must be between 1 and 7"},
      {"kestrova://workflow/abc/step/8-x", "step must be between 1 and 7"},
      {"kestrova://workflow/abc/step/x",
       "invalid step resource URI kestrova://workflow/abc/step/x: parsing \"x\": invalid syntax"},
      {"kestrova://workflow/abc/step/-3",
       "invalid step resource URI kestrova://workflow/abc/step/-3: parsing \"\": invalid syntax"},
      {"kestrova://workflow/abc/step/99999999999",
       "invalid step resource URI kestrova://workflow/abc/step/99999999999: parsing \"99999999999\": value out of range"},
      {"kestrova://workflow/a%zz/summary", "decode workflow id: invalid URL escape \"%zz\""},
      {"kestrova://workflow/a%00b/summary", "decode workflow id: invalid URL escape \"%00\""},
      {std::string("kestrova://workflow/a\x01") + "b/summary",
       "decode workflow id: invalid control character in workflow id"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.uri), c.text) << c.uri;
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ResourcesTest, TemplatesAndUnknownShapesAreClassified) {
  struct Case {
    std::string uri, kind;
  } cases[] = {
      {"kestrova://workflow/{definition_id}/summary", "ResourceTemplateRequired"},
      {"kestrova://platform/overview{id}", "ResourceTemplateRequired"},
      {"kestrova://workflow/%7Bdefinition_id%7D/summary", "ResourceTemplateRequired"},
      {"kestrova://workflow/a%7D/config", "ResourceTemplateRequired"},
      {"kestrova://workflow/abc", "UnknownResource"},
      {"kestrova://workflow/abc/summary/", "UnknownResource"},
      {"kestrova://workflow/abc/runs", "UnknownResource"},
      {"kestrova://workflow/abc/runs/recent/x", "UnknownResource"},
      {"kestrova://workflow/abc/step", "UnknownResource"},
      {"kestrova://workflow/abc/Summary", "UnknownResource"},
      {"kestrova://workflow/abc/%73ummary", "UnknownResource"},
      {"kestrova://platform/Overview", "UnknownResource"},
      {"kestrova://platform/", "UnknownResource"},
      {"", "UnknownResource"},
      {"https://example.com/x", "UnknownResource"},
  };
  for (const auto& c : cases) EXPECT_EQ(kindOf(c.uri), c.kind) << c.uri;
  EXPECT_EQ(errorOf("kestrova://nope"),
            "UnknownResource: kestrova://nope is not a resource this MCP server can read. Call resources/list for "
            "literal resources and resources/templates/list for workflow URI templates.");
  EXPECT_EQ(errorOf("kestrova://workflow/{definition_id}/steps"),
            "ResourceTemplateRequired: kestrova://workflow/{definition_id}/steps is a URI template, not a literal "
            "resource. Replace {definition_id} with a real workflow ID or call kestrova.workflow.resolve first.");
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ResourcesTest, LiteralResourcesNeedNoProfileAndSendNothing) {
  for (const char* uri : {"kestrova://platform/overview", "kestrova://platform/playbook-summary",
                          "kestrova://platform/lifecycle", "kestrova://platform/cli", "kestrova://platform/forgewell",
                          "kestrova://docs/ks-cli", "kestrova://platform/mcp-runtime"}) {
    auto r = read(uri);
    ASSERT_TRUE(r.ok()) << uri << ": " << r.error().message();
  }
  EXPECT_EQ(fake.count(), 0u);
  auto overview = *read("kestrova://platform/overview");
  EXPECT_EQ(overview.getString("product"), "Kestrova ks CLI");
  EXPECT_EQ(overview.find("steps")->size(), 7u);
  EXPECT_TRUE(overview.find("product_ux_contract")->isObject());
  auto lifecycle = *read("kestrova://platform/lifecycle");
  EXPECT_EQ(lifecycle.find("mcp_operations")->size(), 171u);
  auto docs = *read("kestrova://docs/ks-cli");
  EXPECT_EQ(encode(*docs.find("topics")), "[\n  \"topic\"\n]\n");
  auto playbook = *read("kestrova://platform/playbook-summary");
  EXPECT_EQ(playbook.find("starter_sequence")->size(), 6u);
  EXPECT_EQ(playbook.getString("narrative").find('\n'), playbook.getString("narrative").find("\n\n"));
}

TEST_F(ResourcesTest, RuntimeReportsMissingValuesAndMasksTheToken) {
  auto r = read("kestrova://platform/mcp-runtime");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->find("profile_valid")->boolean(), false);
  EXPECT_EQ(r->getString("transport"), "stdio");

  login("short-token");
  r = read("kestrova://platform/mcp-runtime");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->find("profile_valid")->boolean());
  EXPECT_EQ(r->find("profile")->getString("token"), "****");
  login("tok-0123456789abcdefghij-secret");
  std::string text = encode(*read("kestrova://platform/mcp-runtime"));
  EXPECT_EQ(text.find("0123456789abcdefghij-secret"), std::string::npos) << text;

  writeProfile("{not json");
  EXPECT_NE(errorOf("kestrova://platform/mcp-runtime").find("parse profile"), std::string::npos);
}

TEST_F(ResourcesTest, WorkflowReadsNeedACompleteProfileExceptSteps) {
  auto kind = kindOf("kestrova://workflow/abc/summary");
  EXPECT_EQ(kind, "ProfileMissing");
  auto steps = read("kestrova://workflow/abc/steps");
  ASSERT_TRUE(steps.ok());
  EXPECT_EQ(steps->find("steps")->size(), 7u);
  EXPECT_EQ(steps->find("resources")->items()[6].str(), "kestrova://workflow/abc/step/7-views");
  const auto& first = steps->find("steps")->items()[0];
  for (const char* key : {"title", "dependencies", "available_mcp_operations", "operation_hints",
                          "operational_cli_handoffs", "configuration_write_surface", "step_number", "resource_uri"})
    EXPECT_TRUE(first.has(key)) << key;
  EXPECT_FALSE(first.has("current_state"));
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ResourcesTest, WorkflowReadsEscapeTheIdAndWrapFailures) {
  login();
  fake.on("GET", "/api/workflows/a b/c", json(200, R"({"name":"W","n":1.50})"));
  fake.on("GET", "/api/workflows/a b/c/version-history", test::Reply{204, "", "application/json", {}});
  auto summary = read(workflowResourceURI("a b/c", "summary"));
  ASSERT_TRUE(summary.ok()) << summary.error().message();
  EXPECT_EQ(fake.last().target, "/api/workflows/a%20b%2Fc");
  EXPECT_EQ(fake.last().header("authorization"), "Bearer tok-0123456789abcdefghij");
  EXPECT_EQ(summary->getString("definition_id"), "a b/c");
  EXPECT_EQ(summary->find("summary")->getString("name"), "W");
  EXPECT_EQ(summary->find("next_resources")->items()[2].str(), "kestrova://workflow/a%20b%2Fc/runs/recent");

  auto versions = read(workflowResourceURI("a b/c", "versions"));
  ASSERT_TRUE(versions.ok());
  EXPECT_EQ(encode(*versions->find("versions")), "{\n  \"status_code\": 204,\n  \"text\": \"\"\n}\n");

  EXPECT_EQ(errorOf("kestrova://workflow/abc/config"),
            "read workflow config: PlatformNotFound: /api/workflows/abc/config returned HTTP 404");
  fake.on("GET", "/api/definitions/abc/runs", json(500, R"({"detail":"boom"})"));
  EXPECT_EQ(
      errorOf("kestrova://workflow/abc/runs/recent").rfind("read recent workflow runs: platform returned HTTP 500", 0),
      0u);
}

TEST_F(ResourcesTest, DotIdsAreRefusedBeforeAnyRequest) {
  login();
  for (const char* uri :
       {"kestrova://workflow/%2E%2E/summary", "kestrova://workflow/./config", "kestrova://workflow/../step/1"}) {
    std::string text = errorOf(uri);
    EXPECT_NE(text.find("invalid path segment"), std::string::npos) << uri << ": " << text;
  }
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ResourcesTest, DeployReadsThreeRepliesAndStopsAtTheFirstFailure) {
  login();
  fake.on("GET", "/api/workflows/deploys", json(200, R"([{"id":"d1"}])"));
  fake.on("GET", "/api/workflows/deploys/releases", json(200, R"([])"));
  fake.on("GET", "/api/workflows/deploy/suggest-version", json(200, R"({"tag":"v2"})"));
  auto a = read("kestrova://workflow/w1/deploy");
  auto b = read("kestrova://workflow/w2/deploy");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->getString("draft_deploy"), "ks deploy draft w1");
  EXPECT_EQ(encode(*a->find("tag_suggestion")), encode(*b->find("tag_suggestion")));
  EXPECT_EQ(a->find("source_endpoints")->size(), 3u);
  EXPECT_EQ(a->getString("write_surface"), "cli");

  fake.clear();
  fake.on("GET", "/api/workflows/deploys/releases", json(403, R"({"error":"no"})"));
  auto r = read("kestrova://workflow/w1/deploy");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("read workflow releases: ", 0), 0u);
  EXPECT_EQ(fake.count(), 2u);
}

TEST_F(ResourcesTest, NonJSONAndHTMLRepliesNeverCrash) {
  login();
  fake.on("GET", "/api/workflows/abc", test::Reply{200, "<html>hi</html>", "text/html", {}});
  auto r = read("kestrova://workflow/abc/summary");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->find("summary")->getString("text"), "<html>hi</html>");
  EXPECT_EQ(r->find("summary")->find("status_code")->asInt(), 200);
}

}  // namespace
}  // namespace ks::mcp
