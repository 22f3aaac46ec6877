#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/surfacecmd/surface_command.h"
#include "cli/harness.h"
#include "json/json.h"

namespace ks::cli {
namespace {

struct Ran {
  int code;
  std::string out;
  std::string err;
};

Ran surface(const std::vector<std::string>& words) {
  std::ostringstream out, err;
  int code = runSurface(words, out, err);
  return {code, out.str(), err.str()};
}

json::Value parsed(const std::string& text) {
  auto v = json::parse(text, json::ParseOptions{.keepOrder = true});
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

std::string errorObject(const std::string& text) { return "{\n  \"error\": " + json::quoteString(text) + "\n}\n"; }

std::vector<std::string> keysOf(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.members()) keys.push_back(m.key);
  return keys;
}

TEST(SurfaceCommand, BareCommandPrintsEverything) {
  Ran r = surface({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json::Value v = parsed(r.out);
  EXPECT_EQ(keysOf(v), (std::vector<std::string>{"operations", "overview", "resources"}));
  ASSERT_EQ(v.find("operations")->size(), 171u);
  EXPECT_EQ(v.find("resources")->size(), 7u);
  const json::Value& first = v.find("operations")->items()[0];
  EXPECT_EQ(keysOf(first), (std::vector<std::string>{"name", "kind", "method", "path", "description"}));
  EXPECT_EQ(keysOf(v.find("resources")->items()[0]), (std::vector<std::string>{"uri", "name", "description"}));
}

TEST(SurfaceCommand, Overview) {
  Ran r = surface({"overview"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"boundary\": {\n"
            "    \"cli\": \"auth/profile/backend selection, MCP lifecycle, workflow fleet, instances/files, "
            "runs/tests, deploy/release, evidence, and view-serving checks\",\n"
            "    \"mcp\": \"workflow-builder step configuration, docs queries, workflow orientation, operation "
            "planning, and builder-step writes\"\n"
            "  },\n"
            "  \"first_calls\": [\n"
            "    \"ks auth inspect\",\n"
            "    \"ks mcp doctor --agent all --json\",\n"
            "    \"ks surface resources\",\n"
            "    \"ks surface operations --step \\u003c1-7\\u003e\",\n"
            "    \"Use MCP tools/list plus kestrova.docs.list_topics for builder-step work\"\n"
            "  ],\n"
            "  \"not_implemented_policy\": \"Planned-but-missing entrypoints fail with NotImplemented instead of "
            "mocks or placeholder behavior.\",\n"
            "  \"operation_counts_by_builder_step\": {\n"
            "    \"1\": 35,\n"
            "    \"2\": 19,\n"
            "    \"3\": 15,\n"
            "    \"4\": 26,\n"
            "    \"5\": 29,\n"
            "    \"6\": 11,\n"
            "    \"7\": 21\n"
            "  },\n"
            "  \"product\": \"Kestrova CLI surface\"\n"
            "}\n");
}

TEST(SurfaceCommand, OperationsByStepFlag) {
  struct Case {
    std::vector<std::string> words;
    size_t count;  // 0: null
  };
  const Case cases[] = {
      {{"operations"}, 171},
      {{"operations", "--step", "3"}, 15},
      {{"operations", "-step=7"}, 21},
      {{"operations", "--step", "0"}, 171},
      {{"operations", "--step", "-4"}, 171},
      {{"operations", "--step", "9"}, 0},
      // Far past the steps, and not to be narrowed into one of them.
      {{"operations", "--step", "4294967297"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    Ran r = surface(c.words);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.count == 0) {
      EXPECT_EQ(r.out, "null\n");
      continue;
    }
    json::Value v = parsed(r.out);
    ASSERT_TRUE(v.isArray());
    EXPECT_EQ(v.size(), c.count);
  }
  Ran step7 = surface({"operations", "--step", "7"});
  size_t auth = 0;
  for (size_t at = 0; (at = step7.out.find("\"service\": \"auth\"", at)) != std::string::npos; ++at) auth++;
  EXPECT_EQ(auth, 7u);
}

TEST(SurfaceCommand, Refusals) {
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"overview", "x"}, 2, errorObject("unexpected argument \"x\"; usage: ks surface overview")},
      {{"overview", "--json"}, 2, errorObject("unexpected argument \"--json\"; usage: ks surface overview")},
      {{"resources", "a\tb"}, 2, errorObject("unexpected argument \"a\\tb\"; usage: ks surface resources")},
      {{"operations", "extra"},
       2,
       errorObject("unexpected argument \"extra\"; usage: ks surface operations [--step <1-7>]")},
      {{"step"}, 1, errorObject("usage: ks surface step <1-7>")},
      {{"step", "0"}, 1, errorObject("step must be between 1 and 7")},
      {{"step", "8"}, 1, errorObject("step must be between 1 and 7")},
      {{"step", "-9223372036854775808"}, 1, errorObject("step must be between 1 and 7")},
      {{"step", "4294967299"}, 1, errorObject("step must be between 1 and 7")},
      {{"help"}, 1, errorObject("unknown surface command: help")},
      {{"Overview"}, 1, errorObject("unknown surface command: Overview")},
      {{"--step", "3"}, 1, errorObject("unknown surface command: --step")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
    Ran r = surface(c.words);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(SurfaceCommand, StepNumberParseFaults) {
  struct Case {
    std::string word;
    std::string reason;
  };
  const Case cases[] = {
      {"three", "invalid syntax"},
      {" 3", "invalid syntax"},
      {"3.0", "invalid syntax"},
      {"", "invalid syntax"},
      {"-", "invalid syntax"},
      {"99999999999999999999", "value out of range"},
      {"9223372036854775808", "value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Ran r = surface({"step", c.word});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    auto v = json::parse(r.err);
    ASSERT_TRUE(v.ok()) << r.err;
    std::string msg = v->getString("error");
    EXPECT_NE(msg.find(json::quoteString(c.word)), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
  }
}

TEST(SurfaceCommand, FlagFaultsExit2WithTheFlagLayerReport) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"operations", "--step", "abc"}, {"operations", "--bogus"}, {"operations", "--step"}}) {
    SCOPED_TRACE(words.back());
    Ran r = surface(words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage of surface operations:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Workflow-builder step number"), std::string::npos) << r.err;
  }
  Ran bad = surface({"operations", "--step", "abc"});
  EXPECT_EQ(bad.err.rfind("invalid value \"abc\" for flag -step: ", 0), 0u) << bad.err;
}

TEST(SurfaceCommand, StepPrintsTheGatewayAndIgnoresLaterWords) {
  Ran r = surface({"step", "3", "more", "--words"});
  ASSERT_EQ(r.code, 0) << r.err;
  json::Value v = parsed(r.out);
  EXPECT_EQ(v.find("step_number")->asInt(), 3);
  EXPECT_EQ(v.getString("title"), "Data Quality");
  EXPECT_EQ(v.find("available_mcp_operations")->size(), 15u);
  // The map's keys print sorted.
  EXPECT_EQ(keysOf(v).front(), "available_mcp_operations");
  EXPECT_EQ(keysOf(v).back(), "title");

  Ran plus = surface({"step", "+7"});
  ASSERT_EQ(plus.code, 0) << plus.err;
  EXPECT_NE(plus.out.find("\"product_ux_contract\": {"), std::string::npos);
  // The literal backslash-n of a step-3 hint prints escaped.
  EXPECT_NE(r.out.find("as literal \\\\n text\""), std::string::npos);
}

TEST(SurfaceCommand, HelpWriter) {
  std::ostringstream out;
  EXPECT_EQ(writeSurfaceHelp(out), 0);
  EXPECT_EQ(out.str(),
            test::usageLineOf("surface") +
                "\n\nSurface commands expose the compact CLI/MCP "
                "operation inventory. Use overview\nfor first orientation, resources for literal MCP resources, "
                "operations for the\nfull lifecycle table, and step <1-7> for builder-step-specific MCP operations.\n");
}

TEST(SurfaceCommand, ThroughTheShell) {
  test::CliHarness h;
  std::ostringstream help;
  writeSurfaceHelp(help);

  auto r = h.run({"surface", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, help.str());

  r = h.run({"surface", "operations", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "usage: ks surface operations [--step <1-7>]\n");

  r = h.run({"surface", "step", "-h"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "usage: ks surface step <1-7>\n");

  r = h.run({"surface", "step", "2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"title\": \"Document Classification and Extraction\""), std::string::npos);

  r = h.run({"surface", "step"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, errorObject("usage: ks surface step <1-7>"));

  r = h.run({"surface", "overview", "extra"});
  EXPECT_EQ(r.code, 2);
}

}  // namespace
}  // namespace ks::cli
