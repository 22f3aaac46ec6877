// The server's start with its rulebook, through `ks mcp`: a faulty installed
// bundle stops it before any answer; the built-in bundle serves the docs tools.
#include <gtest/gtest.h>

#include <filesystem>

#include "clidocs/clidocs.h"
#include "cli/harness.h"

namespace ks::test {
namespace {

const char* kInitialize = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n";

TEST(MCPRulebookStart, FaultyInstalledBundleStopsBeforeAnyAnswer) {
  CliHarness h;
  TempDir docs;
  for (const auto& f : clidocs::Files()) docs.write(std::string(f.path), std::string(f.data));
  docs.write("_ks-cli/rulebook/catalog.json.bak", "{}");
  h.setEnv("KS_CLI_DOCS_ROOT", docs.path());
  RunResult r = h.run({"mcp"}, kInitialize);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "mcp server error: RulebookLoadError: bundle file inventory does not match manifest\n");
}

// A cloned repository whose copy of the rulebook was changed (here a line
// added to a page) does not keep the server down: it starts on the built-in
// rulebook with one warning.
TEST(MCPRulebookStart, AWalkedUpCopyWithOtherContentDoesNotStopIt) {
  CliHarness h;
  for (const auto& f : clidocs::Files()) h.workDir().write("docs/" + std::string(f.path), std::string(f.data));
  const std::string page = "docs/_ks-cli/rulebook/content/builder.step1.md";
  h.workDir().write(page, h.workDir().read(page) + "x\n");
  RunResult r = h.run({"mcp"}, kInitialize);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"id\":1,\"result\""), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("ks-cli: warning: ignoring the rulebook of docs root " + h.workDir().file("docs") +
                            ": found above the working folder and not the built-in rulebook (RulebookLoadError: size "
                            "mismatch for content/builder.step1.md: ",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(MCPRulebookStart, BuiltInBundleServesTheDocsTools) {
  CliHarness h;
  RunResult r =
      h.run({"mcp"}, std::string(kInitialize) +
                         "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":"
                         "\"kestrova.docs.read_topic\",\"arguments\":{\"topic_id\":\"builder.step1\",\"mode\":"
                         "\"rulebook\",\"scope\":{\"rule_id\":\"step1-typed-fields\"},\"detail\":\"full\"}}}\n"
                         "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":"
                         "\"kestrova.docs.read_topic\",\"arguments\":{\"topic_id\":\"testing.zero_shot\",\"mode\":"
                         "\"rulebook\"}}}\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("step1-typed-fields"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"id\":3,\"error\":{\"code\":-32602,\"message\":\"RulebookScopeTooBroad: scope matched "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"refinement_fields\":[\"rule_id\",\"step\",\"tag\",\"status\"]"), std::string::npos);
}

}  // namespace
}  // namespace ks::test
