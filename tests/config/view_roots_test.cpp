#include "config/view_roots.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/env.h"

namespace ks::config {
namespace {

TEST(ViewRoots, OriginsOnThisMachine) {
  EXPECT_TRUE(isLoopbackOrigin(""));
  EXPECT_TRUE(isLoopbackOrigin("0.0.0.0:8000"));
  EXPECT_TRUE(isLoopbackOrigin("http://[::1]:3000"));
  EXPECT_FALSE(isLoopbackOrigin("http://LOCALHOST:3000"));
  EXPECT_FALSE(isLoopbackOrigin("https://app.kestrova.com"));
  EXPECT_EQ(originHost("example.com:8080/x"), "example.com");
  EXPECT_EQ(defaultServiceURL("https://app.kestrova.com/", "/trace/api", "http://localhost:5010/api"),
            "https://app.kestrova.com/trace/api");
  EXPECT_EQ(defaultServiceURL("http://localhost:8001", "/feedback", ""), "");
}

// Each root from its variable, else below a remote origin, else the local
// service's port; the origin from the base URL, else the local front end.
TEST(ViewRoots, EachRootFromItsVariableTheOriginOrTheLocalPort) {
  struct Case {
    std::string base;
    std::map<std::string, std::string> vars;
    std::string origin;
    ViewServiceRoots roots;
  } cases[] = {
      {"https://platform.kestrova.com/workflow",
       {},
       "https://platform.kestrova.com",
       {"https://platform.kestrova.com/api", "https://platform.kestrova.com/trace/api",
        "https://platform.kestrova.com/notification/event", "https://platform.kestrova.com/feedback", "development"}},
      {"http://127.0.0.1:5007",
       {},
       "http://127.0.0.1:8001",
       {"http://localhost:5001", "http://localhost:5010/api", "http://localhost:5011", "", "development"}},
      {"not a url",
       {},
       "http://localhost:3006",
       {"http://localhost:5001", "http://localhost:5010/api", "http://localhost:5011", "", "development"}},
      {"https://platform.kestrova.com/workflow",
       {{"KS_FRONTEND_URL", "https://app.example/"},
        {"KS_MESSAGING_BACKEND_URL", " https://m.example "},
        {"KS_TRACE_SERVICE_URL", "https://t.example"},
        {"KS_SSE_URL", "https://s.example"},
        {"KS_FEEDBACK_SERVICE_URL", "https://f.example"},
        {"KS_PLATFORM_ENVIRONMENT", "staging"}},
       "https://app.example",
       {"https://m.example", "https://t.example", "https://s.example", "https://f.example", "staging"}},
  };
  for (const Case& c : cases) {
    Env env = Env::fromMap(c.vars, "/");
    const std::string origin = ViewServingOrigin(c.base, env);
    EXPECT_EQ(origin, c.origin) << c.base;
    const ViewServiceRoots r = ViewServingRoots(origin, env);
    EXPECT_EQ(r.messaging, c.roots.messaging) << c.base;
    EXPECT_EQ(r.trace, c.roots.trace) << c.base;
    EXPECT_EQ(r.sse, c.roots.sse) << c.base;
    EXPECT_EQ(r.feedback, c.roots.feedback) << c.base;
    EXPECT_EQ(r.environment, c.roots.environment) << c.base;
  }
}

}  // namespace
}  // namespace ks::config
