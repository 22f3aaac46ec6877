// The secret of a base URL's user information is used as given but printed
// nowhere: not by `auth inspect`, not in a failed call's error (a refused
// connection, an unsupported scheme, an address that does not parse), not in
// the MCP server's runtime resource.
#include <gtest/gtest.h>

#include "cli/harness.h"

namespace ks::test {
namespace {

struct RedactionCase {
  std::string base, secret, shown;
  std::string error;  // the whole error of the call, "" where the transport words it
};

const RedactionCase kForms[] = {
    {"http://secrettoken@127.0.0.1:1", "secrettoken", "http://****@127.0.0.1:1", ""},
    {"http://user%3Asecret@127.0.0.1:1", "secret", "http://****@127.0.0.1:1", ""},
    {"http://user:secret@127.0.0.1:1", "secret", "http://user:****@127.0.0.1:1", ""},
    {"user:secret@127.0.0.1:1", "secret", "****@127.0.0.1:1",
     "platform request failed: Post \"****@127.0.0.1:1/api/dashboard/workflows\": unsupported protocol scheme "
     "\"user\""},
    {"secrettoken@127.0.0.1:1", "secrettoken", "****@127.0.0.1:1",
     "build request: parse \"****@127.0.0.1:1/api/dashboard/workflows\": first path segment in URL cannot contain "
     "colon"},
};

TEST(BaseURLRedaction, EveryOutputMasksTheUserinfoSecret) {
  for (const RedactionCase& c : kForms) {
    SCOPED_TRACE(c.base);
    CliHarness h;
    h.setEnv("KS_PROFILE", "dev");
    h.setEnv("KS_BASE_URL", c.base);
    h.setEnv("KS_TOKEN", "tok-0123456789abcdefghij");

    RunResult inspect = h.run({"auth", "inspect"});
    auto docs = documents(inspect.out);
    ASSERT_EQ(docs.size(), 1u) << inspect.out;
    EXPECT_EQ(docs[0].find("profile")->getString("base_url"), c.shown);

    RunResult call = h.run({"workflow", "list"});
    EXPECT_EQ(call.code, 1);
    const std::string error = lastError(call.err);
    if (c.error.empty()) {
      EXPECT_EQ(error.rfind("platform request failed: Post \"" + c.shown + "/api/dashboard/workflows\": ", 0), 0u)
          << error;
    } else {
      EXPECT_EQ(error, c.error);
    }

    RunResult mcp = h.run({"mcp"},
                          "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
                          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"resources/read\",\"params\":"
                          "{\"uri\":\"kestrova://platform/mcp-runtime\"}}\n");
    EXPECT_NE(mcp.out.find("\\\"base_url\\\": \\\"" + c.shown + "\\\""), std::string::npos) << mcp.out;

    for (const RunResult* r : {&inspect, &call, &mcp})
      EXPECT_EQ((r->out + r->err).find(c.secret), std::string::npos) << r->out << r->err;
  }
}

}  // namespace
}  // namespace ks::test
