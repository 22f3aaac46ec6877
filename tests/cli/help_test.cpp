/*
 * Checks how the ks command line answers requests for help, from the table of usage rows up to a
 * whole command run. The first tests hold the usage rows and help writers to the test data and to
 * the groups; later ones feed word lists to interceptHelp, which prints the top-level text, a
 * writer's text or one usage row, or declines. Expected text often comes from the same table and
 * writers through topLevel, writerText and usageText, so those cases check which answer is chosen,
 * while literal strings elsewhere pin the wording. The closing tests use CliHarness to show that
 * help is answered ahead of dispatch.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/group.h"
#include "cli/help.h"
#include "cli/profile/profile.h"
#include "usage/usage_table.h"
#include "command_data.h"
#include "cli/harness.h"

namespace ks::cli {
namespace {

using Words = std::vector<std::string>;

std::string topLevel() {
  std::ostringstream s;
  writeHelp(s);
  return s.str();
}

// Gives what the writer registered for exactly this path prints. A missing writer is recorded as a
// failure and yields an empty string; EXPECT is needed here because gtest's ASSERT macros work
// only in functions returning void, so the null check below keeps the call from going through an
// empty pointer.
std::string writerText(std::string_view path) {
  HelpWriter w = helpWriterFor(path);
  EXPECT_NE(w, nullptr) << path;
  std::ostringstream s;
  if (w) w(s);
  return s.str();
}

// Builds the one-line answer interceptHelp prints when a path has a usage row but no writer.
// Lookup gives an empty row for an unknown path, which is recorded as a failure, so a mistyped
// path in a case can't pass unnoticed.
std::string usageText(std::string_view path) {
  std::string_view row = usage::Lookup(path);
  EXPECT_FALSE(row.empty()) << path;
  return "usage: " + std::string(row) + "\n";
}

// ---- usage table -----------------------------------------------------------

// The table holds the data's usage rows, in the data's order.
TEST(UsageTable, HoldsEveryRowOncePrefixedByItsGroup) {
  const auto& rows = usage::Rows();
  const auto lines = test::usageLines();
  // Must stop the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(rows.size(), lines.size());
  std::set<std::string_view> paths;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(r.path, lines[i].path);
    EXPECT_EQ(r.row, lines[i].usage) << r.path;
    // insert reports false in second when the path is already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(paths.insert(r.path).second) << "duplicate " << r.path;
    // The group is the first word: "eval run list" gives "eval". A one-word path such as "setup"
    // has no space, so find returns npos and substr keeps the whole path.
    std::string_view group = r.path.substr(0, r.path.find(' '));
    // The 3 is the length of "ks ", so for the group "eval" the first 7 characters must be "ks
    // eval".
    EXPECT_EQ(r.row.substr(0, 3 + group.size()), "ks " + std::string(group)) << r.path;
    EXPECT_EQ(usage::Lookup(r.path), r.row);
  }
}

TEST(UsageTable, TrickyRowsAreKeptByteForByte) {
  EXPECT_EQ(usage::Lookup("memory retract-run"),
            "ks memory retract-run plan|apply <workflow> <run_id> --reason \"<why>\"");
  // The escaped bytes are the UTF-8 form of a long dash. The space after the last escape matters,
  // because a hex escape takes in every hex digit that follows it.
  EXPECT_EQ(usage::Lookup("mcp start"),
            "ks mcp start (not implemented \xE2\x80\x94 the stdio MCP server is launched by your agent client)");
  EXPECT_EQ(usage::Lookup("environment init"),
            "ks environment init [--out DIR] [--force]  (--out is relative to your repository root)");
  EXPECT_EQ(usage::Lookup("workflow update"),
            "ks workflow update <workflow_slug> --name text | ks workflow update <definition_id> "
            "[--description text] [--status DRAFT|LIVE] [--platform-config file]");
  EXPECT_EQ(usage::Lookup("git auto-merge execute"), "ks git auto-merge execute (--body <json-file>|--branches a,b)");
  // The bare group and its test verb are separate paths that give the same row, so a row need not
  // spell out the path it was looked up by.
  EXPECT_EQ(usage::Lookup("view-serving test"), usage::Lookup("view-serving"));
}

TEST(UsageTable, McpManagementRowsFollowOnePattern) {
  // The loop variable is std::string rather than auto because the list holds string literals, and
  // "mcp " + verb would not compile with two character pointers.
  for (std::string verb : {"install", "register", "update", "uninstall", "status", "doctor"}) {
    EXPECT_EQ(usage::Lookup("mcp " + verb),
              "ks mcp " + verb +
                  " [--agent codex,claude,opencode|all] [--install-dir <dir>] [--server <ks-binary>] [--force]");
  }
  EXPECT_EQ(usage::Lookup("mcp serve"), "ks mcp serve");
}

// The two lookups don't fall back on each other: the auth configure row is found by LegacyLookup
// alone. A miss is an empty row, not an error, and that includes a bare group such as "workflow"
// and the empty path.
TEST(UsageTable, LegacyRowIsSeparate) {
  EXPECT_EQ(usage::LegacyLookup("auth configure"), "ks auth configure --token TOKEN [--base-url URL]");
  EXPECT_EQ(usage::Lookup("auth configure"), "");
  EXPECT_EQ(usage::LegacyLookup("auth inspect"), "");
  EXPECT_EQ(usage::Lookup("workflow"), "");
  EXPECT_EQ(usage::Lookup(""), "");
}

// ---- help table ------------------------------------------------------------

TEST(HelpTable, HasEveryEntryOnce) {
  auto entries = helpEntries();
  // The root's, then every group's, in the order of the groups.
  std::size_t count = 1;
  for (const Group* g : groups()) {
    for (const HelpEntry& own : g->help) {
      // Guards the index used just below. Together with the size check after the loops it shows
      // that no group entry is missing and none is left over.
      ASSERT_LT(count, entries.size()) << own.path;
      EXPECT_EQ(entries[count].path, own.path);
      EXPECT_EQ(entries[count].writer, own.writer) << own.path;
      ++count;
    }
  }
  ASSERT_EQ(entries.size(), count);
  EXPECT_EQ(entries.front().path, "");
  EXPECT_EQ(entries.front().writer, &writeRootHelp);
  std::set<std::string_view> paths;
  for (const auto& e : entries) {
    EXPECT_TRUE(paths.insert(e.path).second) << "duplicate " << e.path;
    // Stops here on a null writer, as the next check calls through the pointer.
    ASSERT_NE(e.writer, nullptr) << e.path;
    std::ostringstream s;
    EXPECT_EQ(e.writer(s), 0) << e.path;
    EXPECT_FALSE(s.str().empty()) << e.path;
    EXPECT_EQ(s.str().back(), '\n') << e.path;
    // A listed command whose path has no usage row leaves its indent alone.
    std::istringstream lines(s.str());
    // getline drops the newline, so a blank line arrives empty and passes; a line made only of
    // spaces fails, as it would be an indent with no command after it.
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.empty() || line.find_first_not_of(' ') != std::string::npos) << e.path << ": " << line;
  }
  // Two paths may share one writer. A path that has a usage row but no writer, such as workflow
  // list, gives null, and callers then turn to the row.
  EXPECT_EQ(helpWriterFor("profile revision"), &writeProfileHelp);
  EXPECT_EQ(helpWriterFor("profile"), &writeProfileHelp);
  EXPECT_EQ(helpWriterFor("workflow list"), nullptr);
}

TEST(HelpTable, WriterWinsOverUsageRow) {
  for (std::string_view path : {"setup", "api-resources", "workflow delete", "profile revision"}) {
    // Each path here has both a row and a writer; without the row the case would say nothing about
    // which of them wins.
    ASSERT_FALSE(usage::Lookup(path).empty()) << path;
    std::ostringstream s;
    EXPECT_EQ(writeHelpForPath(path, s), 0);
    EXPECT_EQ(s.str(), writerText(path)) << path;
  }
  std::ostringstream s;
  // writeHelpForPath matches whole paths and doesn't shorten them as interceptHelp does: "auth
  // configure extra" finds nothing though "auth configure" has a writer. Both misses share the
  // stream, so the last check covers the two of them.
  EXPECT_EQ(writeHelpForPath("nope", s), std::nullopt);
  EXPECT_EQ(writeHelpForPath("auth configure extra", s), std::nullopt);
  EXPECT_EQ(s.str(), "");
}

// A help's list of commands takes the rows from the usage table: a row of
// alternatives is a line each, a bar inside one command splits nothing, and a
// note starts at its column, or one space after a row that reaches it.
TEST(HelpRows, ListTheUsageRowsAndAlignTheNotes) {
  // Three paths give four lines, because deploy status has two alternatives while the bar in
  // set-precondition stands inside parentheses.
  EXPECT_EQ(helpRows({"workflow list", "environment set-precondition", "deploy status"}),
            "  ks workflow list\n"
            "  ks environment set-precondition --env <key> (--requires <key> | --clear)\n"
            "  ks deploy status <job_id>\n"
            "  ks deploy status --workflow <ref>\n");
  EXPECT_EQ(helpRows({}), "");
  // The indented row is 18 characters long, so 6 spaces bring the note to column 24.
  EXPECT_EQ(helpRowWithNote("workflow list", "every workflow", 24), "  ks workflow list      every workflow\n");
  // The last argument picks the alternative, counted from 0. The second one is 35 characters with
  // its indent, which leaves 5 spaces up to column 40.
  EXPECT_EQ(helpRowWithNote("deploy status", "the newest", 40, 1),
            "  ks deploy status --workflow <ref>     the newest\n");
  // This row is 37 characters with its indent, already past column 10, so the note follows after
  // one space.
  EXPECT_EQ(helpRowWithNote("workflow inspect", "one", 10), "  ks workflow inspect <definition_id> one\n");
  EXPECT_EQ(helpRowWithNote("workflow list", "x", 0), "  ks workflow list x\n");
}

// ---- interception ----------------------------------------------------------

enum class Answer { None, Root, Writer, Usage };
// A command line, as the words after ks, with the answer it should get. The path is the one that
// answers, not the one typed: "workflow inspect abc -h" expects "workflow inspect", and "evals run
// list --help" expects "eval run list".
struct InterceptCase {
  Words words;
  Answer answer;
  std::string path;  // for Writer and Usage
};

// Words after the known path are dropped until something answers: in "workflow frobnicate --help"
// only "workflow" is known, so its writer replies. An unknown first word gets no answer, yet an
// empty first word gets the top-level text.
TEST(InterceptHelp, AnswersTheLongestKnownPrefix) {
  const std::vector<InterceptCase> cases = {
      {{"workflow", "-h"}, Answer::Writer, "workflow"},
      {{"workflow", "list", "-h"}, Answer::Usage, "workflow list"},
      {{"workflow", "inspect", "abc", "-h"}, Answer::Usage, "workflow inspect"},
      {{"workflow", "frobnicate", "--help"}, Answer::Writer, "workflow"},
      {{"trace", "get", "abc", "--view-mode=internal", "-h"}, Answer::Usage, "trace get"},
      {{"trace", "get", "abc", "--output=tree", "-h"}, Answer::Usage, "trace get"},
      {{"trace", "evals", "-h"}, Answer::Writer, "trace"},
      {{"auth", "configure", "--help"}, Answer::Writer, "auth configure"},
      {{"auth", "login", "--no-browser", "x", "-h"}, Answer::Writer, "auth login"},
      {{"mcp", "install", "-h"}, Answer::Usage, "mcp install"},
      {{"setup", "-h"}, Answer::Writer, "setup"},
      {{"profile", "revision", "-h"}, Answer::Writer, "profile revision"},
      {{"profile", "revision", "list", "wf", "-h"}, Answer::Usage, "profile revision list"},
      {{"eval", "list", "add", "wf", "list-id", "--help"}, Answer::Writer, "eval list add"},
      // the alias applies to the first word only
      {{"evals", "run", "list", "--help"}, Answer::Usage, "eval run list"},
      {{"evals", "-h"}, Answer::Writer, "eval"},
      {{"evals", "list", "items", "-h"}, Answer::Usage, "eval list items"},
      // help flag first, or the help verb first: the top-level usage
      {{"-h"}, Answer::Root, ""},
      {{"--help", "workflow"}, Answer::Root, ""},
      {{"help"}, Answer::Root, ""},
      {{"help", "workflow"}, Answer::Root, ""},
      // a lone "-" is not a bare flag; "x=y" style words take nothing
      {{"workflow", "list", "-", "-h"}, Answer::Usage, "workflow list"},
      {{"workflow", "list", "-h", "-h"}, Answer::Usage, "workflow list"},
      // a help flag right after a bare flag is that flag's value
      {{"workflow", "jobs", "abc", "--limit", "-h"}, Answer::None, ""},
      {{"workflow", "list", "-x", "--help"}, Answer::None, ""},
      {{"workflow", "--limit", "-h", "--help"}, Answer::None, ""},
      // "--" ends the scan
      {{"workflow", "list", "--", "-h"}, Answer::None, ""},
      {{"--", "-h"}, Answer::None, ""},
      // no known prefix, or no help token at all
      {{"frobnicate", "-h"}, Answer::None, ""},
      {{"", "x", "-h"}, Answer::Root, ""},
      {{"workflow", "help"}, Answer::None, ""},
      {{"evals"}, Answer::None, ""},
      {{}, Answer::None, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += " " + w;
    // Names the command line in any failure below, since all the cases share the same checks.
    SCOPED_TRACE("ks" + line);
    std::ostringstream out;
    // An empty optional means the words are not a help request that can be answered here, while a
    // number is the exit code of an answer already written.
    std::optional<int> code = interceptHelp(c.words, out);
    switch (c.answer) {
      case Answer::None:
        EXPECT_EQ(code, std::nullopt);
        // Declining must leave the stream untouched, or stray help would come before the output of
        // the command that then runs.
        EXPECT_EQ(out.str(), "");
        break;
      case Answer::Root:
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out.str(), topLevel());
        break;
      case Answer::Writer:
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out.str(), writerText(c.path));
        break;
      case Answer::Usage:
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out.str(), usageText(c.path));
        break;
    }
  }
}

// Spells the text out in full, where the table of cases builds it with usageText, so a change of
// prefix or line ending shows here. The second row says "ks eval" although "evals" was typed.
TEST(InterceptHelp, PrintsTheRowItself) {
  std::ostringstream a, b;
  EXPECT_EQ(interceptHelp({"workflow", "list", "-h"}, a), 0);
  EXPECT_EQ(a.str(), "usage: ks workflow list\n");
  EXPECT_EQ(interceptHelp({"evals", "run", "list", "--help"}, b), 0);
  EXPECT_EQ(b.str(), "usage: ks eval run list <workflow_ref> [--eval-list id]\n");
}

// The exit code depends on who answers. Printing a usage row reports a failed stream as 1, while
// the writers checked here return 0 whatever state the stream is in.
TEST(InterceptHelp, FailedUsageWriteGivesOneWritersGiveZero) {
  std::ostringstream bad;
  // With badbit set beforehand every insertion fails, as it would on a broken output.
  bad.setstate(std::ios::badbit);
  EXPECT_EQ(interceptHelp({"workflow", "list", "-h"}, bad), 1);
  EXPECT_EQ(writeUsage(bad, "ks x"), 1);
  EXPECT_EQ(interceptHelp({"workflow", "-h"}, bad), 0);
  EXPECT_EQ(interceptHelp({"-h"}, bad), 0);
  EXPECT_EQ(writeHelp(bad), 0);
}

// The index counts words from 0, and verb tells the leading word "help" from a flag. The result is
// optional, so it is asserted before it is read.
TEST(HelpToken, ReportsPositionAndVerb) {
  auto t = helpTokenIndex({"help", "-h"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->index, 0u);
  EXPECT_TRUE(t->verb);
  // The -h at index 3 is the value of --limit; "x" then stands between, so the --help at index 5
  // is the one that counts.
  t = helpTokenIndex({"trace", "get", "--limit", "-h", "x", "--help"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->index, 5u);
  EXPECT_FALSE(t->verb);
  EXPECT_FALSE(helpTokenIndex({"trace", "help"}));
}

// ---- help requests ---------------------------------------------------------

TEST(IsHelpRequest, FollowsTheScanRules) {
  const std::vector<std::pair<Words, bool>> cases = {
      {{"help"}, true},
      {{"-h"}, true},
      {{"--help", "x"}, true},
      {{"get", "help"}, false},  // "help" only counts first
      {{"get", "abc", "-h"}, true},
      {{"get", "--limit", "-h"}, false},
      {{"get", "--limit=3", "-h"}, true},
      {{"get", "-", "--help"}, true},
      {{"--", "-h"}, false},
      {{"get", "--", "--help"}, false},
      {{"-h", "--"}, true},
      {{}, false},
      {{"get", "-help"}, false},
  };
  for (const auto& [words, want] : cases) {
    std::string line;
    for (const auto& w : words) line += " " + w;
    EXPECT_EQ(isHelpRequest(words), want) << line;
  }
}

// A bare flag starts with a dash, has something after it and holds no "=", so it may take the next
// word as its value.
TEST(HelpWords, BareFlagAndHelpWordTests) {
  EXPECT_TRUE(isBareFlag("-x"));
  EXPECT_TRUE(isBareFlag("--limit"));
  // A help flag is itself a bare flag. This is why "workflow --limit -h --help" asks for no help:
  // -h goes to --limit, and --help follows a bare flag in turn.
  EXPECT_TRUE(isBareFlag("-h"));
  EXPECT_FALSE(isBareFlag("-"));
  EXPECT_FALSE(isBareFlag(""));
  EXPECT_FALSE(isBareFlag("--limit=3"));
  EXPECT_FALSE(isBareFlag("limit"));
  for (std::string_view w : {"help", "-h", "--help"}) {
    EXPECT_TRUE(isHelpArg(w)) << w;
  }
  // Help words match exactly, with case and number of dashes included.
  for (std::string_view w : {"HELP", "-help", "--h", "h", ""}) {
    EXPECT_FALSE(isHelpArg(w)) << w;
  }
}

// ---- side tables -----------------------------------------------------------

TEST(SideTables, Alias) {
  EXPECT_EQ(resolveAlias("evals"), "eval");
  EXPECT_EQ(resolveAlias("eval"), "eval");
  // Words that are not aliases come back unchanged; a plural ending alone makes no alias.
  EXPECT_EQ(resolveAlias("workflows"), "workflows");
}

// ---- top-level usage -------------------------------------------------------

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(TopLevelUsage, OpensAndClosesWithTheFixedLines) {
  std::string text = topLevel();
  // rfind with position 0 can match only at the very start, which makes this a starts-with test.
  EXPECT_EQ(text.rfind("ks - Kestrova CLI\n\nBuild, run, inspect, and ship AI workflows. "
                       "Run \"ks <group>\" for a group's commands.\n",
                       0),
            0u);
  const std::string tail = "\nDocs: docs/_ks-cli/llms.txt\n";
  // Keeps the unsigned subtraction below from wrapping round when the text is shorter than its
  // expected ending.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  std::ostringstream root;
  EXPECT_EQ(writeRootHelp(root), 0);
  EXPECT_EQ(root.str(), text);
}

TEST(TopLevelUsage, SectionsInOrderWithTheirKeyEntries) {
  const std::vector<std::string> want = {
      "GLOBAL OPTIONS",
      "  --profile NAME",
      "(--profile > KS_PROFILE > prod)",
      "SETUP",
      "  auth login|github-oidc|inspect|profile|configure|probe-write",
      "  mcp install|status|doctor|update|uninstall [--agent codex,claude,opencode|all]",
      "\"ks mcp\"",
      "DISCOVER (read the builder surface)",
      "  api-resources [--output table]",
      "WORKFLOW (the builder shell)",
      "  workflow export <id> > f.json",
      "RUN (prove it)",
      "  run test <id> --payload f.json",
      "  # ",
      "\"ks instance file ...\"",
      "TRACE (diagnose)",
      "  trace step <run-id|trace-id> <operation-span-id>",
      "PROJECT MEMORY (read recorded memory; backfill past runs into Mnemora)",
      "PROFILE REVISIONS (propose, back-test, activate lender configuration)",
      "IDENTITY (orgs, invites, members)",
      "BILLING (org balance & top-ups)",
      "INSTANCES / EVAL / DEPLOY / RELEASE / VIEWS",
      "\"deploy draft\" or \"deploy list\"",
      "  view-serving smoke|test --workflow <id> [--view <slug>] [--instance <id>]",
      "GLOBAL FLAGS (accepted before any command)",
      "\"ks auth inspect\"",
      "  --version",
      "EXAMPLES",
      "  ks --org ",
      "kestrova.start_here",
  };
  std::string text = topLevel();
  std::size_t at = 0;
  for (const auto& w : want) {
    std::size_t found = text.find(w, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << w;
    // Each search starts after the last match, so a text that appears only earlier counts as
    // missing.
    at = found + w.size();
  }
}

// Entry lines: two-space indent, descriptions from column 33; an entry too
// wide for the column puts its description on the next line, indented by 33.
TEST(TopLevelUsage, DescriptionsStartAtColumn33) {
  // Counted from 0: 33 characters stand before the description.
  const std::size_t col = 33;
  const std::string pad(col, ' ');
  auto ls = lines(topLevel());
  int entries = 0, wrapped = 0;
  // Stops one short so that the next line can be read; writing i + 1 on the left also keeps an
  // empty list from wrapping below zero.
  for (std::size_t i = 0; i + 1 < ls.size(); ++i) {
    const std::string& l = ls[i];
    if (l == "EXAMPLES") break;
    // Exactly two spaces mark an entry. A third space means a continuation line and "#" a remark,
    // and neither is held to the column.
    bool entry = l.size() > 2 && l.rfind("  ", 0) == 0 && l[2] != ' ' && l[2] != '#';
    if (!entry) continue;
    SCOPED_TRACE(l);
    ++entries;
    const std::string& next = ls[i + 1];
    if (next.rfind(pad, 0) == 0) {
      ++wrapped;
      // An entry of 32 characters still leaves one space before the description at 33; from 33 on
      // there is no room, and only then may it wrap.
      EXPECT_GE(l.size(), col) << "an entry that fits the column was wrapped";
      EXPECT_GT(next.size(), col);
      EXPECT_NE(next[col], ' ');
      continue;
    }
    ASSERT_GT(l.size(), col);
    EXPECT_EQ(l[col - 1], ' ');
    EXPECT_NE(l[col], ' ');
  }
  // These floors keep the test from passing on nothing if the layout changed so that no line
  // counted as an entry.
  EXPECT_GE(entries, 40);
  EXPECT_GE(wrapped, 10);
}

// ---- through the command line ----------------------------------------------

TEST(HelpThroughRun, AnsweredBeforeDispatch) {
  test::CliHarness h;
  auto r = h.run({"help", "workflow"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, topLevel());
  EXPECT_EQ(r.err, "");

  // Global flags are taken off before the path is matched, so "workflow list" is what answers. The
  // test itself writes no profile named dev.
  r = h.run({"--profile", "dev", "workflow", "list", "-h"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "usage: ks workflow list\n");
  EXPECT_EQ(r.err, "");

  r = h.run({"evals", "run", "list", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, usageText("eval run list"));

  // interceptHelp declines an unknown command, so dispatch reports it: exit 2, with the top-level
  // text on the error stream and standard output left empty.
  r = h.run({"frobnicate", "-h"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unknown command: frobnicate\n" + topLevel());
}

TEST(HelpThroughRun, EveryPathNamesADispatchedGroup) {
  // The begin and end come from two calls, so dispatchWords has to hand out the same lasting
  // sequence each time.
  std::set<std::string_view> groups(dispatchWords().begin(), dispatchWords().end());
  for (const auto& r : usage::Rows()) {
    EXPECT_TRUE(groups.count(r.path.substr(0, r.path.find(' ')))) << r.path;
  }
  for (const auto& e : helpEntries()) {
    // The root entry has the empty path and belongs to no group.
    if (e.path.empty()) continue;
    EXPECT_TRUE(groups.count(e.path.substr(0, e.path.find(' ')))) << e.path;
  }
}

}  // namespace
}  // namespace ks::cli
