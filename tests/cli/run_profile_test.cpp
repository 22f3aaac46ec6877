// One command reads the profile file once: a file replaced while the command
// runs does not reach its later requests, and its warnings print once. The
// MCP server, which outlives any one login, reads it again at every call,
// and says what is wrong with the file as it starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "cli/group_fixture.h"

namespace ks::test {
namespace {

class RunProfile : public GroupTest {
 protected:
  RunProfile() : GroupTest("workflow") {}
  // Every request's bearer token, in order.
  std::vector<std::string> tokens() const {
    std::vector<std::string> t;
    for (const Recorded& r : fake.requests()) t.push_back(r.header("authorization"));
    return t;
  }
};

TEST_F(RunProfile, ACommandKeepsTheProfileItReadFirst) {
  const std::string path = profileFilePath(h.home(), "dev");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // The name search, the details and the staleness lookup each need the
  // profile; a login elsewhere lands between the first two.
  fake.on("POST", "/api/dashboard/workflows", [&](const Recorded&) {
    h.writeProfile("dev", profileJSON(fake.url(), "swapped"));
    return json(200, R"({"data":[{"id":"wf-1","name":"Claims triage","slug":"claims"}]})");
  });
  fake.on("GET", "/api/workflows/wf-1", json(200, R"({"data":{"id":"wf-1"}})"));
  RunResult r = ks({"inspect", "claims"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_GE(fake.count(), 2u);
  for (const std::string& t : tokens()) EXPECT_EQ(t, "Bearer tok");
  const std::string warning = "ks: warning: profile file " + path +
                              " is writable by group or others; restrict it with: chmod 600 " + path + "\n";
  EXPECT_EQ(r.err, warning);

  // The next command reads the file anew.
  fake.clear();
  fake.on("POST", "/api/dashboard/workflows",
          json(200, R"({"data":[{"id":"wf-1","name":"Claims triage","slug":"claims"}]})"));
  r = ks({"inspect", "claims"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const std::string& t : tokens()) EXPECT_EQ(t, "Bearer swapped");
}

TEST_F(RunProfile, TheMCPServerReadsTheProfileAtEveryCall) {
  fake.on("POST", "/api/dashboard/workflows", [&](const Recorded&) {
    h.writeProfile("dev", profileJSON(fake.url(), "after-login"));
    return json(200, R"({"data":[{"id":"wf-1","name":"Claims triage","slug":"claims"}]})");
  });
  std::string in = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                   "\n";
  for (int id : {2, 3})
    in +=
        R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
        R"(,"method":"tools/call","params":{"name":"kestrova.workflow.resolve","arguments":{"workflow_ref":"claims"}}})"
        "\n";
  RunResult r = h.run({"--profile", "dev", "mcp"}, in);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(tokens(), (std::vector<std::string>{"Bearer tok", "Bearer after-login"})) << r.out;
}

// A profile file others may read hands them its token: every command, and
// the MCP server as it starts, says so once on standard error, whichever way
// chose the file, and goes on as it would with the file closed to them.
TEST_F(RunProfile, AProfileOthersMayReadIsWarnedOfOnceAndUsed) {
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[]})"));
  const std::string dev = profileFilePath(h.home(), "dev");
  const std::string prod = h.writeProfile("prod", profileJSON(fake.url(), "tok"));
  struct Way {
    std::string name, file;
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
  };
  const std::vector<Way> ways = {
      {"--profile", dev, {"--profile", "dev"}, {}},
      {"KS_PROFILE", dev, {}, {{"KS_PROFILE", "dev"}}},
      {"KS_CONFIG", dev, {}, {{"KS_CONFIG", dev}}},
      {"prod", prod, {}, {}},
  };
  const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                                 "\n";
  const std::string call =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrova.workflow.resolve",)"
      R"("arguments":{"workflow_ref":"claims"}}})"
      "\n";
  struct Command {
    std::vector<std::string> words;
    std::string input;
  };
  const std::vector<Command> commands = {
      {{"auth", "inspect"}, ""}, {{"workflow", "list"}, ""},          {{"mcp", "doctor"}, ""},
      {{"mcp"}, initialize},     {{"mcp"}, initialize + call + call},
  };
  for (const Way& way : ways) {
    for (const auto& [k, v] : way.env) h.setEnv(k, v);
    const std::string warning = "ks: warning: profile file " + way.file +
                                " is readable by group or others, and so is its token; restrict it with: chmod 600 " +
                                way.file + "\n";
    for (const Command& c : commands) {
      std::vector<std::string> words = way.words;
      words.insert(words.end(), c.words.begin(), c.words.end());
      const std::string what = way.name + " " + label(words) + " " + std::to_string(c.input.size());
      ASSERT_EQ(::chmod(way.file.c_str(), 0600), 0);
      const RunResult closed = h.run(words, c.input);
      ASSERT_EQ(::chmod(way.file.c_str(), 0644), 0);
      const RunResult open = h.run(words, c.input);
      EXPECT_EQ(open.code, closed.code) << what;
      EXPECT_EQ(open.out, closed.out) << what;
      EXPECT_EQ(open.err, warning + closed.err) << what;
      EXPECT_EQ(open.out.find("warning: profile file"), std::string::npos) << what;
    }
    for (const auto& [k, v] : way.env) h.unsetEnv(k);
  }
}

}  // namespace
}  // namespace ks::test
