#include "mcp/tools/spog.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/strings.h"
#include "mcp/core/errors.h"
#include "platform/workflow_ref.h"
#include "gate.h"
#include "mcp/resources_fixture.h"

namespace ks::mcp {
namespace {

using namespace std::chrono;
using test::json;
using Value = ks::json::Value;

constexpr const char* kUUID = "0f8fad5b-d9cb-469f-a165-70867728950e";


class SpogTest : public test::McpStoreTest {
 protected:
  void SetUp() override {
    McpStoreTest::SetUp();
    login("tok-0123456789abcdefghij-secret");
  }
  void TearDown() override { latch.release(); }

  Value call(const std::string& args, const SpogTimeouts& limits = {}) {
    auto r = singlePaneOfGlass(store(), *ks::json::parse(args), limits,
                               [] { return Result<std::string>(std::string("# recipe\n")); });
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Value();
  }
  Value readiness(const std::string& args, const SpogTimeouts& limits = {}) {
    Value v = call(args, limits);
    const Value* r = v.find("readiness");
    return r ? *r : Value();
  }
  void stall(const std::string& method, const std::string& path) {
    fake.on(method, path, [this](const test::Recorded&) {
      latch.wait();
      return json(200, "{}");
    });
  }

  test::Gate latch;  // holds a stalled handler until the test ends
};

TEST_F(SpogTest, ReadyBackendWithoutWorkflow) {
  fake.on("GET", "/api/workflows/deploy/suggest-version", json(200, R"({"tag":"v1"})"));
  Value v = call(R"({"workflow_ref":"  ","organization":"o"})");
  EXPECT_EQ(v.getString("recipe_markdown"), "# recipe\n");
  EXPECT_EQ(v.members()[0].key, "recipe_markdown");
  const Value& r = *v.find("readiness");
  EXPECT_EQ(r.getString("status"), "ready");
  EXPECT_FALSE(r.has("workflow"));
  const Value& b = *r.find("backend");
  EXPECT_TRUE(b.find("checked")->boolean());
  EXPECT_TRUE(b.find("reachable")->boolean());
  EXPECT_EQ(b.getString("probe"), "GET /api/workflows/deploy/suggest-version");
  EXPECT_EQ(b.find("status_code")->asInt(), 200);
  EXPECT_FALSE(b.has("error"));
  EXPECT_EQ(fake.last().header("authorization"), "Bearer tok-0123456789abcdefghij-secret");
  std::string text = encode(r);
  EXPECT_EQ(text.find("0123456789abcdefghij-secret"), std::string::npos) << text;
}

TEST_F(SpogTest, ArgumentAndRecipeFaults) {
  auto extra = singlePaneOfGlass(store(), *ks::json::parse(R"({"definition_id":"x"})"), {}, nullptr);
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error().message(), "single pane of glass arguments may only contain workflow_ref and organization");
  auto typed = singlePaneOfGlass(store(), *ks::json::parse(R"({"workflow_ref":5})"), {}, nullptr);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().message(), "workflow_ref must be a string");
  auto noRecipe = singlePaneOfGlass(store(), Value::object(), {},
                                    [] { return Result<std::string>(errorf("read /secret/path: denied")); });
  ASSERT_FALSE(noRecipe.ok());
  auto* rpc = noRecipe.error().as<ToolRPCError>();
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->Code, -32603);
  EXPECT_EQ(noRecipe.error().message(), "single pane of glass recipe is unavailable");
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(SpogTest, NoLoginYetStillGivesTheRecipe) {
  writeProfile(R"({"base_url":")" + fake.url() + R"("})");
  Value v = call("{}");
  const Value& r = *v.find("readiness");
  EXPECT_EQ(r.getString("status"), "degraded");
  EXPECT_FALSE(r.find("profile")->find("configured")->boolean());
  EXPECT_TRUE(r.find("profile")->has("details"));
  EXPECT_NE(r.find("profile")->getString("error").find("missing token"), std::string::npos);
  EXPECT_FALSE(r.find("backend")->find("checked")->boolean());
  EXPECT_EQ(fake.count(), 0u);

  writeProfile("{broken");
  Value broken = readiness("{}");
  EXPECT_FALSE(broken.find("profile")->has("details"));
  EXPECT_NE(broken.find("profile")->getString("error").find("parse profile"), std::string::npos);
}

TEST_F(SpogTest, FailingBackendIsReportedWithoutItsBody) {
  test::FakePlatform other;
  for (auto [status, location] : std::vector<std::pair<int, std::string>>{{401, ""}, {302, other.url() + "/x"}}) {
    test::Reply reply{status, R"({"detail":"token tok-0123456789abcdefghij-secret rejected"})", "application/json", {}};
    if (!location.empty()) reply.headers.push_back({"Location", location});
    fake.on("GET", "/api/workflows/deploy/suggest-version", reply);
    Value r = readiness("{}");
    const Value& b = *r.find("backend");
    EXPECT_TRUE(b.find("reachable")->boolean());
    EXPECT_EQ(b.find("status_code")->asInt(), status);
    EXPECT_EQ(b.getString("error"), "backend probe returned HTTP " + std::to_string(status));
    EXPECT_EQ(r.getString("status"), "degraded");
  }
  EXPECT_EQ(other.count(), 0u);
}

TEST_F(SpogTest, WorkflowChecks) {
  fake.on("GET", "/api/workflows/deploy/suggest-version", json(200, "{}"));
  fake.on("GET", std::string("/api/workflows/") + kUUID, json(404, "{}"));
  Value missing = *readiness(std::string(R"({"workflow_ref":")") + kUUID + "\"}").find("workflow");
  EXPECT_TRUE(missing.find("resolved")->boolean());
  EXPECT_FALSE(missing.find("verified")->boolean());
  EXPECT_EQ(missing.getString("definition_id"), kUUID);
  EXPECT_EQ(missing.getString("resolved_by"), "unverified_definition_id");
  EXPECT_EQ(missing.getString("error"), "workflow definition verification returned HTTP 404");

  fake.on("GET", std::string("/api/workflows/") + kUUID, json(200, "{}"));
  Value ok = readiness(std::string(R"({"workflow_ref":")") + kUUID + "\"}");
  EXPECT_EQ(ok.getString("status"), "ready");
  EXPECT_TRUE(ok.find("workflow")->find("verified")->boolean());
  EXPECT_EQ(ok.find("workflow")->getString("resolved_by"), "definition_id");

  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[{"id":"a","name":"W"},{"id":"b","name":"W"}]})"));
  Value twice = *readiness(R"({"workflow_ref":"W"})").find("workflow");
  EXPECT_FALSE(twice.find("resolved")->boolean());
  EXPECT_EQ(twice.getString("error"), "workflow reference is ambiguous; use an exact workflow definition ID");

  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[{"id":"a","slug":"w-1"}]})"));
  Value bySlug = readiness(R"({"workflow_ref":"w-1"})");
  EXPECT_EQ(bySlug.getString("status"), "ready");
  EXPECT_EQ(bySlug.find("workflow")->getString("resolved_by"), "slug");

  fake.on("POST", "/api/dashboard/workflows", json(401, R"({"error":"bad token tok-0123456789abcdefghij-secret"})"));
  Value refused = readiness(R"({"workflow_ref":"W"})");
  EXPECT_EQ(refused.find("workflow")->getString("error"), "workflow reference resolution failed");
  EXPECT_EQ(refused.getString("status"), "degraded");
  EXPECT_EQ(encode(refused).find("secret"), std::string::npos);
}

// A platform that never answers: each probe ends at its own limit and the
// whole check within the outer deadline.
TEST_F(SpogTest, StalledPlatformEndsWithinTheDeadlines) {
  stall("GET", "/api/workflows/deploy/suggest-version");
  stall("POST", "/api/dashboard/workflows");
  auto start = steady_clock::now();
  Value r = readiness(R"({"workflow_ref":"W"})");
  auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(1900));
  EXPECT_LT(took, milliseconds(3000));  // 2.5 s and a margin for a loaded machine
  EXPECT_EQ(r.find("backend")->getString("error"), "backend probe timed out");
  EXPECT_FALSE(r.find("backend")->find("reachable")->boolean());
  EXPECT_FALSE(r.find("backend")->has("status_code"));
  EXPECT_EQ(r.find("workflow")->getString("error"), "workflow reference resolution timed out");

  // The outer limit binds when it is the shorter one.
  start = steady_clock::now();
  r = readiness(R"({"workflow_ref":"W"})", SpogTimeouts{seconds(2), seconds(2), milliseconds(300)});
  took = steady_clock::now() - start;
  EXPECT_LT(took, milliseconds(1200));
  EXPECT_EQ(r.find("backend")->getString("error"), "backend probe timed out");

  start = steady_clock::now();
  r = readiness("{}", SpogTimeouts{milliseconds(200), seconds(2), seconds(2)});
  EXPECT_LT(steady_clock::now() - start, milliseconds(1200));
  EXPECT_EQ(r.find("backend")->getString("error"), "backend probe timed out");
}

TEST_F(SpogTest, UnreachableBackendFails) {
  writeProfile(R"({"base_url":"http://127.0.0.1:1","token":"t"})");
  Value r = readiness("{}");
  EXPECT_EQ(r.find("backend")->getString("error"), "backend probe failed");
  EXPECT_TRUE(r.find("backend")->find("checked")->boolean());
}

TEST(SpogTexts, Sanitised) {
  EXPECT_EQ(sanitizedRequestError("target check", 503, errorf("x")), "target check returned HTTP 503");
  EXPECT_EQ(sanitizedRequestError("target check", 0, errorf("dial tcp secret")), "target check failed");
  auto ref = std::make_shared<platform::WorkflowRefError>();
  ref->Kind = "not_found";
  EXPECT_EQ(sanitizedSPOGWorkflowResolutionError(Error(ref)), "workflow reference was not found");
  auto odd = std::make_shared<platform::WorkflowRefError>();
  odd->Kind = "other";
  EXPECT_EQ(sanitizedSPOGWorkflowResolutionError(wrap("x: ", Error(odd))), "workflow reference could not be resolved");
}

TEST(SpogRecipe, EmbeddedFirstThenADocsRoot) {
  test::TempDir root;
  root.write("_ks-cli/spog-recipe.md", "on disk");
  auto embedded = loadSPOGRecipeFrom([](const std::string& p) { return Result<std::string>("embedded " + p); },
                                     [] { return Result<std::string>(errorf("not called")); });
  EXPECT_EQ(*embedded, "embedded _ks-cli/spog-recipe.md");
  auto fromRoot = loadSPOGRecipeFrom([](const std::string&) { return Result<std::string>(errorf("none")); },
                                     [&] { return Result<std::string>(root.path()); });
  EXPECT_EQ(*fromRoot, "on disk");
  test::TempDir empty;
  auto gone = loadSPOGRecipeFrom(nullptr, [&] { return Result<std::string>(empty.path()); });
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message().rfind("read single pane of glass recipe: ", 0), 0u);
  auto noRoot = loadSPOGRecipeFrom(nullptr, [] { return Result<std::string>(errorf("no docs root found")); });
  EXPECT_EQ(noRoot.error().message(), "no docs root found");
}

// Agents navigate the recipe by its headings and build against its fixed
// names, so both are part of what the tool serves.
TEST(SpogRecipe, TheServedDocumentKeepsItsSectionsAndContracts) {
  auto recipe = loadSPOGRecipe();
  ASSERT_TRUE(recipe.ok()) << recipe.error().message();
  std::vector<std::string> headings;
  bool fenced = false;
  for (const std::string& line : split(*recipe, "\n")) {
    if (startsWith(line, "```"))
      fenced = !fenced;
    else if (!fenced && startsWith(line, "#"))
      headings.push_back(line);
  }
  EXPECT_FALSE(fenced) << "an unclosed code block";
  const std::vector<std::string> want = {
      "# Single pane of glass: the expert feedback recipe",
      "## How to read this document",
      "## Part I: The behavioural flywheel",
      "### The five turns",
      "### The flow",
      "### The two weakest turns",
      "## Part II: Defaults",
      "## Part III: What done looks like",
      "### 1. The transport",
      "### 2. The spec file",
      "### 3. The capture payloads",
      "### 4. The glass layer",
      "### 5. The proof",
      "## Part IV: The reference visual specification",
      "### Layer identity tokens",
      "### Composition laws",
      "### Components and their states",
      "### Visual laws",
      "### Expert mode",
      "## Where the decisions are argued",
  };
  EXPECT_EQ(headings, want);

  // Each name is looked for after the previous one: the defaults and the
  // contracts come in the order the sections give them.
  size_t at = 0;
  for (const char* name : {"kestrova.single_pane_of_glass",
                           "canonical",
                           "unversioned",
                           "| 5. The deployment visibly gets smarter",
                           "Capture friction",
                           "Invisible effect",
                           "**D1.",
                           "**D2.",
                           "**D3.",
                           "**D4.",
                           "**D5.",
                           "**D6.",
                           "`POST /api/glass/relay`",
                           "`POST /api/feedback`",
                           "`GET /api/views/shares/resolve`",
                           "`X-Share-Token`",
                           "`glass/spec.md`",
                           "`spec_rev`",
                           "`app`",
                           "`channel`",
                           "## anchor: claim.decision",
                           "| OUTCOME |",
                           "| CASE |",
                           "| POLICY |",
                           "\"entity_type\": \"WORKFLOW_STEP\"",
                           "\"rating_type\"",
                           "\"note\"",
                           "\"feedback_metadata\"",
                           "\"glass_anchor\"",
                           "\"glass_spec_rev\"",
                           "(10 in the reference)",
                           "| Affordance | Anchor id | Capture id | Result |",
                           "ks run test",
                           "--glass-accent",
                           "1.5px",
                           "999px",
                           "| Mode frame",
                           "| Expert badge",
                           "| Anchor marker",
                           "| Thumbs chip",
                           "| Annotate control",
                           "| Add-to-evaluation control",
                           "| Context strip",
                           "| What-if entry",
                           "OFF --toggle on-->",
                           "The design document"}) {
    size_t found = recipe->find(name, at);
    ASSERT_NE(found, std::string::npos) << name << " (looked for after byte " << at << ")";
    at = found;
  }
}

}  // namespace
}  // namespace ks::mcp
