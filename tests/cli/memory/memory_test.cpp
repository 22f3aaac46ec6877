// The project-memory group: dispatch and help words, local refusals (which
// never reach the platform), each sub-command's request, the hinted statuses
// and the order of checks against reference resolution.
#include <gtest/gtest.h>

#include "usage/usage_table.h"
#include "fake_platform.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "json/json.h"

namespace ks::test {
namespace {

// Runs `ks memory` commands against a fake platform and checks both ends: the exit code and text
// the user gets, and the requests the platform recorded. Many expected usage texts are read from
// the usage table, so they follow a change there. Workflow names cost a lookup request before the
// command's own request, while kID goes straight into the path; the request counts rely on that
// difference. fake.clear() drops the recorded requests but keeps the registered answers, so a test
// can register its workflows once and count afresh for each case.
constexpr const char* kSrc = "11111111-2222-3333-4444-555555555555";
const std::string kGroupUsage = usageLineOf("memory");

// Gives the table's row for a path such as "memory search" without the "usage: " lead, which
// callers put in front themselves; usageLineOf already includes it. The copy into a std::string
// lets the result be joined with +.
std::string row(std::string_view path) { return std::string(usage::Lookup(path)); }

class MemoryCommands : public GroupTest {
 protected:
  // The group word is given here once, so the word lists passed to ks() start at the sub-command.
  MemoryCommands() : GroupTest("memory") {}
  // Answers the workflow search for each name with its id.
  void knowWorkflows(std::map<std::string, std::string> byName) {
    // The map is captured by value because the handler runs after this function has returned. A
    // search text that equals no key gets an empty list, which the command reports as a workflow
    // not found. Id and name are pasted into the JSON unescaped, so test data must not hold quotes
    // or backslashes.
    fake.on("POST", "/api/dashboard/workflows", [byName](const Recorded& r) {
      auto body = json::parse(r.body);
      const std::string search = body ? body->getString("search") : "";
      auto it = byName.find(search);
      if (it == byName.end()) return json(200, R"({"data":[]})");
      return json(200, R"({"data":[{"id":")" + it->second + R"(","name":")" + it->first + R"("}]})");
    });
  }
};

TEST_F(MemoryCommands, GroupWordsAndHelpTexts) {
  // `index drop now` has two faults, an unknown verb and a surplus word, and must report the
  // surplus word; without it, `index drop` reports the verb.
  const RefusalCase cases[] = {
      {{}, 1, kGroupUsage},
      {{"get"}, 1, "unknown memory command: get"},
      {{"index"}, 1, usageLineOf("memory index")},
      {{"index", "drop"}, 1, "unknown index command: drop (want status, rebuild or reconcile)"},
      {{"index", "status", "now"}, 1, "ks memory index status takes no arguments, got \"now\""},
      {{"index", "drop", "now"}, 1, "ks memory index drop takes no arguments, got \"now\""},
      {{"retract-run"}, 1, "usage: " + row("memory retract-run")},
      {{"retract-run", "undo"}, 1, "unknown retract-run verb: undo (want plan or apply)"},
  };
  expectRefusals(cases);

  // `begins` must match the start of stdout and `contains` may sit anywhere in it. Leaving
  // `contains` empty makes the check stricter: stdout must then equal `begins` exactly.
  struct Help {
    std::vector<std::string> words;
    std::string begins;
    std::string contains;
  };
  // The two spellings of help are not interchangeable. `index --help` prints the group's text but
  // `index help` the index's own; `retract-run help` gives a longer text, while `retract-run
  // --help` gives just its usage row. In `job wf j --help` the flag still wins after complete
  // arguments.
  const Help helps[] = {
      {{"help"}, std::string(kGroupUsage) + "\n", "<workflow> accepts a workflow UUID, exact name, or exact slug."},
      {{"--help"}, std::string(kGroupUsage) + "\n", "Index maintenance (deployment-wide, so no <workflow>):"},
      {{"index", "--help"}, std::string(kGroupUsage) + "\n", "Reading memory:"},
      {{"index", "help"}, usageLineOf("memory index") + "\n", "NOT USABLE FROM ks TODAY"},
      {{"index", "status", "help"}, "usage: ks memory index status\n", ""},
      {{"index", "rebuild", "help"}, "usage: ks memory index rebuild\n", ""},
      {{"retract-run", "help"},
       "usage: ks memory retract-run plan|apply <workflow> <run_id> --reason \"<why>\"\n",
       "mnemora.invalidate"},
      {{"retract-run", "--help"}, "usage: " + row("memory retract-run") + "\n", ""},
      {{"retract-run", "plan", "help"},
       "usage: ks memory retract-run plan <workflow> <run_id> [--reason \"<why>\"]\n",
       ""},
      {{"retract-run", "apply", "help"},
       "usage: ks memory retract-run apply <workflow> <run_id> --reason \"<why>\"\n",
       ""},
      {{"search", "help"}, "usage: " + row("memory search") + "\n", ""},
      {{"job", "wf", "j", "--help"}, "usage: " + row("memory job") + "\n", ""},
      {{"status", "help"}, "usage: ks memory status <workflow>\n", ""},
  };
  for (const Help& c : helps) {
    RunResult r = ks(c.words);
    EXPECT_EQ(r.code, 0) << label(c.words) << r.err;
    EXPECT_EQ(r.out.rfind(c.begins, 0), 0u) << label(c.words) << r.out;
    // An empty `contains` is found at position 0, so this passes for such cases and the exact
    // comparison below does the work.
    EXPECT_NE(r.out.find(c.contains), std::string::npos) << label(c.words);
    if (c.contains.empty()) {
      EXPECT_EQ(r.out, c.begins) << label(c.words);
    }
  }

  // The group help names every sub-command row and its flags.
  RunResult help = ks({"help"});
  for (const auto& u : usage::Rows()) {
    // The trailing space keeps rows of the form "memory <sub-command>" and skips other groups as
    // well as a bare "memory" path.
    if (std::string_view(u.path).rfind("memory ", 0) != 0) continue;
    EXPECT_NE(help.out.find(std::string(u.row)), std::string::npos) << u.path;
  }
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(MemoryCommands, LocalRefusalsNeverReachThePlatform) {
  const std::string searchUsage = "usage: " + row("memory search");
  const std::string historyUsage = "usage: " + row("memory history");
  // Expected when no --where names a field starting with `identifiers.`. Having some filter is not
  // enough: `status=open` together with `ident.k=v` is still refused.
  const std::string scope =
      "at least one --where identifiers.KEY=VALUE is required; Project Memory reads are scoped to one project";
  // Exit 2 here marks a surplus positional word; the commands' own checks exit 1. Some cases hold
  // two faults to fix the order: `search wf --type loan extra` also lacks a scope, yet the surplus
  // word is reported. Limits are tried just outside their range, 0 and 21 for search and 101 for
  // history. A repeated --reason takes the last value, so `--reason why --reason=` counts as
  // having none.
  const RefusalCase cases[] = {
      {{"search"}, 1, searchUsage},
      {{"search", " "}, 1, searchUsage},
      {{"search", "wf", "--where", "identifiers.k=v"}, 1, "--type is required"},
      {{"search", "wf", "--type", "loan", "--where", "identifiers.k=v", "--limit", "21"},
       1,
       "--limit must be between 1 and 20"},
      {{"search", "wf", "--type", "loan", "--where", "identifiers.k=v", "--limit", "0"},
       1,
       "--limit must be between 1 and 20"},
      {{"search", "wf", "--type", "loan", "--where", "identifiers.k"},
       1,
       "--where must look like field=value, got \"identifiers.k\""},
      {{"search", "wf", "--type", "loan", "--where", " =v"}, 1, "--where must look like field=value, got \"=v\""},
      {{"search", "wf", "--type", "loan", "--where", "identifiers.k="},
       1,
       "--where must look like field=value, got \"identifiers.k=\""},
      {{"search", "wf", "--type", "loan"}, 1, scope},
      {{"search", "wf", "--type", "loan", "--where", "status=open", "--where", "ident.k=v"}, 1, scope},
      {{"search", "wf", "--type", "loan", "extra"}, 2, "unexpected argument \"extra\"; " + searchUsage},
      {{"history", "wf"}, 1, historyUsage},
      {{"history", "wf", "  "}, 1, historyUsage},
      {{"history", "wf", "e1"}, 1, "--type is required"},
      {{"history", "wf", "e1", "--type", "loan", "--limit", "101"}, 1, "--limit must be between 1 and 100"},
      {{"schemas"}, 1, "usage: " + row("memory schemas")},
      {{"catalog", "wf", "x"}, 2, "unexpected argument \"x\"; usage: " + row("memory catalog")},
      {{"preview"}, 1, "usage: ks memory preview <workflow>"},
      {{"preview", "wf", "x"}, 2, "unexpected argument \"x\"; usage: ks memory preview <workflow>"},
      {{"missing", "wf", "x"}, 2, "unexpected argument \"x\"; usage: ks memory missing <workflow>"},
      {{"status", "wf", "x"}, 2, "unexpected argument \"x\"; usage: ks memory status <workflow>"},
      {{"backfill"}, 1, "usage: ks memory backfill <workflow>"},
      {{"backfill", "wf", "x"}, 2, "unexpected argument \"x\"; usage: ks memory backfill <workflow>"},
      {{"job", "wf"}, 1, "usage: " + row("memory job")},
      {{"job", "wf", " "}, 1, "usage: " + row("memory job")},
      {{"retract-run", "plan", "wf"}, 1, "usage: ks memory retract-run plan <workflow> <run_id> [--reason \"<why>\"]"},
      {{"retract-run", "apply", " ", "r"},
       1,
       "usage: ks memory retract-run apply <workflow> <run_id> --reason \"<why>\""},
      {{"retract-run", "plan", "wf", "r", "--reason"}, 1, "--reason needs a value"},
      {{"retract-run", "plan", "wf", "r", "-reason", "x"}, 1, "unknown flag: -reason"},
      {{"retract-run", "plan", "wf", "r", "--why"}, 1, "unknown flag: --why"},
      {{"retract-run", "apply", "wf", "r"}, 1, "--reason is required for apply (recorded in the audit trail)"},
      {{"retract-run", "apply", "wf", "r", "--reason", "  "},
       1,
       "--reason is required for apply (recorded in the audit trail)"},
      {{"retract-run", "apply", "wf", "r", "--reason", "why", "--reason="},
       1,
       "--reason is required for apply (recorded in the audit trail)"},
  };
  expectRefusals(cases);

  // Flag-layer faults: the layer's own report, exit 2.
  for (std::vector<std::string> words : {std::vector<std::string>{"search", "wf", "--where", " "},
                                         {"history", "wf", "e", "--bogus"},
                                         {"schemas", "wf", "--source"}}) {
    // A blank --where value is rejected while flags are parsed and exits 2, unlike ` =v` above,
    // which gets past parsing and is refused by the command with exit 1.
    RunResult r = ks(words);
    EXPECT_EQ(r.code, 2) << label(words);
    EXPECT_NE(r.err.find("Usage of memory " + words[0] + ":"), std::string::npos) << label(words) << r.err;
  }
  EXPECT_EQ(fake.count(), 0u);
}

// Each case gives the words, then the method, target and body the platform must receive. Bodies
// are compared as text, so key order and escaping count too.
TEST_F(MemoryCommands, EachSubCommandSendsItsRequest) {
  const std::string w = std::string("/api/workflows/") + kID;
  // For these reads the source definition defaults to the workflow itself: a missing or blank
  // --source sends kID, and --source kSrc replaces it in the query or in definition_ids while the
  // path keeps kID.
  const std::string pm = w + "/project-memory/";
  // GET on this path reads the status and POST starts a backfill, so for `status` and `backfill`
  // the method alone tells the two requests apart.
  const std::string bf = w + "/compliance/mnemora/backfill";
  // A --where splits at its first `=`: ` status = open=yes` becomes field `status` and value `
  // open=yes`, the field trimmed and the value kept with its space. Without --query the mode is
  // `enumerate`, with it `search`. Ids are trimmed and then escaped, so ` job/1 ` is sent as
  // `job%2F1`. For retract-run, --reason takes the next word whatever it looks like, so `--reason
  // --reason=x` records `--reason=x`; a reason is sent untrimmed, and plan fills in a default text
  // when none is given.
  const RequestCase cases[] = {
      {{"schemas", kID}, "GET", pm + "exported-schemas?source_definition_id=" + kID, ""},
      {{"catalog", kID, "--source", kSrc}, "GET", pm + "catalog?source_definition_id=" + kSrc, ""},
      {{"catalog", kID, "--source", "  "}, "GET", pm + "catalog?source_definition_id=" + kID, ""},
      {{"search", kID, "--type", " loan ", "--where", "identifiers.app=A 1", "--where", " status = open=yes"},
       "POST",
       pm + "preview",
       std::string(R"({"definition_ids":[")") + kID +
           R"("],"entity_types":["loan"],"filters":[{"field":"identifiers.app","op":"EQ","value":"A 1"},)"
           R"({"field":"status","op":"EQ","value":" open=yes"}],"limit":20,"mode":"enumerate"})"},
      {{"search", kID, "--type", "loan", "--where", "identifiers.=x", "--query", " late <fees> ", "--limit", "5",
        "--source", kSrc},
       "POST",
       pm + "preview",
       std::string(R"({"definition_ids":[")") + kSrc +
           R"("],"entity_types":["loan"],"filters":[{"field":"identifiers.","op":"EQ","value":"x"}],"limit":5,)"
           R"("mode":"search","query":"late \u003cfees\u003e"})"},
      {{"history", kID, " e/1 ", "--type", " loan "},
       "GET",
       pm + "history?entity_id=e%2F1&entity_type=loan&page_size=20",
       ""},
      {{"history", kID, "e1", "--type", "loan", "--include-invalidated", "--limit", "100", "--page-token", " t&k "},
       "GET",
       pm + "history?entity_id=e1&entity_type=loan&include_invalidated=true&page_size=100&page_token=t%26k",
       ""},
      {{"history", kID, "e1", "--type", "loan", "--page-token", " "},
       "GET",
       pm + "history?entity_id=e1&entity_type=loan&page_size=20",
       ""},
      {{"preview", kID}, "GET", bf + "/preview", ""},
      {{"missing", kID}, "GET", bf + "/missing-instances", ""},
      {{"status", kID}, "GET", bf, ""},
      {{"backfill", kID}, "POST", bf, ""},
      {{"job", kID, " job/1 "}, "GET", bf + "/job%2F1?limit=20&page=1", ""},
      {{"job", kID, "j1", "--page", "2", "--limit", "100"}, "GET", bf + "/j1?limit=100&page=2", ""},
      {{"retract-run", "plan", kID, " run-1 "},
       "POST",
       w + "/compliance/mnemora/invalidate",
       R"({"preview":true,"reason":"plan: no reason given","run_id":"run-1"})"},
      {{"retract-run", "apply", kID, "run-1", "--reason", "first", "--reason= wrong run "},
       "POST",
       w + "/compliance/mnemora/invalidate",
       R"({"preview":false,"reason":" wrong run ","run_id":"run-1"})"},
      {{"retract-run", "plan", kID, "run-1", "--reason", "--reason=x"},
       "POST",
       w + "/compliance/mnemora/invalidate",
       R"({"preview":true,"reason":"--reason=x","run_id":"run-1"})"},
      {{"index", "status"}, "GET", "/api/admin/mnemora/index-rebuilds/current", ""},
      {{"index", "rebuild"}, "POST", "/api/admin/mnemora/index-rebuilds", ""},
      {{"index", "reconcile"}, "POST", "/api/admin/mnemora/dead-letter-retries", ""},
  };
  expectRequests(cases);
}

TEST_F(MemoryCommands, HintedStatusesEchoTheReplyAndReplaceTheError) {
  const std::string w = std::string("/api/workflows/") + kID;
  // `status` is the HTTP status the fake returns for that method and path, and `hint` the whole
  // error text expected in place of the general one.
  struct Case {
    std::vector<std::string> words;
    std::string method, path;
    int status;
    std::string hint;
  };
  // The hint depends on the command as well as the status: 409 points to `memory status` for a
  // backfill but to `memory index status` for a rebuild.
  const Case cases[] = {
      {{"backfill", kID},
       "POST",
       w + "/compliance/mnemora/backfill",
       409,
       std::string("a backfill is already running for this workflow; run ks memory status ") + kID},
      {{"retract-run", "plan", kID, "r1"},
       "POST",
       w + "/compliance/mnemora/invalidate",
       403,
       "this needs the mnemora.invalidate capability and a user credential - a service token cannot retract a run"},
      {{"index", "rebuild"},
       "POST",
       "/api/admin/mnemora/index-rebuilds",
       409,
       "a rebuild is already in progress; run ks memory index status"},
  };
  for (const Case& c : cases) {
    // Registered inside the loop so that each command meets its own refusal.
    fake.on(c.method, c.path, json(c.status, R"({"detail":"refused"})"));
    RunResult r = ks(c.words);
    EXPECT_EQ(r.code, 1) << label(c.words);
    EXPECT_EQ(r.out, "");
    // The reply comes first even for the 403, whose error is an AuthError.
    EXPECT_EQ(r.err.rfind("{\n  \"status_code\": " + std::to_string(c.status) + ",", 0), 0u) << r.err;
    // The echoed reply and the hint share stderr, so the hint is checked as the last error and the
    // reply as the start of the stream.
    EXPECT_EQ(lastError(r.err), c.hint) << label(c.words);
  }

  // Another status keeps the platform's own error.
  fake.on("POST", w + "/compliance/mnemora/backfill", json(500, R"({"detail":"boom"})"));
  // The 500 registered just above takes the place of the 409 answer on the same method and path,
  // so this run shows that the backfill hint is tied to the status and not to the command.
  RunResult r = ks({"backfill", kID});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err).rfind("platform returned HTTP 500: ", 0), 0u) << r.err;
}

// Two names resolve to different ids so that a mix-up shows: wf-1 from the positional name must
// land in the path, wf-2 from --source in the body.
TEST_F(MemoryCommands, WorkflowNamesResolveAndSourceOnlyFeedsTheBody) {
  knowWorkflows({{"Claims", "wf-1"}, {"Upstream", "wf-2"}});
  RunResult r = ks({"search", "Claims", "--type", "loan", "--where", "identifiers.k=v", "--source", "Upstream"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The lookups come before the preview request, so the last recorded request is the one under
  // test.
  Recorded req = fake.last();
  EXPECT_EQ(req.target, "/api/workflows/wf-1/project-memory/preview");
  auto body = json::parse(req.body);
  ASSERT_TRUE(body);
  // Fatal, because the next line dereferences the result of find.
  ASSERT_NE(body->find("definition_ids"), nullptr);
  EXPECT_EQ(body->find("definition_ids")->items().at(0).str(), "wf-2");

  // Forgets the earlier requests so that the count below covers this command alone; the workflow
  // answers stay in force.
  fake.clear();
  r = ks({"schemas", "Claims", "--source", "Missing"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err).rfind("workflow \"Missing\" was not found", 0), 0u) << r.err;
  EXPECT_EQ(fake.count(), 2u);  // both lookups, no read
}

// Unlike search and history, whose --limit is refused without a request, job looks its workflow up
// first and checks --page and --limit afterwards.
TEST_F(MemoryCommands, JobResolvesBeforeItsPagination) {
  knowWorkflows({{"Claims", "wf-1"}});
  // Both the name and the page are wrong here. The name must be the one reported, with exit 1,
  // whereas the same `--page 0` on a known workflow below exits 2.
  RunResult r = ks({"job", "Nope", "j1", "--page", "0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err).rfind("workflow \"Nope\" was not found", 0), 0u) << r.err;

  struct Case {
    std::vector<std::string> extra;
    std::string error;
  };
  // The limit is tried on both sides of its range, 0 and 101 for 1 to 100. A surplus word is also
  // reported after the lookup for this command.
  const Case cases[] = {
      {{"--page", "0"}, "--page must be 1 or greater"},
      {{"--limit", "0"}, "--limit must be between 1 and 100"},
      {{"--limit", "101"}, "--limit must be between 1 and 100"},
      {{"more"}, "unexpected argument \"more\"; usage: " + row("memory job")},
  };
  for (const Case& c : cases) {
    fake.clear();
    std::vector<std::string> words{"job", "Claims", "j1"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    r = ks(words);
    EXPECT_EQ(r.code, 2) << label(words);
    EXPECT_EQ(lastError(r.err), c.error) << label(words) << r.err;
    // The one request is the name lookup; a second would mean that a job was read despite the
    // faulty arguments.
    ASSERT_EQ(fake.count(), 1u);
    EXPECT_EQ(fake.last().path, "/api/dashboard/workflows");
  }
}

// A resolved definition id is one escaped path segment of every request, and
// a faulty one (empty, or a segment that would climb) is refused after the
// lookup, the id's fault reported before the job's.
TEST_F(MemoryCommands, ResolvedIdsFillOnePathSegment) {
  // The ids are chosen for their shape: one full of characters with a meaning in URLs, one empty,
  // and one that would step up a path level.
  knowWorkflows({{"Odd", "a b/c?d{e}%f;g,h"}, {"Empty", ""}, {"Dots", ".."}});
  // The id `a b/c?d{e}%f;g,h` as a path segment: the space becomes %20, the slash %2F, and its own
  // percent sign %25, so nothing in it can end the segment or start a query.
  const std::string w = "/api/workflows/a%20b%2Fc%3Fd%7Be%7D%25f%3Bg%2Ch";
  struct Sent {
    std::vector<std::string> words;
    std::string method, target;
  };
  // In the schemas case the same id appears twice with different escaping: its space is %20 in the
  // path but `+` in the query string. The job id is escaped in the same way as a path segment,
  // `j{1}` giving `j%7B1%7D`.
  const Sent sent[] = {
      {{"schemas", "Odd"},
       "GET",
       w + "/project-memory/exported-schemas?source_definition_id=a+b%2Fc%3Fd%7Be%7D%25f%3Bg%2Ch"},
      {{"history", "Odd", "e1", "--type", "t"},
       "GET",
       w + "/project-memory/history?entity_id=e1&entity_type=t&page_size=20"},
      {{"status", "Odd"}, "GET", w + "/compliance/mnemora/backfill"},
      {{"missing", "Odd"}, "GET", w + "/compliance/mnemora/backfill/missing-instances"},
      {{"job", "Odd", "j{1}"}, "GET", w + "/compliance/mnemora/backfill/j%7B1%7D?limit=20&page=1"},
      {{"retract-run", "plan", "Odd", "r1"}, "POST", w + "/compliance/mnemora/invalidate"},
  };
  for (const Sent& c : sent) {
    fake.clear();
    RunResult r = ks(c.words);
    EXPECT_EQ(r.code, 0) << label(c.words) << r.err;
    // One lookup and one command request. Clearing at the top of the loop keeps this count per
    // case.
    ASSERT_EQ(fake.count(), 2u) << label(c.words);
    EXPECT_EQ(fake.last().method, c.method) << label(c.words);
    EXPECT_EQ(fake.last().target, c.target) << label(c.words);
  }

  struct Refused {
    std::vector<std::string> words;
    std::string error;
  };
  // `job Empty ..` carries a faulty workflow id and a faulty job id at once, which is what pins
  // down the order of the two reports.
  const Refused refused[] = {
      {{"status", "Empty"}, "missing path values: v"},
      {{"search", "Empty", "--type", "t", "--where", "identifiers.k=v"}, "missing path values: v"},
      {{"job", "Empty", ".."}, "missing path values: v"},
      {{"catalog", "Dots"}, "invalid path segment \"..\""},
      {{"retract-run", "apply", "Dots", "r1", "--reason", "x"}, "invalid path segment \"..\""},
  };
  for (const Refused& c : refused) {
    fake.clear();
    RunResult r = ks(c.words);
    EXPECT_EQ(r.code, 1) << label(c.words);
    EXPECT_EQ(r.out, "") << label(c.words);
    EXPECT_EQ(lastError(r.err), c.error) << label(c.words) << r.err;
    // The lookup has to happen, since the bad id is known only from its answer; the count of one
    // shows that nothing followed it.
    ASSERT_EQ(fake.count(), 1u) << label(c.words);
    EXPECT_EQ(fake.last().path, "/api/dashboard/workflows");
  }
}

// Covers a reply without data and job ids that are bad path segments. Both use kID, so no name
// lookup enters into it.
TEST_F(MemoryCommands, EdgeReplies) {
  // No backfill ever ran: a null data member is a normal answer.
  const std::string bf = std::string("/api/workflows/") + kID + "/compliance/mnemora/backfill";
  fake.on("GET", bf, json(200, R"({"data":null})"));
  RunResult r = ks({"status", kID});
  EXPECT_EQ(r.code, 0) << r.err;
  // A reply is printed as an indented object with the HTTP status beside the body, and the null
  // member must be kept rather than dropped.
  EXPECT_EQ(r.out, "{\n  \"status_code\": 200,\n  \"body\": {\n    \"data\": null\n  }\n}\n");

  // Ids that would climb out of their resource are refused before sending.
  fake.clear();
  // ` .. ` shows that the job id is trimmed before the segment check, so padding does not get it
  // through; a single dot is refused as well.
  for (std::vector<std::string> words : {std::vector<std::string>{"job", kID, " .. "}, {"job", kID, "."}}) {
    r = ks(words);
    EXPECT_EQ(r.code, 1) << label(words);
    EXPECT_NE(lastError(r.err).find("invalid path segment"), std::string::npos) << r.err;
  }
  // Zero, where the refused ids in ResolvedIdsFillOnePathSegment leave one request, because kID
  // needs no lookup.
  EXPECT_EQ(fake.count(), 0u);
}

}  // namespace
}  // namespace ks::test
