#include "mcp/tools/tools.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "clidocs/clidocs.h"
#include "mcp/server_fixture.h"
#include "mcp/tools/tool_def.h"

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

// The whole tools/list answer, byte for byte, against the committed
// snapshot: a change to any name, description or schema shows up here.
TEST_F(Tools, ListingMatchesTheSnapshot) {
  const char* src = std::getenv("KS_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::string path = std::string(src) + "/tests/mcp/tools/tools_list.json";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream snapshot;
  snapshot << in.rdbuf();
  std::string result = snapshot.str();
  ASSERT_FALSE(result.empty());
  ASSERT_EQ(result.back(), '\n');
  result.pop_back();
  auto r = serve("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + result + "}\n")
      << "a tool added or changed on purpose: run scripts/write_tools_list.sh build and review the diff of " << path;
}

TEST_F(Tools, EveryListedToolIsDispatchedAndTakesAnOrganization) {
  Value list = *call("tools/list").find("result")->find("tools");
  ASSERT_EQ(list.items().size(), toolTable().size());
  for (const auto& t : list.items()) {
    const std::string name = t.getString("name");
    const Value* schema = t.find("inputSchema");
    ASSERT_TRUE(schema) << name;
    EXPECT_EQ(schema->getString("type"), "object") << name;
    EXPECT_FALSE(schema->has("required")) << name;
    EXPECT_EQ(schema->find("properties")->find("organization")->getString("type"), "string") << name;
    // Arguments every tool refuses or answers without the platform: what
    // matters is that the listed name reaches a handler.
    Value e = tool(name, R"({"workflow_ref":5,"name":5,"step_number":8})");
    EXPECT_EQ(e.getString("message").find("unknown tool"), std::string::npos) << name;
  }
}

// The docs tree that `ks mcp install` copies out for agents lists the tools
// by hand: the manifest's mcp_tools in the table's order, the guide's "MCP
// tools:" section each tool once, and every tool name either file or the
// page mentions is one the table has.
TEST(ToolDocs, TheDocsTreeNamesExactlyTheTableTools) {
  std::vector<std::string> table;
  for (const ToolDef* t : toolTable()) table.push_back(t->name);
  const std::set<std::string> known(table.begin(), table.end());
  auto read = [](const char* path) {
    auto r = clidocs::ReadFile(path);
    EXPECT_TRUE(r.ok()) << path;
    return r.ok() ? *r : std::string();
  };

  Value manifest = json::parse(read("_ks-cli/manifest.json")).value();
  std::vector<std::string> listed;
  for (const auto& v : manifest.find("mcp_tools")->items()) listed.push_back(std::string(v.str()));
  EXPECT_EQ(listed, table) << "manifest.json mcp_tools";
  for (const auto& m : manifest.find("entrypoints")->members()) {
    if (!m.key.view().ends_with("_tool")) continue;
    EXPECT_TRUE(known.count(std::string(m.value.str()))) << m.key.view();
  }
  EXPECT_TRUE(known.count(manifest.find("rulebook")->getString("read_tool")));

  const std::string guide = read("_ks-cli/llms.txt");
  const size_t start = guide.find("\nMCP tools:\n");
  ASSERT_NE(start, std::string::npos);
  std::map<std::string, int> section;
  for (size_t at = guide.find('\n', start + 1) + 1; at < guide.size() && guide.compare(at, 2, "- ") == 0;) {
    const size_t end = guide.find('\n', at);
    const std::string line = guide.substr(at, end - at);
    const std::string names = line.substr(0, line.find(": "));
    for (size_t q = names.find('`'); q != std::string::npos; q = names.find('`', names.find('`', q + 1) + 1))
      ++section[names.substr(q + 1, names.find('`', q + 1) - q - 1)];
    at = end + 1;
  }
  std::map<std::string, int> once;
  for (const auto& n : table) once[n] = 1;
  EXPECT_EQ(section, once) << "llms.txt, MCP tools:";

  for (const char* path : {"_ks-cli/llms.txt", "_ks-cli/index.html", "_ks-cli/manifest.json"}) {
    const std::string text = read(path);
    for (size_t at = text.find("kestrova."); at != std::string::npos; at = text.find("kestrova.", at + 1)) {
      size_t end = at + 9;
      while (end < text.size() &&
             (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '_' || text[end] == '.'))
        ++end;
      if (end < text.size() && text[end] == '-') continue;  // a prompt's name
      std::string name = text.substr(at, end - at);
      while (name.back() == '.') name.pop_back();
      EXPECT_TRUE(known.count(name)) << path << " names " << name;
    }
  }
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
      {"kestrova.workflow.next_operations", R"({"step_number":1e300})", "step must be between 1 and 7"},
      {"kestrova.workflow.next_operations", R"({"step_number":-1e300})", "step must be between 1 and 7"},
      {"kestrova.workflow.next_operations", R"({"step_number":9223372036854775808})", "step must be between 1 and 7"},
      {"kestrova.workflow.step", R"({"step":1e300})", "step must be between 1 and 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.name, c.args), c.message) << c.name << " " << c.args;
}

// A cloned repository that links its documents to a file of the user's
// gets them answered as missing, not read into the agent's context.
TEST_F(Tools, DocsTopicsReadNoRepositoryDocumentThroughALinkOutOfIt) {
  const std::string repo = home.file("repo");
  home.write("secret.txt", "SECRET");
  std::filesystem::create_directories(repo + "/design-docs/ks-cli/rfcs");
  std::filesystem::create_symlink("../../../secret.txt", repo + "/design-docs/ks-cli/VALUE_CHECKPOINT_CRITERIA.md");
  std::filesystem::create_symlink(home.file("secret.txt"), repo + "/design-docs/ks-cli/rfcs/README.md");
  setEnv({}, repo);
  struct Case {
    const char* topic;
    const char* rel;
  } cases[] = {
      {"testing.zero_shot", "design-docs/ks-cli/VALUE_CHECKPOINT_CRITERIA.md"},
      {"rfc.index", "design-docs/ks-cli/rfcs/README.md"},
  };
  for (const auto& c : cases) {
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    auto r = serve(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrova.docs.read_topic",)"
                   R"("arguments":{"topic_id":")" +
                   std::string(c.topic) + R"(","detail":"full"}}})" + "\n");
    std::cerr.rdbuf(old);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
    Value answer = r.only();
    ASSERT_TRUE(answer.find("error")) << r.out;
    EXPECT_EQ(
        answer.find("error")->getString("message"),
        "repo doc " + std::string(c.rel) + " not found; run from the repo checkout or install the bundled MCP docs")
        << c.topic;
    EXPECT_EQ(captured.str(),
              "ks-cli: warning: ignoring " + repo + "/" + c.rel + ": a symbolic link leads out of " + repo + "\n")
        << c.topic;
  }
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
  EXPECT_EQ(single.getString("how_to_target"),
            "This token covers a single organization; `organization` may be omitted.");
  p.OrgIDs = {"o2"};
  Value many = organizationGuidance(p);
  EXPECT_EQ(many.find("reaches")->items().size(), 2u);
  EXPECT_EQ(many.getString("how_to_target").rfind("Pass `organization` on any tool call to act in one of these.", 0),
            0u);
  p.OrgScope = " active_memberships ";
  Value active = organizationGuidance(p);
  EXPECT_EQ(active.getString("scope"), "active_memberships");
  EXPECT_TRUE(active.find("reaches")->isString());
  EXPECT_EQ(active.getString("default"), "o1");
}

}  // namespace
}  // namespace ks::mcp
