// The machine-readable help document.
#include "cli/help_json.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "buildinfo/buildinfo.h"
#include "usage/usage_table.h"
#include "command_data.h"
#include "cli/harness.h"
#include "json/json.h"

namespace ks::cli {
namespace {

using json::Value;

// The text serves checks on exact bytes, such as escapes and indentation; the parsed value serves
// checks on single fields.
struct Doc {
  std::string text;
  Value value;
};

// Uses EXPECT checks because gtest's ASSERT macros return without a value and so do not fit a
// function that returns one. If parsing fails, the value stays at its default, which is why
// TopLevel asserts an object before reading it.
Doc helpDocument() {
  std::ostringstream out;
  EXPECT_EQ(writeHelpJSON(out), 0);
  Doc d{out.str(), {}};
  auto parsed = json::parse(d.text);
  EXPECT_TRUE(parsed.ok()) << parsed.error().message();
  if (parsed.ok()) d.value = *parsed;
  return d;
}

// Returns a reference into the given document, so the Doc must outlive it: keep it in a named
// variable, as the callers do. The first entry with the name wins.
const Value& entry(const Doc& d, const std::string& command) {
  for (const Value& e : d.value.find("commands")->items())
    if (e.getString("command") == command) return e;
  ADD_FAILURE() << "no entry " << command;
  // Static, so the reference stays valid after the return when no entry matched.
  static const Value none;
  return none;
}

TEST(HelpJSON, TopLevel) {
  Doc d = helpDocument();
  ASSERT_TRUE(d.value.isObject());
  std::vector<std::string> keys;
  for (const auto& m : d.value.members()) keys.push_back(m.key);
  // The list is exact and alphabetical, so a new top-level key fails here until it is added in its
  // place.
  EXPECT_EQ(keys, (std::vector<std::string>{"command", "commands", "docs", "first_tool", "global_options", "summary",
                                            "usage", "version"}));
  EXPECT_EQ(d.value.getString("command"), "ks");
  EXPECT_EQ(d.value.getString("docs"), "docs/_ks-cli/llms.txt");
  EXPECT_EQ(d.value.getString("first_tool"), "kestrova.start_here");
  EXPECT_EQ(d.value.getString("summary"),
            "Kestrova CLI and local MCP server for auth, workflow tests, deploys, and operational evidence.");
  EXPECT_EQ(d.value.getString("usage"), "ks <command> [args]");
  // Angle brackets leave the writer escaped.
  EXPECT_NE(d.text.find("\"usage\": \"ks \\u003ccommand\\u003e [args]\""), std::string::npos);

  // Compared with the running build's own record and not with literals, so the test holds for
  // whatever values were built in.
  buildinfo::Record r = buildinfo::Info();
  const Value* v = d.value.find("version");
  ASSERT_TRUE(v && v->isObject());
  // With the four fields checked below, this rules out a fifth.
  EXPECT_EQ(v->size(), 4u);
  EXPECT_EQ(v->getString("version"), r.version);
  EXPECT_EQ(v->getString("commit"), r.commit);
  EXPECT_EQ(v->getString("build_date"), r.build_date);
  EXPECT_EQ(v->getString("docs_version"), r.docs_version);
  // The other three may be empty in a build, but the docs version may not.
  EXPECT_FALSE(r.docs_version.empty());
}

TEST(HelpJSON, GlobalOptionsNameProfileAndHomeOnly) {
  Doc d = helpDocument();
  // Matching the printed block shows the indentation and key order, and also that --home has
  // neither a default nor a precedence list.
  EXPECT_NE(d.text.find("  \"global_options\": [\n"
                        "    {\n"
                        "      \"default\": \"prod\",\n"
                        "      \"name\": \"--profile\",\n"
                        "      \"precedence\": [\n"
                        "        \"--profile\",\n"
                        "        \"KS_PROFILE\",\n"
                        "        \"prod\"\n"
                        "      ],\n"
                        "      \"summary\": \"Select a global environment profile for this command. Precedence: "
                        "--profile, then KS_PROFILE, then prod.\",\n"
                        "      \"value\": \"NAME\"\n"
                        "    },\n"
                        "    {\n"
                        "      \"name\": \"--home\",\n"
                        "      \"summary\": \"Override the user home for harnesses and installs.\",\n"
                        "      \"value\": \"DIR\"\n"
                        "    }\n"
                        "  ],\n"),
            std::string::npos)
      << d.text;
  const auto& options = d.value.find("global_options")->items();
  // Must stop the test on a mismatch, since both elements are indexed next.
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].getString("name"), "--profile");
  EXPECT_EQ(options[1].getString("name"), "--home");
}

// One entry per inventory row, in the inventory's order: the usage table's
// line for the row's path, else the row's command, else its name.
TEST(HelpJSON, OneEntryPerInventoryRow) {
  Doc d = helpDocument();
  const auto& items = d.value.find("commands")->items();
  const auto rows = test::inventoryLines();
  // The loop pairs entries and rows by index, so unequal lengths have to end the test here.
  ASSERT_EQ(items.size(), rows.size());

  // All nine keys appear in each entry, even where a value is empty, so a reader of the document
  // need not test for their presence.
  const std::vector<std::string> keys = {"backend_method", "backend_path", "capabilities", "command", "docs",
                                         "first_tool",     "implemented",  "summary",      "usage"};
  std::set<std::string> byName;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Value& e = items[i];
    const test::CommandLine& row = rows[i];
    std::vector<std::string> got;
    for (const auto& m : e.members()) got.push_back(m.key);
    // An assertion, because the lookups below are dereferenced without a check of their own.
    ASSERT_EQ(got, keys) << e.getString("command");
    const Value* caps = e.find("capabilities");
    EXPECT_TRUE(caps->isArray() && caps->items().empty());
    EXPECT_EQ(e.getString("docs"), "docs/_ks-cli/llms.txt");
    EXPECT_EQ(e.getString("first_tool"), "kestrova.start_here");
    ASSERT_TRUE(e.find("implemented")->isBool());
    EXPECT_EQ(e.getString("command"), row.name());
    // Only the kind NotImplemented clears the flag; any other kind reports true.
    EXPECT_EQ(e.find("implemented")->boolean(), row.kind != "NotImplemented") << row.path;
    EXPECT_EQ(e.getString("backend_method"), row.method) << row.path;
    EXPECT_EQ(e.getString("backend_path"), row.backendPath) << row.path;
    EXPECT_EQ(e.getString("summary"), row.description) << row.path;
    // For example, "auth configure" has neither a table line nor a command, so its usage is just
    // "ks auth configure".
    const std::string usage = !row.usage.empty() ? row.usage : !row.command.empty() ? row.commandText() : row.name();
    EXPECT_EQ(e.getString("usage"), usage) << row.path;
    // Gathers the entries whose usage is their bare name. A table line that equals the name would
    // land here too, so the set may hold more than the names tested below.
    if (e.getString("usage") == e.getString("command")) byName.insert(e.getString("command"));
  }
  // With neither a usage line nor a command, an entry shows its own name.
  for (const char* n : {"ks --version", "ks help", "ks help --json", "ks auth login", "ks auth configure",
                        "ks run list --workflow", "ks run list --instance"})
    EXPECT_EQ(byName.count(n), 1u) << n;
  // The quotes are part of the search, so a longer string such as "ks surface" does not match;
  // only a key or a whole value would. The row's kind is thus seen only through "implemented".
  EXPECT_EQ(d.text.find("\"surface\""), std::string::npos);
  EXPECT_EQ(d.text.find("\"requires\""), std::string::npos);
  EXPECT_EQ(d.text.find("\"kind\""), std::string::npos);
}

TEST(HelpJSON, EntriesAsPrinted) {
  Doc d = helpDocument();
  // One whole entry as bytes: the braces in the path stay plain, the angle brackets in the usage
  // are escaped, and the empty summary and capabilities are still printed.
  EXPECT_NE(d.text.find("    {\n"
                        "      \"backend_method\": \"DELETE\",\n"
                        "      \"backend_path\": \"/api/workflows/{definition_id}\",\n"
                        "      \"capabilities\": [],\n"
                        "      \"command\": \"ks workflow delete\",\n"
                        "      \"docs\": \"docs/_ks-cli/llms.txt\",\n"
                        "      \"first_tool\": \"kestrova.start_here\",\n"
                        "      \"implemented\": true,\n"
                        "      \"summary\": \"\",\n"
                        "      \"usage\": \"ks workflow delete \\u003cdefinition_id\\u003e --yes\"\n"
                        "    },\n"),
            std::string::npos);

  const Value& start = entry(d, "ks mcp start");
  EXPECT_FALSE(start.find("implemented")->boolean());
  EXPECT_EQ(start.getString("usage"),
            "ks mcp start (not implemented \xe2\x80\x94 the stdio MCP server is launched by your agent client)");
  // A command without a platform call has empty strings here, not absent keys.
  EXPECT_EQ(start.getString("backend_method"), "");
  EXPECT_EQ(start.getString("backend_path"), "");
  EXPECT_EQ(start.getString("summary"),
            "stdio MCP is launched by the agent client; daemon lifecycle is not implemented.");

  EXPECT_EQ(entry(d, "ks instance ingest list").getString("usage"),
            "ks instance ingest list <instance_id> [--source-type T] [--source-name N] [--all-versions] [--limit N] "
            "[--offset N]");
  EXPECT_EQ(entry(d, "ks instance ingest delete").getString("usage"),
            "ks instance ingest delete <instance_id> <entry_id> --yes");
  // Only the usage table is asked, not the legacy one.
  EXPECT_EQ(entry(d, "ks auth configure").getString("usage"), "ks auth configure");

  const Value& update = entry(d, "ks workflow update");
  // Expected text is looked up in the table, so rewording that line does not break this test.
  EXPECT_EQ(update.getString("usage"), usage::Lookup("workflow update"));
  // An entry has a single path string, so a command with two routes joins them with "or".
  EXPECT_EQ(update.getString("backend_path"),
            "/api/workflows/{workflow_slug}/display-name or /api/workflows/{definition_id}");
  // The table's line wins over a row's differing command.
  EXPECT_EQ(entry(d, "ks auth github-oidc").getString("usage"), usage::Lookup("auth github-oidc"));
  // The query template belongs to the path and keeps its placeholders unfilled.
  EXPECT_EQ(entry(d, "ks memory catalog").getString("backend_path"),
            "/api/workflows/{definition_id}/project-memory/catalog?source_definition_id={source_definition_id}");
}

TEST(HelpJSON, SameWhateverTheProfileEnvironmentOrHome) {
  // Written directly by the writer, this is the reference that each command-line run must match
  // byte for byte.
  Doc d = helpDocument();
  test::CliHarness h;
  // No file is written for staging, and the prod profile below is not JSON, so a run that had to
  // load either could not succeed quietly.
  h.setEnv("KS_PROFILE", "staging");
  h.setEnv("KS_TOKEN", "secret");
  h.writeProfile("prod", "{not json");
  // The third line moves the home to the working folder, where this test has put no profile.
  for (std::vector<std::string> words : {std::vector<std::string>{"help", "--json"},
                                         {"--help", "--json"},
                                         {"--home", h.workDir().path(), "help", "--json"}}) {
    test::RunResult r = h.run(words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both full documents; the first
    // 300 characters are shown instead.
    EXPECT_TRUE(r.out == d.text) << r.out.substr(0, 300);
  }
}

TEST(HelpJSON, FailedWrite) {
  std::ostringstream out;
  // With the bad bit set beforehand, everything written to the stream fails, and the writer has to
  // report that through its return code.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(writeHelpJSON(out), 1);
}

}  // namespace
}  // namespace ks::cli
