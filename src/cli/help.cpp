/*
 * Writes local help and finds the right text for a command path. Two tables feed it: the help
 * table, made of the root text and the registered groups' help entries, and the usage table, which
 * gives a row for a path. writeHelpForPath asks the help table first and prints the usage row only
 * when no writer is found. helpRows and helpRowWithNote build list lines from the same usage rows,
 * after alternatives has split a row that holds several commands. The help table is built once, on
 * first use, and shared by later calls.
 */
#include "cli/help.h"

#include <algorithm>
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/group.h"
#include "usage/usage_table.h"

namespace ks::cli {
namespace {

// Descriptions start at column 33; an entry too wide for the column puts its
// description on the next line, indented to the same column.
constexpr std::string_view kTopLevelUsage = R"ks(ks - Kestrova CLI

Build, run, inspect, and ship AI workflows. Run "ks <group>" for a group's commands.

GLOBAL OPTIONS
  --profile NAME                 Select a global environment profile (--profile > KS_PROFILE > prod)
  --home DIR                     Override the user home for harnesses and installs

SETUP
  setup                          One step: auth login, then register the MCP with your agents
  version                        Print CLI version/build
  auth login|github-oidc|inspect|profile|configure|probe-write
                                 Authenticate (github-oidc is the GitHub Actions path, no stored secret)
  mcp install|status|doctor|update|uninstall [--agent codex,claude,opencode|all]
                                 Manage the MCP server that agents launch ("ks mcp")

DISCOVER (read the builder surface)
  surface overview|resources|operations|step
                                 Builder steps, operations, resources and step gateways
  api-resources [--output table] Resource nouns of the builder and CLI catalogues

WORKFLOW (the builder shell)
  workflow list                  List workflows in the organization
  workflow create <name>         Create a workflow
  workflow inspect <id>          Show a workflow and warn about stale configuration
  workflow export <id> > f.json  Dump the full config (a proof artifact)
  workflow diff|duplicate|delete|versions|version-history|version-diff
                                 Compare, copy, delete and browse versions

RUN (prove it)
  run test <id> --payload f.json Test-run a workflow with a raw payload
  run create|partial|rerun       Run an instance, fully, partially or again
  run result <run_id>            Print a run's result with hints
  run artifact <run_id>          Print a run's artifact
  run inspect|files|list <...>   Inspect a run, list its files, list runs
  # File-based workflows: upload with "ks instance file ...", then run the instance

TRACE (diagnose)
  trace list [--limit N]         List recent traces
  trace get <run_id> [--output tree] [--view-mode customer]
                                 Full trace by run id (falls back to trace id)
  trace search <run-id|trace-id> <query>
                                 Search the spans of a trace
  trace step <run-id|trace-id> <operation-span-id>
                                 One operation span in detail

PROJECT MEMORY (read recorded memory; backfill past runs into Mnemora)
  memory catalog|search|history|preview|missing|backfill|status|job|retract-run
                                 Read recorded memory, preview and backfill past runs

PROFILE REVISIONS (propose, back-test, activate lender configuration)
  profile revision list|get|create|activate|backtest
                                 DRAFT -> back-test -> human activation (the only profile write a machine credential can make)

IDENTITY (orgs, invites, members)
  org list|get|update|delete     Organizations the token can see
  org invite|invites|invite-resend|invite-cancel <id>
                                 Invite people and manage pending invites
  org members|member-role|member-remove <id>
                                 List members, change roles, remove members

BILLING (org balance & top-ups)
  billing status|ledger|top-ups|top-up|auto-recharge
                                 Balance, ledger, top-ups and auto-recharge
  billing admin run-trace|balance-check|reconciliation-runs|drift
                                 Super-admin reconciliation audit reads

INSTANCES / EVAL / DEPLOY / RELEASE / VIEWS
  instance create|list|get|patch|file|data|repair|backfill
                                 Instances of a workflow, their files and data
  eval lists|list|run|result|review|packet
                                 Evaluation lists, runs, results and review
  deploy draft <id>              Build a draft deploy (prints a job_id)
  deploy status <job_id>         Status of a deploy job (job_id from "deploy draft" or "deploy list")
  deploy preview|release|list|releases|release-status
                                 Preview, release and list deploys
  release tag suggest|create     Suggest or create a release tag
  environment init|plan|apply|promote|verify|list|show
                                 Plan, apply, promote and verify environments
  view-source init|package|upload
                                 Scaffold, package and upload a custom view's source
  view-serving smoke|test --workflow <id> [--view <slug>] [--instance <id>]
                                 Check that a workflow's views are served
  git branches|sync-status|auto-merge|resource-state|pr-status
                                 Branches, sync status, auto-merge and pull requests

GLOBAL FLAGS (accepted before any command)
  --home <dir>                   Override the user home
  --org <id>                     Run the command in one of the organizations the token covers (see "ks auth inspect")
  --help|-h                      Usage for the command path, printed locally
  --version                      Print the version record

EXAMPLES
  ks workflow create --name "Loan intake"
  ks run test <id> --payload payload.json && ks trace get <run_id> --output tree
  ks deploy draft <id> && ks deploy status <job_id>
  ks --org <organization-id> workflow list

Builder-step configuration writes are MCP-native: agents launch the MCP server ("ks mcp") and use
kestrova.start_here, then next_operations, then apply_step_change (dry run first).
Docs: docs/_ks-cli/llms.txt)ks";

}  // namespace

int writeHelp(std::ostream& out) {
  out << kTopLevelUsage << '\n';
  out.flush();
  return exitcode::kSuccess;
}

int writeRootHelp(std::ostream& out) { return writeHelp(out); }

int writeUsage(std::ostream& out, std::string_view row) {
  out << "usage: " << row << '\n';
  out.flush();
  // Tested after the flush, so that an error which only shows when buffered text is written out
  // still gives the failure code.
  return out ? exitcode::kSuccess : exitcode::kFailure;
}

namespace {

// The alternatives of a row, each a command line of its own: "ks a | ks b"
// is "ks a" and "ks b". A bar inside one command ("(--requires <key> |
// --clear)") separates no alternatives.
std::vector<std::string_view> alternatives(std::string_view row) {
  constexpr std::string_view kBetween = " | ";
  std::vector<std::string_view> parts;
  // For "ks a | ks b" the match is at 4: "ks a" is stored, 7 characters are removed and "ks b" is
  // left. The shortened row is searched again until no match remains.
  for (std::size_t at = row.find(" | ks "); at != std::string_view::npos; at = row.find(" | ks ")) {
    parts.push_back(row.substr(0, at));
    // Skips the bar and its spaces but not the "ks " that the search also matched, so the next
    // part stays a full command line.
    row.remove_prefix(at + kBetween.size());
  }
  // The rest is added even when nothing was split, so the result holds at least one part, which is
  // empty for an empty row. The parts are views into the row's text and must not outlive it.
  parts.push_back(row);
  return parts;
}

}  // namespace

// A path listed twice is printed twice, and one with an empty row still gives a line of two
// spaces.
std::string helpRows(std::initializer_list<std::string_view> paths) {
  std::string lines;
  for (std::string_view path : paths)
    for (std::string_view row : alternatives(usage::Lookup(path))) lines.append("  ").append(row).append("\n");
  return lines;
}

std::string helpRowWithNote(std::string_view path, std::string_view note, std::size_t column, std::size_t alternative) {
  const std::vector<std::string_view> rows = alternatives(usage::Lookup(path));
  std::string line = "  ";
  // An index past the last alternative adds nothing, and the line then holds only spaces and the
  // note.
  if (alternative < rows.size()) line += rows[alternative];
  // Pads to the column, counted from 0, and keeps at least one space. With column 32, a line of 13
  // characters grows to 32 and one of 40 grows to 41, so a long row pushes the note right and is
  // never cut.
  line.resize(std::max(column, line.size() + 1), ' ');
  return line.append(note).append("\n");
}

// The root first, then every group's entries in group order; a path in both
// this table and the usage table is answered from here.
std::span<const HelpEntry> helpEntries() {
  // A static local, so the span handed out stays valid after the call. The groups' entries are
  // copied in once and the table is not rebuilt.
  static const std::vector<HelpEntry> table = [] {
    // The empty path makes a lookup of "" find the top-level text.
    std::vector<HelpEntry> t{{"", writeRootHelp}};
    for (const Group* g : groups()) t.insert(t.end(), g->help.begin(), g->help.end());
    return t;
  }();
  return table;
}

// Searches in table order for an exact match, so "auth login" does not fall back to "auth", and of
// two equal paths the first is used. Aliases are not resolved here.
HelpWriter helpWriterFor(std::string_view path) {
  auto entries = helpEntries();
  auto it = std::find_if(entries.begin(), entries.end(), [&](const HelpEntry& e) { return e.path == path; });
  return it == entries.end() ? nullptr : it->writer;
}

// An empty optional means that the path is unknown, which differs from the failure code for a
// usage row that could not be written.
std::optional<int> writeHelpForPath(std::string_view path, std::ostream& out) {
  if (HelpWriter w = helpWriterFor(path)) return w(out);
  std::string_view row = usage::Lookup(path);
  if (!row.empty()) return writeUsage(out, row);
  return std::nullopt;
}

// The returned view is either the group's own word or the argument itself, so for an unknown word
// it is valid only as long as the caller's text.
std::string_view resolveAlias(std::string_view word) {
  const Group* g = findGroup(word);
  return g ? g->word : word;
}

}  // namespace ks::cli
