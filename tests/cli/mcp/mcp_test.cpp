// The mcp command group: its words, and the server reached through the
// program's entry.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/harness.h"
#include "cli/store_fixture.h"

namespace ks::test {
namespace {

// Runs the `mcp` words through a CliHarness and checks the exit code, stdout and stderr that come
// back. Unknown or unimplemented verbs exit 1, while an extra argument or an undefined flag exits
// 2; refusals in the table must leave stdout empty. Further tests tie the help to the usage table,
// run the six management verbs in turn on one harness, and feed a JSON-RPC ping through standard
// input.
TEST(MCPCommand, Words) {
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err;
  } cases[] = {
      {{"mcp", "serve", "x"}, 2, "unexpected argument \"x\"; usage: ks mcp serve"},
      {{"mcp", "start", "--agent", "x"},
       1,
       "NotImplemented: ks mcp start: stdio MCP is launched by the agent client; daemon lifecycle is not implemented"},
      {{"mcp", "stop"},
       1,
       "NotImplemented: ks mcp stop: stdio MCP is launched by the agent client; daemon lifecycle is not implemented"},
      {{"mcp", "status", "extra"},
       2,
       "unexpected argument \"extra\"; usage: ks mcp status [--agent codex,claude,opencode|all] [--install-dir <dir>] "
       "[--server <ks-binary>] [--force]"},
      {{"mcp", "launch"}, 1, "unknown mcp command: launch"},
      {{"mcp", "help"}, 1, "unknown mcp command: help"},
  };
  CliHarness h;
  for (const auto& c : cases) {
    RunResult r = h.run(c.words);
    EXPECT_EQ(r.code, c.code) << label(c.words);
    EXPECT_EQ(r.out, "") << label(c.words);
    EXPECT_EQ(errorText(r.err), c.err) << label(c.words) << r.err;
  }
  RunResult bad = h.run({"mcp", "register", "--frob"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("flag provided but not defined: -frob"), std::string::npos);
}

// The help's second line lists the table's verbs after `serve`, which its
// first line names as the optional one.
TEST(MCPCommand, Help) {
  const std::string line = usageLineOf("mcp");
  const std::string lead = "usage: ks mcp serve|";
  // rfind(lead, 0) is a prefix test. It has to be fatal, because substr(lead.size()) below throws
  // if the line is shorter than the lead.
  ASSERT_EQ(line.rfind(lead, 0), 0u) << line;
  CliHarness h;
  RunResult r = h.run({"mcp", "--help"});
  EXPECT_EQ(r.code, 0);
  // The verbs after `serve|` are cut from the usage line, so a line `usage: ks mcp serve|a|b`
  // would demand `ks mcp a|b` as the second help line.
  EXPECT_EQ(r.out.rfind("usage: ks mcp [serve]\n       ks mcp " + line.substr(lead.size()) +
                            " [--agent codex,claude,opencode|all]\n\nWith no subcommand, ks mcp starts the stdio MCP "
                            "server",
                        0),
            0u)
      << r.out;
  RunResult serve = h.run({"mcp", "serve", "--help"});
  EXPECT_EQ(serve.out, "usage: ks mcp serve\n");
}

// Each management verb's line in the command table carries its own action;
// status and doctor differ only in what an incomplete profile makes of the
// status (no profile here).
TEST(MCPCommand, EachManagementVerbRunsItsOwnAction) {
  CliHarness h;
  const std::string server = h.workDir().write("bin/ks", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(server, std::filesystem::perms::owner_all);
  const struct {
    std::string verb, status;
  } cases[] = {
      {"install", "installed"}, {"update", "installed"},          {"register", "registered"},
      {"status", "ok"},         {"doctor", "profile_incomplete"}, {"uninstall", "uninstalled"},
  };
  // The cases share one harness and run in table order: status and doctor come after install,
  // update and register, and uninstall comes last. Keep that order when adding a verb.
  for (const auto& c : cases) {
    std::vector<std::string> words{"mcp", c.verb, "--agent", "codex"};
    // Only install and update are given the stub script as their server binary.
    if (c.verb == "install" || c.verb == "update") words.insert(words.end(), {"--server", server});
    RunResult r = h.run(words);
    EXPECT_EQ(r.code, 0) << c.verb << ": " << r.err;
    std::vector<json::Value> docs = documents(r.out);
    // Fatal, since docs[0] is read next and would be out of range if nothing was printed.
    ASSERT_EQ(docs.size(), 1u) << c.verb << ": " << r.out;
    EXPECT_EQ(docs[0].getString("status"), c.status) << c.verb;
  }
}

TEST(MCPCommand, ServesStandardInput) {
  CliHarness h;
  // Bare `mcp` and `mcp serve` must behave alike: one reply line carrying the request's id 7, then
  // exit 0 once the input ends.
  for (std::vector<std::string> words : {std::vector<std::string>{"mcp"}, {"mcp", "serve"}}) {
    RunResult r = h.run(words, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace ks::test
