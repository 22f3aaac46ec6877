#include "mcp/tools/openapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "mcp/server_fixture.h"
#include "other_user.h"

namespace ks::mcp {
namespace {

using json::Value;

// A small document: two operations share an operationId, schemas chain,
// refer to themselves, point elsewhere and miss.
const char* kDoc = R"({
  "openapi": "3.1.0",
  "paths": {
    "/b/items": {"get": {"operationId": "dup", "summary": "later path"}},
    "/a/items": {
      "post": {"operationId": "dup", "requestBody": {"$ref": "#/components/schemas/Item"}},
      "get": {"operationId": "listItems",
              "responses": {"200": {"$ref": "#/components/schemas/List"}}}
    },
    "/a/items/{item_id}": {"delete": {"operationId": "deleteItem"}},
    "/a/many": {"get": {"operationId": "many", "x": {"$ref": "#/components/schemas/M0"}}}
  },
  "components": {"schemas": {
    "List": {"items": {"$ref": "#/components/schemas/Item"}},
    "Item": {"properties": {"self": {"$ref": "#/components/schemas/Item"},
                            "other": {"$ref": "other.json#/components/schemas/X"},
                            "param": {"$ref": "#/components/parameters/P"},
                            "deep": {"$ref": "#/components/schemas/Item/properties"},
                            "gone": {"$ref": "#/components/schemas/Missing"}}}
  }}
})";

class OpenAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    // 70 schemas chained M0 -> M1 -> ... to go past the closure limit.
    auto doc = json::parse(kDoc);
    ASSERT_TRUE(doc.ok());
    Value* schemas = doc->find("components")->find("schemas");
    for (int i = 0; i < 70; ++i)
      schemas->set("M" + std::to_string(i),
                   Value::object().set("$ref", "#/components/schemas/M" + std::to_string(i + 1)));
    path = dir.write("svc/workflow.json", json::encode(*doc).value());
  }
  Env env(std::map<std::string, std::string> vars = {}) {
    if (!vars.count("KS_WORKFLOW_SERVICE_OPENAPI")) vars["KS_WORKFLOW_SERVICE_OPENAPI"] = path;
    return Env::fromMap(vars, dir.path());
  }
  Value lookup(const std::string& args, std::map<std::string, std::string> vars = {}) {
    auto r = openAPILookup(env(vars), json::parse(args).value(), warnings);
    if (!r) return Value::object().set("tool_error", r.error().message());
    return *r;
  }
  test::TempDir dir;
  std::string path;
  std::ostringstream warnings;
};

TEST_F(OpenAPI, FindsByIDOrMethodAndPath) {
  Value byID = lookup(R"({"operation_id":" dup ","method":"DELETE","path":"/nowhere"})");
  EXPECT_EQ(byID.getString("path"), "/a/items");
  EXPECT_EQ(byID.getString("method"), "POST");
  EXPECT_EQ(byID.getString("source_path"), path);
  Value byPath = lookup(R"({"method":" Get ","path":" /a/items "})");
  EXPECT_EQ(byPath.getString("method"), "GET");
  EXPECT_EQ(byPath.find("operation")->getString("operationId"), "listItems");
  // List -> Item; Item's self link is taken once; other files, other
  // components and deeper pointers are dropped silently.
  const Value* schemas = byPath.find("referenced_schemas");
  ASSERT_TRUE(schemas);
  EXPECT_EQ(schemas->size(), 2u);
  EXPECT_TRUE(schemas->has("List") && schemas->has("Item"));
  ASSERT_TRUE(byPath.find("unresolved_schema_refs"));
  EXPECT_EQ(json::encodeCompact(*byPath.find("unresolved_schema_refs")).value(), R"(["#/components/schemas/Missing"])");
  EXPECT_FALSE(byPath.has("schema_reference_limit_reached"));

  Value plain = lookup(R"({"method":"delete","path":"/a/items/{item_id}"})");
  EXPECT_FALSE(plain.has("referenced_schemas") || plain.has("unresolved_schema_refs") ||
               plain.has("schema_reference_limit_reached"));
  Value many = lookup(R"({"operation_id":"many"})");
  EXPECT_EQ(many.find("referenced_schemas")->size(), 64u);
  EXPECT_TRUE(many.find("schema_reference_limit_reached")->boolean());
}

TEST_F(OpenAPI, NotFoundIsAnAnswerWithCandidates) {
  Value a = lookup(R"({"method":"get","path":"/a/items/123"})");
  EXPECT_EQ(a.getString("status"), "not_found");
  EXPECT_EQ(a.getString("error"), "OpenAPI path not found: /a/items/123");
  EXPECT_EQ(a.getString("method"), "GET");
  const auto& c = a.find("did_you_mean")->items();
  ASSERT_FALSE(c.empty());
  // GET and the shared words "items" score highest.
  EXPECT_EQ(c[0].getString("operation_id"), "dup");
  EXPECT_EQ(c[0].getString("method"), "GET");
  EXPECT_LE(c.size(), 10u);
  Value none = lookup(R"({"operation_id":"zz"})");
  EXPECT_EQ(none.getString("error"), "OpenAPI operationId not found: zz");
  EXPECT_TRUE(none.find("did_you_mean")->isArray());
  EXPECT_TRUE(none.find("did_you_mean")->items().empty());
  EXPECT_EQ(lookup(R"({"method":"put","path":"/a/items"})").getString("error"),
            "OpenAPI operation not found: PUT /a/items");
}

TEST_F(OpenAPI, ToolErrors) {
  struct Case {
    std::string args, error;
  } cases[] = {
      {R"({"path":"/a"})", "method is required"},
      {R"({"method":"get","path":" "})", "path must be a non-empty string"},
      {R"({"service":" trace"})", "unknown OpenAPI service \" trace\"; want one of workflow, trace, feedback"},
      {R"({"service":"Trace"})", "unknown OpenAPI service \"Trace\"; want one of workflow, trace, feedback"},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup(c.args).getString("tool_error"), c.error) << c.args;
  dir.write("bad.json", "{\"paths\": []}");
  EXPECT_EQ(lookup(R"({"operation_id":"x"})", {{"KS_WORKFLOW_SERVICE_OPENAPI", dir.file("bad.json")}})
                .getString("tool_error"),
            "OpenAPI spec " + dir.file("bad.json") + " is missing paths");
  // A document that is found but cannot be read whole: a device is no
  // document, and a sparse file past the 256 MiB bound is not read at all.
  EXPECT_EQ(lookup(R"({"operation_id":"x"})", {{"KS_WORKFLOW_SERVICE_OPENAPI", "/dev/null"}}).getString("tool_error"),
            "read OpenAPI spec: read /dev/null: not a regular file");
  const std::string huge = dir.write("huge.json", "");
  ASSERT_EQ(::truncate(huge.c_str(), (off_t(256) << 20) + 1), 0);
  EXPECT_EQ(lookup(R"({"operation_id":"x"})", {{"KS_WORKFLOW_SERVICE_OPENAPI", huge}}).getString("tool_error"),
            "read OpenAPI spec: read " + huge + ": file too large");
}

TEST_F(OpenAPI, SearchOrderAndBuiltInFallback) {
  // An override naming a missing file or a folder moves the search on; with
  // nothing on disk the built-in document answers.
  for (const std::string& o : {dir.file("missing.json"), dir.path()}) {
    Value a = lookup(R"({"operation_id":"nothing-matches-this"})", {{"KS_WORKFLOW_SERVICE_OPENAPI", o}});
    EXPECT_EQ(a.getString("status"), "not_found") << o;
    auto doc = readOpenAPI(env({{"KS_WORKFLOW_SERVICE_OPENAPI", o}}), "workflow", warnings);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->getString("_source_path"), "embedded:workflow_service_openapi.json");
  }
  // The trace service never reads the workflow override.
  auto trace = readOpenAPI(env(), "trace", warnings);
  ASSERT_TRUE(trace.ok());
  EXPECT_EQ(trace->getString("_source_path"), "embedded:trace_service_openapi.json");

  // The module folder (second variable when the first is blank), then the
  // checkout layout found from the working folder upwards.
  dir.write("mod/docs/feedback_service_openapi.json", R"({"paths":{}})");
  auto mod = openAPIPath(env({{"KS_CLI_MODULE", " "}, {"KS_DESIGN_TIME_AGENT_MODULE", dir.file("mod")}}), "feedback",
                         warnings);
  EXPECT_EQ(mod.value(), dir.file("mod/docs/feedback_service_openapi.json"));
  dir.write("services/trace_service/docs/openapi.public.json", R"({"paths":{}})");
  dir.write("deep/er/x", "");
  Env nested = Env::fromMap({}, dir.file("deep/er"));
  EXPECT_EQ(openAPIPath(nested, "trace", warnings).value(),
            dir.file("services/trace_service/docs/openapi.public.json"));
}

// A document met walking up is the repository's, or another user's in a
// shared parent: a link out of the folder of the walk, a file of another
// user and one others may write are passed over, each with a line.
TEST_F(OpenAPI, WalkFoundDocumentsMustBeTheUsersOwnAndStayInside) {
  test::TempDir far;
  const std::string outside = far.write("secret.json", R"({"paths":{},"secret":true})");
  const std::string doc = dir.file("services/trace_service/docs/openapi.public.json");
  dir.write("deep/er/x", "");
  Env nested = Env::fromMap({}, dir.file("deep/er"));
  ::mkdir(dir.file("services").c_str(), 0700);
  ::mkdir(dir.file("services/trace_service").c_str(), 0700);
  ::mkdir(dir.file("services/trace_service/docs").c_str(), 0700);
  ASSERT_EQ(::symlink(outside.c_str(), doc.c_str()), 0);
  EXPECT_EQ(openAPIPath(nested, "trace", warnings).error().message().rfind("Kestrova OpenAPI spec not found", 0), 0u);
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
            "ks-cli: warning: ignoring " + doc + ": a symbolic link leads out of " + dir.path() + "\n");

  ::unlink(doc.c_str());
  dir.write("services/trace_service/docs/openapi.public.json", R"({"paths":{}})");
  ::chmod(doc.c_str(), 0666);
  warnings.str("");
  EXPECT_FALSE(openAPIPath(nested, "trace", warnings).ok());
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
            "ks-cli: warning: ignoring " + doc + ": writable by group or others\n");
  ::chmod(doc.c_str(), 0644);
  if (::geteuid() == 0) {  // only root can hand a file to another user
    ASSERT_EQ(::chown(doc.c_str(), 65534, 65534), 0);
    warnings.str("");
    EXPECT_FALSE(openAPIPath(nested, "trace", warnings).ok());
    EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
              "ks-cli: warning: ignoring " + doc + ": owned by user " + test::userShownAs(test::kOtherUser) + "\n");
    ASSERT_EQ(::chown(doc.c_str(), 0, 0), 0);
  }
  EXPECT_EQ(openAPIPath(nested, "trace", warnings).value(), doc);
}

TEST_F(OpenAPI, TokenSet) {
  EXPECT_EQ(tokenSet("get /api/workflows/{id} listwf ab"),
            (std::vector<std::string>{"api", "get", "listwf", "workflows"}));
}

}  // namespace
}  // namespace ks::mcp
