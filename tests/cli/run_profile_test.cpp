// One command reads the profile file once: a file replaced while the command
// runs does not reach its later requests, and its warnings print once. The
// MCP server, which outlives any one login, reads it again at every call.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace ks::test
