#include "mcp/tools/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// The tools of a tools/list result ({"tools":[...]}, however it is spaced),
// each by its name as the bytes it was written with, in the listing's order.
std::vector<std::pair<std::string, std::string>> listedTools(std::string_view result) {
  std::vector<std::pair<std::string, std::string>> tools;
  size_t at = result.find('[');
  if (at == std::string_view::npos) return tools;
  auto skip = [&] {
    while (at < result.size() && (result[at] == ' ' || result[at] == '\n' || result[at] == ',')) ++at;
  };
  for (++at, skip(); at < result.size() && result[at] != ']'; skip()) {
    auto item = json::parsePrefix(result.substr(at));
    if (!item) {
      ADD_FAILURE() << "not a tool at byte " << at << ": " << item.error().message();
      break;
    }
    tools.emplace_back(item->value.getString("name"), std::string(result.substr(at, item->end)));
    at += item->end;
  }
  return tools;
}

// The whole tools/list answer, byte for byte, against the committed
// snapshot, one tool a line: a change to any name, description or schema
// shows up here, named by its tool.
TEST_F(Tools, ListingMatchesTheSnapshot) {
  const char* src = std::getenv("KS_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::string path = std::string(src) + "/tests/mcp/tools/tools_list.json";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream snapshot;
  snapshot << in.rdbuf();
  auto r = serve("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string prefix = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":";
  ASSERT_TRUE(r.out.starts_with(prefix) && r.out.ends_with("}\n")) << r.out;
  const std::string result = r.out.substr(prefix.size(), r.out.size() - prefix.size() - 2);
  ASSERT_TRUE(result.starts_with("{\"tools\":[") && result.ends_with("]}")) << result;
  const std::string fix =
      "a tool added or changed on purpose: run scripts/write_tools_list.sh build and review the "
      "diff of " +
      path;

  const auto listed = listedTools(result);
  const auto kept = listedTools(snapshot.str());
  const std::map<std::string, std::string> listedByName(listed.begin(), listed.end());
  const std::map<std::string, std::string> keptByName(kept.begin(), kept.end());
  for (const auto& [name, text] : listed) {
    auto it = keptByName.find(name);
    if (it == keptByName.end()) {
      ADD_FAILURE() << "tool " << name << " is not in the snapshot; " << fix;
      continue;
    }
    const auto at = std::mismatch(text.begin(), text.end(), it->second.begin(), it->second.end()).first;
    const size_t from = static_cast<size_t>(at - text.begin()) < 40 ? 0 : static_cast<size_t>(at - text.begin()) - 40;
    EXPECT_EQ(text, it->second) << "tool " << name << " differs from the snapshot at byte " << at - text.begin()
                                << ": ..." << text.substr(from, 120) << "... where the snapshot has ..."
                                << it->second.substr(from, 120) << "...; " << fix;
  }
  for (const auto& [name, text] : kept)
    if (!listedByName.count(name))
      ADD_FAILURE() << "the snapshot holds tool " << name << ", which ks does not list; " << fix;
  std::vector<std::string> listedNames, keptNames;
  for (const auto& [name, text] : listed) listedNames.push_back(name);
  for (const auto& [name, text] : kept) keptNames.push_back(name);
  EXPECT_EQ(listedNames, keptNames) << "the order of the tools; " << fix;

  // The snapshot's own form, once each tool is as it should be: the result
  // with each tool on a line of its own, as the script writes it.
  if (HasFailure()) return;
  std::string form = "{\"tools\":[\n";
  for (size_t i = 0; i < listed.size(); ++i) form += listed[i].second + (i + 1 < listed.size() ? ",\n" : "\n");
  form += "]}\n";
  EXPECT_EQ(snapshot.str(), form) << fix;
  // And nothing between the tools but what was split off.
  std::string joined = "{\"tools\":[";
  for (size_t i = 0; i < listed.size(); ++i) joined += (i ? "," : "") + listed[i].second;
  EXPECT_EQ(joined + "]}", result);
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

// Each tool of the table that `names` (as `where` lists them) lacks, and each
// name there the table lacks, by name.
void expectTheTableTools(const std::string& where, const std::vector<std::string>& names,
                         const std::vector<std::string>& table) {
  const std::set<std::string> named(names.begin(), names.end()), known(table.begin(), table.end());
  for (const std::string& tool : table)
    if (!named.count(tool)) ADD_FAILURE() << where << " lacks the tool " << tool;
  for (const std::string& name : named)
    if (!known.count(name)) ADD_FAILURE() << where << " names " << name << ", which the tool table lacks";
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
  expectTheTableTools("manifest.json mcp_tools", listed, table);
  EXPECT_EQ(listed, table) << "manifest.json mcp_tools, in the table's order";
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
  std::vector<std::string> inSection;
  for (const auto& [name, times] : section) inSection.push_back(name);
  expectTheTableTools("llms.txt, MCP tools:", inSection, table);
  EXPECT_EQ(section, once) << "llms.txt, MCP tools: each tool once";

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
