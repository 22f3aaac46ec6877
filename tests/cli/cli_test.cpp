// The shell: short cuts, global options, the store, dispatch.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/harness.h"
#include "json/json.h"

namespace ks::test {
namespace {

const char* kOrg = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

TEST(Shell, VersionRecordIsSortedAndNeedsNoProfile) {
  CliHarness h;
  h.setEnv("KS_CONFIG", h.home() + "/no-such-dir/broken.json");
  RunResult r = h.run({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind("{\n  \"build_date\": \"", 0), 0u) << r.out;
  size_t b = r.out.find("build_date"), c = r.out.find("\"commit\""), d = r.out.find("\"docs_version\""),
         v = r.out.find("\"version\": \"0.6.36\"");
  EXPECT_TRUE(b < c && c < d && d < v) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(Shell, BareAndHelpWordsPrintTopLevelUsage) {
  CliHarness h;
  RunResult bare = h.run({});
  EXPECT_EQ(bare.code, 0);
  EXPECT_EQ(bare.out.rfind("ks - Kestrova CLI\n", 0), 0u) << bare.out;
  for (std::vector<std::string> w : {std::vector<std::string>{"help"},
                                     {"--help"},
                                     {"-h"},
                                     {"help", "workflow"},
                                     {"--profile", "dev"},
                                     {"-h", "--json"}}) {
    RunResult r = h.run(w);
    EXPECT_EQ(r.code, 0) << w[0];
    EXPECT_EQ(r.out, bare.out) << w[0];
  }
}

TEST(Shell, GlobalOptionsAreShortCutAfterRemoval) {
  CliHarness h;
  EXPECT_EQ(h.run({"--profile", "dev", "--version"}).out, h.run({"--version"}).out);
  RunResult r = h.run({"--org", kOrg, "help", "--json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, h.run({"help", "--json"}).out);
}

struct Fault {
  std::vector<std::string> words;
  std::string error;
};

TEST(Shell, GlobalOptionFaultsAreErrorObjects) {
  const std::string longOrg =
      "--org \"workflow\" is not an organization id (expected a UUID). If you meant to run the \"workflow\" "
      "command, put --org before its value: `ks --org <organization-id> workflow ...`";
  const std::vector<Fault> cases = {
      {{"--profile"}, "--profile requires a name"},
      {{"--profile=", "workflow", "list"},
       "profile name must contain 1 to 64 lowercase letters, digits, dots, underscores, or hyphens"},
      {{"--profile", "Dev!"},
       "invalid profile name \"dev!\": use lowercase letters, digits, dots, underscores, or hyphens"},
      {{"--home"}, "--home requires a directory"},
      {{"--home=  ", "x"}, "--home requires a directory"},
      {{"--home", "a", "--home", "b", "workflow"}, "--home may only select one directory"},
      {{"--profile", "a", "--profile=b"}, "--profile may only select one profile"},
      {{"--org"}, "--org requires an organization id"},
      {{"--org", "workflow", "list"}, longOrg},
      {{"--org", kOrg, "--org", "11111111-2222-3333-4444-555555555555"}, "--org may only select one organization"},
      {{"profile", "revision", "list", "wf", "--profile", "x"},
       "--profile after `ks profile` is ambiguous: did you mean --profile-ref? (--profile selects the CLI "
       "environment profile; put it before the command)"},
  };
  CliHarness h;
  for (const Fault& f : cases) {
    RunResult r = h.run(f.words);
    EXPECT_EQ(r.code, 1) << f.words[0];
    EXPECT_EQ(r.out, "");
    // Quotes inside the text are escaped in the object.
    std::string escaped;
    for (char c : f.error) {
      if (c == '"')
        escaped += "\\\"";
      else if (c == '<')
        escaped += "\\u003c";
      else if (c == '>')
        escaped += "\\u003e";
      else
        escaped += c;
    }
    std::string expected = "{\n  \"error\": \"" + escaped + "\"\n}\n";
    EXPECT_EQ(r.err, expected) << f.words[0];
  }
}

// A path is opened only up to a NUL, so the file the words name and the one
// written would differ. No real command line can hold one; a word that does
// is refused before it is read as anything, and nothing is written.
TEST(Shell, AWordHoldingANulIsRefusedFirst) {
  CliHarness h;
  h.workDir().write("proj/package.json", R"({"dependencies":{"react":"18"}})");
  const std::string nul(1, '\0');
  struct Case {
    std::vector<std::string> words;
    std::string shown;
  } cases[] = {
      {{"view-source", "package", "proj" + nul + "x", "--out", "a.tar.gz"}, R"("proj\x00x")"},
      {{"view-source", "package", "proj", "--out", "a.tar.gz" + nul + ".bak"}, R"("a.tar.gz\x00.bak")"},
      {{"view-source", "package", "proj", "--out=a.tar.gz" + nul}, R"("--out=a.tar.gz\x00")"},
      {{"--home", h.home() + nul + "/elsewhere", "--profile", "dev", "auth", "configure", "--token",
        "tok-0123456789abcdef0123", "--base-url", "http://127.0.0.1:9"},
       "\"" + h.home() + "\\x00/elsewhere\""},
      {{"--version", "x" + nul}, R"("x\x00")"},
  };
  for (const auto& c : cases) {
    RunResult r = h.run(c.words);
    EXPECT_EQ(r.code, 2) << label(c.words);
    EXPECT_EQ(r.out, "") << label(c.words);
    EXPECT_EQ(r.err, "command-line word must not contain a NUL byte: " + c.shown + "\n") << label(c.words);
  }
  EXPECT_FALSE(std::filesystem::exists(h.workDir().file("a.tar.gz")));
  EXPECT_FALSE(std::filesystem::exists(h.home() + "/.kestrova"));
}

TEST(Shell, RepeatedEqualOptionsAreOne) {
  CliHarness h;
  std::string upper = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
  std::string braced = std::string("{") + kOrg + "}";
  EXPECT_EQ(h.run({"--home", "a", "--home=a", "--org", upper, "--org=" + braced, "--version"}).code, 0);
  EXPECT_EQ(h.run({"--profile", " Dev ", "--profile=dev", "--version"}).code, 0);
}

TEST(Shell, KsConfigWithProfileIsRefused) {
  CliHarness h;
  h.setEnv("KS_CONFIG", "/tmp/x.json");
  RunResult r = h.run({"--profile", "dev", "workflow", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot be combined with KS_CONFIG=/tmp/x.json"), std::string::npos) << r.err;
}

TEST(Shell, KsConfigRefusalComesBeforeTheRepeatedShortCuts) {
  CliHarness h;
  h.setEnv("KS_CONFIG", h.home() + "/one.json");
  for (std::vector<std::string> w : {std::vector<std::string>{"--profile", "dev", "--version"},
                                     {"--profile", "dev"},
                                     {"--profile", "dev", "help", "--json"},
                                     {"--profile", "dev", "workflow", "-h"}}) {
    RunResult r = h.run(w);
    EXPECT_EQ(r.code, 1) << ::testing::PrintToString(w);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(w);
    EXPECT_NE(r.err.find("cannot be combined with KS_CONFIG="), std::string::npos) << r.err;
  }
  // The first short cuts come before the store: the version record still prints.
  h.setEnv("KS_PROFILE", "dev");
  EXPECT_EQ(h.run({"--version"}).code, 0);
}

// The start-up load imports a matching legacy profile, which shows whether
// it ran: it runs for every dispatched word, and not for the short cuts or
// answered help.
TEST(Shell, QuietProfileLoadRunsForEveryDispatchedWord) {
  struct Case {
    std::vector<std::string> words;
    bool loads;
  };
  const Case cases[] = {
      {{"--version"}, false},      {{}, false},
      {{"help", "--json"}, false}, {{"--profile", "dev", "--version"}, false},
      {{"workflow", "-h"}, false}, {{"version", "extra"}, true},
      {{"frobnicate"}, true},      {{"surface", "nope"}, true},
  };
  for (const Case& c : cases) {
    CliHarness h;
    h.setEnv("KS_PROFILE", "dev");
    h.homeDir().write(".kestrova/ks/config.json",
                      R"({"base_url":"https://platform-dev.kestrova.com","token":"legacy-token"})");
    RunResult r = h.run(c.words);
    EXPECT_EQ(std::filesystem::exists(h.homeDir().file(".kestrova/ks/profiles/dev.json")), c.loads)
        << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  }
}

// A group's bare word and an unknown sub-command are answered without a
// profile or a platform, each group in its own form.
TEST(Shell, GroupsAnswerBareAndUnknownWordsWithoutAPlatform) {
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err;  // an error object's text, or a plain text ending in "\n"
  };
  const Case cases[] = {
      {{"auth"}, 2, usageLineOf("auth") + "\n"},
      {{"auth", "logout"}, 1, "unknown auth command: logout"},
      {{"org"}, 1, usageLineOf("org")},
      {{"org", "frob"}, 1, "unknown org command: frob"},
      {{"billing"}, 1, usageLineOf("billing")},
      {{"billing", "refund"}, 1, "unknown billing command: refund"},
      {{"deploy"}, 1, usageLineOf("deploy")},
      {{"deploy", "frob"}, 1, "unknown deploy command: frob"},
      {{"release"}, 1, usageLineOf("release tag")},
      {{"release", "tag"}, 1, usageLineOf("release tag")},
      {{"release", "suggest"}, 1, usageLineOf("release tag")},
      {{"environment"}, 1, usageLineOf("environment")},
      {{"environment", "frob"}, 1, "unknown environment command: frob"},
  };
  CliHarness h;
  for (const Case& c : cases) {
    RunResult r = h.run(c.words);
    std::string want = c.err.back() == '\n' ? c.err : "{\n  \"error\": " + json::quoteString(c.err) + "\n}\n";
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, want) << ::testing::PrintToString(c.words);
  }
  // Help requests the groups answer themselves go to standard output.
  for (std::vector<std::string> w : {std::vector<std::string>{"environment", "help"}, {"release", "tag", "help"}}) {
    RunResult r = h.run(w);
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(w);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(w);
    EXPECT_EQ(r.out.rfind("usage: ks ", 0), 0u) << ::testing::PrintToString(w);
  }
}

TEST(Shell, UnknownCommandPrintsUsageOnStderr) {
  CliHarness h;
  RunResult r = h.run({"frobnicate"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("unknown command: frobnicate\nks - Kestrova CLI\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err, "unknown command: frobnicate\n" + h.run({}).out);
}

TEST(Shell, VersionWordRefusesExtraWords) {
  CliHarness h;
  RunResult ok = h.run({"version"});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, h.run({"--version"}).out);
  RunResult r = h.run({"version", "extra"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "{\n  \"error\": \"unexpected argument \\\"extra\\\"; usage: ks version\"\n}\n");
}

TEST(Shell, VersionAfterAGroupWordIsTheGroups) {
  CliHarness h;
  RunResult r = h.run({"workflow", "--version"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
}

TEST(Shell, GlobalOptionsAfterDoubleDashAreStillTaken) {
  CliHarness h;
  // "--profile" with a bad name after "--" must still be examined.
  RunResult r = h.run({"workflow", "list", "--", "--profile", "BAD!"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("invalid profile name"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ks::test
