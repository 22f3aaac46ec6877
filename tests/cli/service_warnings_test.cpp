// The token goes to every service root an environment variable may set:
// each such address is said as the workflow API's own override is, with the
// variable named, for the pinned "prod" profile and for plain http to
// another machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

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

namespace ks::test {
namespace {

// Each way a run may name the pinned profile's file: by the profile's name,
// or by KS_CONFIG, directly, through a repository's link, through ".." after
// a link (which the system takes from where the link led) and by another
// name of the same file.
struct PinnedWay {
  const char* name;
  std::vector<std::string> flags;
  std::map<std::string, std::string>
      env;  // "@" in a value stands for the prod profile file's folder, "~" for the work folder
};

TEST(ServiceAddressWarnings, EveryWayToThePinnedProfileFileWarnsOfEveryVariable) {
  FakePlatform fake;
  fake.fallback([](const Recorded&) { return json(200, "{}"); });
  const std::string production(config::settings::kProductionAddress);
  const std::string token = "tok-0123456789abcdefghij";
  const PinnedWay ways[] = {
      {"default", {}, {}},
      {"--profile prod", {"--profile", "prod"}, {}},
      {"KS_PROFILE", {}, {{"KS_PROFILE", "prod"}}},
      {"KS_CONFIG direct", {}, {{"KS_CONFIG", "@/prod.json"}}},
      {"KS_CONFIG relative through a repository link", {}, {{"KS_CONFIG", "cfg.json"}}},
      {"KS_CONFIG .. after a link", {}, {{"KS_CONFIG", "~/sub/../prod.json"}}},
      {"KS_CONFIG another name of the file", {}, {{"KS_CONFIG", "~/hard.json"}}},
  };
  struct Variable {
    const char* name;
    std::vector<std::string> words;
  };
  std::vector<Variable> variables = {{"KS_BASE_URL", {"workflow", "list"}}, {"KS_BACKEND_URL", {"workflow", "list"}}};
  for (const ServiceCase& c : kServices) variables.push_back({c.variable, c.words});
  for (const PinnedWay& way : ways) {
    for (const Variable& v : variables) {
      CliHarness h;
      const std::string file =
          h.writeProfile("prod", R"({"base_url":")" + production + R"(","token":")" + token + R"("})");
      const std::string folder = file.substr(0, file.rfind('/'));
      ASSERT_EQ(::mkdir((h.cwd() + "/.git").c_str(), 0700), 0);
      ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0700), 0);
      ASSERT_EQ(::symlink(file.c_str(), (h.cwd() + "/cfg.json").c_str()), 0);
      ASSERT_EQ(::symlink((folder + "/sub").c_str(), (h.cwd() + "/sub").c_str()), 0);
      ASSERT_EQ(::link(file.c_str(), (h.cwd() + "/hard.json").c_str()), 0);
      for (const auto& [name, value] : way.env) {
        std::string text = value;
        if (text.starts_with('@')) text = folder + text.substr(1);
        if (text.starts_with('~')) text = h.cwd() + text.substr(1);
        h.setEnv(name, text);
      }
      h.setEnv(v.name, fake.url());
      std::vector<std::string> words = way.flags;
      words.insert(words.end(), v.words.begin(), v.words.end());
      fake.clear();
      RunResult r = h.run(words);
      const std::string where = std::string(way.name) + " x " + v.name;
      EXPECT_EQ(r.code, 0) << where << ": " << r.err;
      EXPECT_EQ(r.err, std::string("ks: warning: ") + v.name + " overrides profile \"prod\": its token is sent to " +
                           fake.url() + ", not the pinned " + production + ".\nks: warning: unset " + v.name +
                           " to use " + production +
                           ", or run `ks --profile <name> ...` with a profile configured for that backend.\n")
          << where;
      ASSERT_GT(fake.count(), 0u) << where;
      EXPECT_EQ(fake.last().header("authorization"), "Bearer " + token) << where;
    }
  }
}

// A Japanese locale has the run fetch the platform's message catalogue with
// the token before any command runs, one that calls nothing else too: the
// run says where the token goes instead, once.
TEST(ServiceAddressWarnings, TheCatalogueFetchSaysWhereThePinnedTokenGoes) {
  FakePlatform fake;
  fake.fallback([](const Recorded&) { return json(200, "{}"); });
  // No catalogue is had, so each run asks for it again.
  fake.on("GET", "/api/translations/catalog", json(404, R"({"detail":"Not Found"})"));
  const std::string production(config::settings::kProductionAddress);
  const std::string token = "tok-0123456789abcdefghij";
  const std::vector<std::string> commands[] = {{"surface"}, {"version"}, {"workflow", "list"}};
  for (const bool named : {false, true}) {
    for (const std::vector<std::string>& words : commands) {
      CliHarness h;
      const std::string file =
          h.writeProfile("prod", R"({"base_url":")" + production + R"(","token":")" + token + R"("})");
      if (named) h.setEnv("KS_CONFIG", file);
      h.setEnv("KS_LOCALE", "ja_JP.UTF-8");
      h.setEnv("KS_BASE_URL", fake.url());
      fake.clear();
      RunResult r = h.run(words);
      const std::string where = label(words) + (named ? " with KS_CONFIG" : "");
      ASSERT_GT(fake.count(), 0u) << where;
      EXPECT_EQ(fake.requests().front().target.rfind("/api/translations/catalog", 0), 0u) << where;
      const std::string warning = "ks: warning: KS_BASE_URL overrides profile \"prod\": its token is sent to " +
                                  fake.url() + ", not the pinned " + production + ".\n";
      const size_t at = r.err.find(warning);
      EXPECT_NE(at, std::string::npos) << where << ": " << r.err;
      if (at != std::string::npos) {
        EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << where << ": " << r.err;
      }
    }
  }
}

TEST(ServiceAddressWarnings, KsConfigNamingAnotherFileIsNoPinnedProfile) {
  FakePlatform fake;
  fake.fallback([](const Recorded&) { return json(200, "{}"); });
  std::vector<ServiceCase> cases = {{"KS_BASE_URL", {"workflow", "list"}}};
  cases.insert(cases.end(), std::begin(kServices), std::end(kServices));
  for (const ServiceCase& c : cases) {
    CliHarness h;
    h.writeProfile("prod", R"({"token":"tok-0123456789abcdefghij"})");
    const std::string other = h.cwd() + "/other.json";
    {
      std::ofstream f(other);
      f << R"({"base_url":")" << fake.url() << R"(","token":"tok-other-0123456789abcdef"})";
    }
    ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
    h.setEnv("KS_CONFIG", other);
    h.setEnv(c.variable, fake.url());
    RunResult r = h.run(c.words);
    EXPECT_EQ(r.code, 0) << c.variable << ": " << r.err;
    EXPECT_EQ(r.err.find("overrides profile"), std::string::npos) << c.variable << ": " << r.err;
  }
}

}  // namespace
}  // namespace ks::test
