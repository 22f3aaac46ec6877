// The answers compiled in at build time: the same bytes the code writes, and
// printed only where no input of the run could change them.
#include "cli/fixed_answers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/help_json.h"
#include "cli/surfacecmd/surface_command.h"
#include "fake_platform.h"
#include "cli/harness.h"

namespace ks::cli {
namespace {

TEST(FixedAnswers, AreTheBytesTheCodeWrites) {
  std::ostringstream help, surface, err;
  ASSERT_EQ(writeHelpJSON(help), 0);
  ASSERT_EQ(runSurface({}, surface, err), 0);
  EXPECT_EQ(BuiltFixedAnswers().helpJSON, help.str());
  EXPECT_EQ(BuiltFixedAnswers().surface, surface.str());
}

// Each line runs twice, building its answer and with the compiled answers in
// use; code and both streams must be the same, refusals included.
class FixedAnswersInTheShell : public ::testing::Test {
 protected:
  test::RunResult run(const std::vector<std::string>& words, bool fixed) {
    UseFixedAnswers(fixed ? &BuiltFixedAnswers() : nullptr);
    auto r = h.run(words);
    UseFixedAnswers(nullptr);
    return r;
  }
  void expectSame(const std::vector<std::string>& words) {
    auto built = run(words, false);
    auto fixed = run(words, true);
    EXPECT_EQ(fixed.code, built.code) << test::label(words);
    EXPECT_EQ(fixed.out, built.out) << test::label(words);
    EXPECT_EQ(fixed.err, built.err) << test::label(words);
  }
  test::CliHarness h;
};

TEST_F(FixedAnswersInTheShell, SameResultWhateverTheRun) {
  h.writeProfile("dev", "{\"base_url\":\"http://127.0.0.1:9\",\"token\":\"t\"}");
  const std::vector<std::vector<std::string>> lines = {
      {"help", "--json"},
      {"--help", "--json"},
      {"--home", h.home(), "help", "--json"},
      {"--profile", "dev", "help", "--json"},
      {"help", "--json", "extra"},
      {"surface"},
      {"--profile", "dev", "surface"},
      {"--home", h.home(), "surface"},
      {"--profile", "no such profile!", "surface"},
      {"--org", "not-a-uuid", "surface"},
      {"surface", "--help"},
      {"surface", "overview"},
  };
  for (const auto& words : lines) expectSame(words);
  auto r = run({"surface"}, true);
  EXPECT_EQ(r.out, BuiltFixedAnswers().surface);

  // A profile file redirected while a profile is named is refused first.
  h.setEnv("KS_CONFIG", h.home() + "/other.json");
  h.setEnv("KS_PROFILE", "dev");
  expectSame({"surface"});
  expectSame({"help", "--json"});
}

TEST_F(FixedAnswersInTheShell, JapaneseLocaleStillFetchesTheCatalogue) {
  test::FakePlatform fake;
  h.writeProfile("dev", test::profileJSON(fake.url(), "t"));
  h.setEnv("KS_LOCALE", "ja");
  auto r = run({"--profile", "dev", "surface"}, true);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, BuiltFixedAnswers().surface);
  bool fetched = false;
  for (const auto& req : fake.requests()) fetched = fetched || req.target.find("/api/translations/catalog") == 0;
  EXPECT_TRUE(fetched);
}

}  // namespace
}  // namespace ks::cli
