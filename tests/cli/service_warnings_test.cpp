// The token goes to every service root an environment variable may set:
// each such address is said as the workflow API's own override is, with the
// variable named, for the pinned "prod" profile and for plain http to
// another machine.
#include <gtest/gtest.h>

#include "cli/harness.h"
#include "config/settings.h"
#include "fake_platform.h"

namespace ks::test {
namespace {

struct ServiceCase {
  const char* variable;
  std::vector<std::string> words;
};

const ServiceCase kServices[] = {
    {"KS_MESSAGING_BACKEND_URL", {"org", "list"}},
    {"KS_TRACE_SERVICE_URL", {"trace", "get", kID}},
    {"KS_BILLING_BASE_URL", {"billing", "status"}},
    {"KS_BILLING_ADMIN_BASE_URL", {"billing", "admin", "drift"}},
};

TEST(ServiceAddressWarnings, ProdSaysWhereItsTokenGoesInstead) {
  FakePlatform fake;
  fake.fallback([](const Recorded&) { return json(200, "{}"); });
  const std::string production(config::settings::kProductionAddress);
  for (const ServiceCase& c : kServices) {
    CliHarness h;
    h.setEnv("KS_TOKEN", "tok-0123456789abcdefghij");
    h.setEnv(c.variable, fake.url());
    RunResult r = h.run(c.words);
    EXPECT_EQ(r.code, 0) << c.variable << ": " << r.err;
    EXPECT_EQ(r.err, std::string("ks: warning: ") + c.variable + " overrides profile \"prod\": its token is sent to " +
                         fake.url() + ", not the pinned " + production + ".\nks: warning: unset " + c.variable +
                         " to use " + production +
                         ", or run `ks --profile <name> ...` with a profile configured for that backend.\n")
        << c.variable;
    EXPECT_EQ(fake.last().header("authorization"), "Bearer tok-0123456789abcdefghij") << c.variable;
  }
}

TEST(ServiceAddressWarnings, PlainHTTPToAnotherMachineIsSaid) {
  for (const ServiceCase& c : kServices) {
    CliHarness h;
    h.writeProfile("dev", R"({"base_url":"http://127.0.0.1:1","token":"tok-0123456789abcdefghij"})");
    // 0.0.0.0 is no loopback name, and nothing answers on port 1.
    h.setEnv(c.variable, "http://u:pw@0.0.0.0:1");
    std::vector<std::string> words = {"--profile", "dev"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult r = h.run(words);
    EXPECT_NE(r.err.find("ks: warning: profile \"dev\" sends its token unencrypted to http://u:****@0.0.0.0:1"),
              std::string::npos)
        << c.variable << ": " << r.err;
    EXPECT_NE(r.err.find(std::string("; use an https:// address in ") + c.variable + "\n"), std::string::npos)
        << c.variable << ": " << r.err;
    EXPECT_EQ(r.err.find("pw@"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace ks::test
