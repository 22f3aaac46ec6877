// `ks api-resources`: the noun list, its two output forms and its refusals.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/strings.h"
#include "cli/apiresources/apiresources.h"
#include "json/json.h"
#include "command_data.h"

namespace ks::cli {
namespace {

using json::Value;

// The code starts at -1, which matches neither of the exit codes expected below, 0 and 1.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the command inside the test process with a string stream for each output, so a test can
// tell what went to standard output from what went to standard error.
Outcome apiResources(const Words& words) {
  std::ostringstream out, err;
  Outcome r;
  r.code = runAPIResources(words, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// quoteString does the escaping, so callers pass the plain message. The indentation and the final
// newline are spelled out and compared byte for byte.
std::string errorObject(const std::string& text) { return "{\n  \"error\": " + json::quoteString(text) + "\n}\n"; }

// Text that ends in a newline yields one more, empty, element at the end. The table test counts
// it.
std::vector<std::string> lines(const std::string& text) { return split(text, "\n"); }

// The noun of an inventory row: the first two words of its name.
std::string nounOf(const std::string& name) { return name.substr(0, name.find(' ', 3)); }

// The command line's nouns ("ks workflow"), each with the names of its
// inventory rows in the inventory's order.
std::map<std::string, std::vector<std::string>> cliNouns() {
  std::map<std::string, std::vector<std::string>> nouns;
  // nounOf looks for a space from index 3, just past "ks ". In "ks workflow delete" it finds the
  // one at index 11 and keeps "ks workflow"; a name of two words has no further space and is kept
  // whole. The map sorts the nouns, while push_back leaves the rows of each in inventory order.
  for (const test::CommandLine& row : test::inventoryLines()) nouns[nounOf(row.name())].push_back(row.name());
  return nouns;
}

TEST(APIResources, JSONDocument) {
  Outcome r = apiResources({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Both spellings of the flag must give the same bytes as no words at all, which makes JSON the
  // default and lets the rest of the test examine a single run.
  EXPECT_EQ(apiResources({"--output", "json"}).out, r.out);
  EXPECT_EQ(apiResources({"--output=json"}).out, r.out);

  // Records keep their field order: resources before summary, and the
  // disclosed nouns print without an operations key.
  ASSERT_EQ(r.out.rfind("{\n"
                        "  \"resources\": [\n"
                        "    {\n"
                        "      \"resource\": \"partitions\",\n"
                        "      \"surface\": \"none\",\n"
                        "      \"status\": \"reserved\",\n"
                        "      \"detail\": \"Project Memory partitions a store by org and partition key, but both are "
                        "derived from the execution token and are never request inputs (proto/mnemora/mnemora.proto). "
                        "No RPC or REST route addresses a partition, so there is nothing for a command to call.\"\n"
                        "    },\n"
                        "    {\n"
                        "      \"resource\": \"journal\",\n"
                        "      \"surface\": \"none\",\n"
                        "      \"status\": \"not_exposed\",\n",
                        0),
            0u)
      << r.out.substr(0, 800);
  EXPECT_NE(r.out.find("ks memory history \\u003cworkflow\\u003e \\u003centity-id\\u003e --type TYPE.\"\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  ],\n"
                       "  \"summary\": \"Resource nouns addressable through ks, projected from the CLI and MCP "
                       "operation inventories. Reserved nouns are disclosed without a command.\"\n"
                       "}\n"),
            std::string::npos);
  // An operation without a method or path leaves both keys out.
  EXPECT_NE(r.out.find("        {\n"
                       "          \"name\": \"ks mcp start\",\n"
                       "          \"kind\": \"NotImplemented\",\n"
                       "          \"status\": \"not_implemented\"\n"
                       "        },\n"),
            std::string::npos);
  // A full record runs name, kind, method, path, status. The path is a template, so
  // {definition_id} is printed with its braces and not filled in.
  EXPECT_NE(r.out.find("        {\n"
                       "          \"name\": \"ks workflow delete\",\n"
                       "          \"kind\": \"write\",\n"
                       "          \"method\": \"DELETE\",\n"
                       "          \"path\": \"/api/workflows/{definition_id}\",\n"
                       "          \"status\": \"available\"\n"
                       "        },\n"),
            std::string::npos);
}

TEST(APIResources, Nouns) {
  auto doc = json::parse(apiResources({}).out);
  ASSERT_TRUE(doc.ok());
  const auto& resources = doc->find("resources")->items();
  const auto nouns = cliNouns();
  // The command line's share is computed from the inventory and follows it when commands are
  // added. The 47 is written out, like the 171 operations below, and has to be edited when the MCP
  // nouns change. This is an ASSERT because the indexing that follows relies on the size.
  ASSERT_EQ(resources.size(), 2u + nouns.size() + 47u);
  EXPECT_EQ(resources[0].getString("resource"), "partitions");
  EXPECT_EQ(resources[1].getString("resource"), "journal");
  for (int i : {0, 1}) {
    EXPECT_EQ(resources[i].getString("surface"), "none");
    EXPECT_FALSE(resources[i].has("operations"));
  }

  std::map<std::string, std::vector<std::string>> cli;
  std::vector<std::string> order;
  size_t mcpNouns = 0, mcpOps = 0;
  // One tally comes from the document and the other from the command inventory. The document's
  // covers both surfaces, so an MCP operation marked not_implemented would add a noun that the
  // inventory's tally lacks and fail the comparison.
  std::map<std::string, int> notImplemented, wantNotImplemented;
  for (const test::CommandLine& row : test::inventoryLines())
    if (row.kind == "NotImplemented") wantNotImplemented[nounOf(row.name())]++;
  for (size_t i = 2; i < resources.size(); ++i) {
    const Value& res = resources[i];
    std::string surface = res.getString("surface"), noun = res.getString("resource");
    // With the surface in front of the noun, one sort check covers both levels: cli entries before
    // mcp entries, and nouns in order within each.
    order.push_back(surface + " " + noun);
    EXPECT_EQ(res.getString("status"), "available") << noun;
    EXPECT_FALSE(res.has("detail"));
    const auto& ops = res.find("operations")->items();
    if (surface == "cli") {
      // Operations keep their inventory order within a noun.
      for (const Value& op : ops) cli[noun].push_back(op.getString("name"));
    } else {
      ASSERT_EQ(surface, "mcp");
      ++mcpNouns;
      mcpOps += ops.size();
    }
    for (const Value& op : ops) {
      if (surface == "mcp") {
        // The added dot makes the noun match as whole name parts: for "step7.view", an operation
        // starting with "step7.viewer" would not pass.
        EXPECT_TRUE(startsWith(op.getString("name"), noun + ".")) << noun;
      }
      if (op.getString("status") == "not_implemented") {
        notImplemented[noun]++;
        EXPECT_FALSE(op.has("method"));
        EXPECT_FALSE(op.has("path"));
      }
    }
  }
  // is_sorted accepts equal neighbours. A command line noun listed twice is caught by the counts
  // instead, because the map would then hold fewer keys than there are cli entries.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(cli, nouns);
  EXPECT_EQ(mcpNouns, 47u);
  EXPECT_EQ(mcpOps, 171u);
  EXPECT_EQ(notImplemented, wantNotImplemented);
  // A hyphen sorts before letters, so "ks --version" leads. The nouns map uses the same string
  // order, so its last key names the last cli entry and the MCP nouns begin at index nouns.size().
  EXPECT_EQ(order[0], "cli ks --version");
  EXPECT_EQ(order[nouns.size() - 1], "cli " + nouns.rbegin()->first);
  EXPECT_EQ(order[nouns.size()], "mcp kestrova.prompt_session");
  EXPECT_EQ(order.back(), "mcp step7.view");
}

TEST(APIResources, Table) {
  Outcome r = apiResources({"--output", "table"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(apiResources({"--output=table"}).out, r.out);
  std::vector<std::string> l = lines(r.out);
  // Heading, the nouns (two disclosed, the command line's, 47 of the MCP
  // server), then a blank line and a paragraph for each of the two disclosed
  // nouns, and the final newline's empty tail.
  const auto nouns = cliNouns();
  const size_t last = 2 + nouns.size() + 47;
  ASSERT_EQ(l.size(), 1 + last + 4 + 1);
  // Cells are padded to 9, 42 and 13 characters, which puts the OPS column at index 64. resize
  // would also cut a longer cell, so expected texts must fit their widths.
  auto row = [](std::string a, std::string b, std::string c, std::string d) {
    a.resize(9, ' ');
    b.resize(42, ' ');
    c.resize(13, ' ');
    return a + b + c + d;
  };
  EXPECT_EQ(l[0], row("SURFACE", "RESOURCE", "STATUS", "OPS"));
  EXPECT_EQ(l[1], row("none", "partitions", "reserved", "0"));
  EXPECT_EQ(l[2], row("none", "journal", "not_exposed", "0"));
  size_t at = 3;
  for (const auto& [noun, ops] : nouns) {
    EXPECT_EQ(l[at], row("cli", noun, "available", std::to_string(ops.size())));
    ++at;
  }
  // The count is taken from the line itself, from index 64 on, so this checks the three padded
  // cells and leaves the number of operations open.
  EXPECT_EQ(l[last], row("mcp", "step7.view", "available", l[last].substr(64)));
  EXPECT_EQ(l[last + 1], "");
  EXPECT_TRUE(startsWith(l[last + 2], "partitions (reserved): Project Memory partitions a store")) << l[last + 2];
  EXPECT_EQ(l[last + 3], "");
  EXPECT_TRUE(startsWith(l[last + 4], "journal (not_exposed): Two different things are called a journal."))
      << l[last + 4];
  // The table form writes texts as they are, with no JSON escaping.
  EXPECT_TRUE(endsWith(l[last + 4], "ks memory history <workflow> <entity-id> --type TYPE.")) << l[last + 4];
  EXPECT_EQ(l[last + 5], "");
}

TEST(APIResources, Help) {
  const std::string text =
      "usage: ks api-resources [--output json|table]\n\nList the resource nouns ks can address, grouped from the CLI "
      "and MCP operation\ninventories, with each operation's verb, HTTP method, backend path, and whether\nit is "
      "available or not implemented.\n\nThis is disclosure, not execution. Nouns without a command of their own are "
      "named\nhere rather than stubbed into the command tree, because an unrunnable command in\nhelp generates "
      "support tickets. They are distinguished:\n\n  reserved        no API serves this noun at any layer\n  "
      "not_exposed     the platform serves it, but ks wraps no command for it\n  not_implemented ks has the "
      "command, the backend API behind it does not\n\n  --output json   (default) full inventory, one object per "
      "resource\n  --output table  one line per resource for humans\n";
  std::ostringstream out;
  EXPECT_EQ(writeAPIResourcesHelp(out), 0);
  EXPECT_EQ(out.str(), text);
  // Help wins even with an unknown flag after it, and is also found after a complete --output
  // pair.
  for (Words w : {Words{"help"}, Words{"-h"}, Words{"--output", "table", "--help"}, Words{"help", "--bogus"}}) {
    Outcome r = apiResources(w);
    EXPECT_EQ(r.code, 0) << w[0];
    EXPECT_EQ(r.out, text) << w[0];
    EXPECT_EQ(r.err, "");
  }
  // A help flag taken as a bare flag's value, or after "--", is no help request.
  EXPECT_EQ(apiResources({"--output", "--help"}).err,
            errorObject("unknown --output value: --help (want json or table)"));
  // The refusal names "--" itself: this command doesn't treat it as the end of the flags.
  EXPECT_EQ(apiResources({"--", "help"}).err, errorObject("unknown flag: --"));
}

TEST(APIResources, Refusals) {
  struct Case {
    Words words;
    std::string error;
  };
  // "--output=" and an empty next word both count as a value, an empty one, hence the two spaces
  // in the message; a trailing "--output" has no value and gets the other text. Values are case
  // sensitive, and a valid first --output doesn't excuse a wrong second one.
  const Case cases[] = {
      {{"--output"}, "--output requires json or table"},
      {{"--output", "table", "--output"}, "--output requires json or table"},
      {{"--output", "JSON"}, "unknown --output value: JSON (want json or table)"},
      {{"--output="}, "unknown --output value:  (want json or table)"},
      {{"--output", ""}, "unknown --output value:  (want json or table)"},
      {{"--output", "json", "--output=yaml"}, "unknown --output value: yaml (want json or table)"},
      {{"table"}, "unknown flag: table"},
      {{"-output", "table"}, "unknown flag: -output"},
      {{"--output", "json", "extra"}, "unknown flag: extra"},
      {{"--outputs=json"}, "unknown flag: --outputs=json"},
      {{"--json"}, "unknown flag: --json"},
  };
  for (const Case& c : cases) {
    Outcome r = apiResources(c.words);
    EXPECT_EQ(r.code, 1) << c.error;
    // Empty output shows that no part of the list is printed before the words have been accepted.
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_EQ(r.err, errorObject(c.error));
  }
}

TEST(APIResources, LastFormWins) {
  // This local variable hides the json namespace for the rest of the test.
  Outcome json = apiResources({});
  EXPECT_EQ(apiResources({"--output", "table", "--output", "json"}).out, json.out);
  EXPECT_EQ(apiResources({"--output=json", "--output", "table"}).out, apiResources({"--output", "table"}).out);
}

TEST(APIResources, FailedWrites) {
  for (Words w : {Words{}, Words{"--output", "table"}}) {
    std::ostringstream out, err;
    // A stream with badbit set drops what is written to it without throwing, so the command has to
    // look at the stream's state to return 1. Both output forms are tried.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(runAPIResources(w, out, err), 1) << w.size();
  }
}

}  // namespace
}  // namespace ks::cli
