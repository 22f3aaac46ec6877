// Every error that quotes what it read from a file quotes at most 80
// characters of it: a file reached through a link to /proc/self/environ is
// one line holding the whole environment, and the error goes to a CI log.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "mcp/docs/rulebook.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "platform/schema_contracts.h"

namespace ks::test {
namespace {

// An environment as one line: the token in reach of the cut, the rest
// (behind a NUL, as the kernel separates the variables) far beyond it.
const std::string kSecret =
    "KS_TOKEN=ksk_" + std::string(200, 's') + std::string(1, '\0') + "ACTIONS_ID_TOKEN_REQUEST_TOKEN=eyJhbGciOi";
// kSecret's first characters after `before` characters of the quote took
// its place: 80 in all.
std::string head(size_t before) { return "KS_TOKEN=ksk_" + std::string(80 - before - 13, 's'); }

class QuotedContent : public GroupTest {
 protected:
  QuotedContent() : GroupTest("environment") {}
  std::string commandError(const std::vector<std::string>& words) { return lastError(ks(words).err); }
};

TEST_F(QuotedContent, EachCallerQuotesEightyCharactersOfALongSecretLine) {
  struct Case {
    std::string name;
    std::function<std::string()> error;
    std::string shown;  // the quote as the error holds it
  };
  const std::string server = "/opt/ks/ks";
  const std::vector<Case> cases{
      {"contract: an unknown top-level key",
       [&] {
         workFile("env.yaml", kSecret + "\n");
         return commandError({"plan", "--file", "env.yaml"});
       },
       "unknown top-level key \"" + head(0) + "...\"; the only"},
      {"contract: an entry without a colon",
       [&] {
         workFile("env.yaml", "workflows:\n  wf:\n    environments:\n      " + kSecret + "\n");
         return commandError({"verify", "--file", "env.yaml"});
       },
       "got \"" + head(0) + "...\""},
      {"contract: a release in the inline map",
       [&] {
         workFile("env.yaml", "workflows:\n  wf:\n    environments:\n      prod: { release: a " + kSecret + " }\n");
         return commandError({"plan", "--file", "env.yaml"});
       },
       "release \"a " + head(2) + "...\" contains whitespace"},
      {"plan document: its schemaVersion",
       [&] {
         workFile("plan.json", R"({"schemaVersion":")" + kSecret.substr(0, 213) + R"(\u0000rest","plans":[]})");
         return commandError({"apply", "--plan", "plan.json"});
       },
       "unsupported schemaVersion \"" + head(0) + "...\";"},
      {"plan document: an unreadable expires_at",
       [&] {
         workFile("plan.json", R"({"schemaVersion":"kestrova.cli/v1","plans":[{"plan_id":"p1","expires_at":")" +
                                   kSecret.substr(0, 213) + R"(\u0000x"}]})");
         return ks({"apply", "--plan", "plan.json"}).err;
       },
       "unreadable expires_at \"" + head(0) + "...\"; letting"},
      {"Codex file: toml++'s quote of a header",
       [&] {
         const std::string header = "[mcp_servers.\"" + kSecret.substr(0, 213) + "\\u0000x\"]\n";
         auto r = mcplifecycle::codexServerEntries("config.toml", header + "a = 1\n" + header);
         return r ? std::string() : r.error().message();
       },
       // The quote is the text toml++ recorded of the header, cut.
       "...' at line 3, column 1"},
      {"Codex file: a setting the rewrite would lose",
       [&] {
         const std::string original = "[t]\n\"" + kSecret.substr(0, 213) + "\\u0000x\" = 1\n";
         const mcplifecycle::CodexRest written{mcplifecycle::codexBlock(server, {"mcp"}), {}};
         return mcplifecycle::checkCodexConfig("config.toml", original, written, server, {"mcp"}).message();
       },
       "sets t.\"" + head(1) + "\"..., which would be lost"},
      {"agent file: the command an entry starts",
       [&] {
         return mcplifecycle::startsAnotherServer("Claude mcpServers.kestrova", {"sh", "-c", kSecret}, server, "");
       },
       "starts sh -c '" + head(7) + "..., not"},
      {"docs manifest: an undeclared key",
       [&] {
         mcp::RulebookManifest m;
         return mcp::decodeStrictJSON(R"({")" + kSecret.substr(0, 213) + R"(\u0000x":1})", m).message();
       },
       "unknown field \"" + head(0) + "...\""},
      {"schema contracts: a count's key",
       [&] {
         auto r = platform::DecodeSchemaContractReport(R"({"counts_by_code":{")" + kSecret.substr(0, 213) +
                                                       R"(\u0000x":1.5}})");
         return r ? std::string() : r.error().message();
       },
       "counts_by_code." + head(0) + "... is not a whole number"},
  };
  for (const Case& c : cases) {
    const std::string e = c.error();
    EXPECT_NE(e.find(c.shown), std::string::npos) << c.name << ": " << e;
    EXPECT_EQ(e.find("ACTIONS_ID_TOKEN"), std::string::npos) << c.name << ": " << e;
    EXPECT_EQ(e.find(std::string(100, 's')), std::string::npos) << c.name << ": " << e;
    EXPECT_EQ(e.find('\0'), std::string::npos) << c.name;
  }
}

// What is short is quoted as it always was.
TEST_F(QuotedContent, ShortValuesAreQuotedWhole) {
  workFile("env.yaml", "stray: \"x\\\"\n");
  EXPECT_EQ(commandError({"plan", "--file", "env.yaml"}),
            "env.yaml: line 1: unknown top-level key \"stray: \\\"x\\\\\\\"\"; the only top-level key is "
            "\"workflows:\"");
  EXPECT_EQ(mcplifecycle::startsAnotherServer("OpenCode mcp.kestrova", {"other", "mcp"}, "/opt/ks/ks", ""),
            "OpenCode mcp.kestrova starts other mcp, not /opt/ks/ks mcp; ks mcp status --server other judges that "
            "entry");
}

}  // namespace
}  // namespace ks::test
