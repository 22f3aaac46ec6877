// Each inventory row that names a platform call, run as a command line with
// placeholder operands against a strict fake platform routing exactly that
// call: the inventory cannot drift from what the commands send.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "cli/harness.h"
#include "lifecycleinventory/inventory.h"
#include "fake_platform.h"
#include "profile_file.h"

namespace ks::test {
namespace {

// Besides standing for a workflow, this id serves as the `--run-id` of `billing admin run-trace`
// and the `--source` of `memory catalog`.
constexpr const char* kWF = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
// Appears twice in a run: as the `org_id` of the profile written for each line, and as the
// `--org-id` operand of two `billing admin` rows.
constexpr const char* kOrg = "1b2c3d4e-5f60-7182-93a4-b5c6d7e8f9a0";

// Another call a command makes besides its row's, and the reply it needs.
struct Also {
  // Split at its first space by `call()`; the pattern half goes to the fake platform unchanged,
  // placeholders such as `{instance_id}` included.
  std::string call;  // "METHOD pattern"
  // Served with status 200. A command that reads fields out of the reply needs its own text here,
  // as `instance data set` does with `updated_at`.
  std::string reply = "{}";
};

// How one row's call is made. A row whose path lists alternatives
// ("A or B") has one line per alternative, naming the one it makes.
struct Line {
  // Has to equal the inventory's own name for the row, since the row is looked up by it. The name
  // may repeat: `ks workflow update` has two lines, one per path.
  std::string name;                // the row
  // A word is replaced only when it is exactly "@body"; the marker inside a longer word would be
  // passed on as it stands.
  std::vector<std::string> words;  // after "ks"; "@body" stands for a JSON file
  // When set, it must equal one of the pieces left by cutting the row's path at " or ", character
  // for character.
  std::string alternative = {};    // "" when the row has one path
  std::vector<Also> also = {};     // each must be used
};

// The views list the view-serving commands choose from, and the two reads
// both make of the chosen view.
const std::vector<Also> kServedView = {
    {"GET /api/views", R"([{"id":"v1","view_slug":"main","workflow_slug":"loans","bundle_url":"https://cdn/b.js"}])"},
    {"GET /api/views/runtime/{definition_id}/{view_slug}"},
    {"GET /api/views/resolve/{workflow_slug}/{view_slug}"},
};

// `also` without the row's own call.
std::vector<Also> besides(const std::vector<Also>& calls, const std::string& own) {
  // The row's own call is registered by the test itself, so a list shared between rows has to lose
  // it first. For `view-serving smoke` the runtime read is dropped, leaving the views list and the
  // resolve read as extras.
  std::vector<Also> rest;
  for (const Also& a : calls)
    if (a.call != own) rest.push_back(a);
  return rest;
}

// The table is built on the first call, from inside a test, by which time the namespace-level
// `kServedView` it copies from has been constructed.
const std::vector<Line>& lines() {
  // Fields are positional, so a row with a single path but extra calls passes "" for the
  // alternative in order to reach `also`. The order of the lines carries no meaning, because each
  // one is run with its own platform and profile.
  static const std::vector<Line> kLines = {
      {"ks auth profile", {"auth", "profile"}},
      {"ks auth probe-write", {"auth", "probe-write"}, "", {{"GET /api/auth/profile"}}},
      {"ks workflow create", {"workflow", "create", "--name", "X"}},
      {"ks workflow list", {"workflow", "list"}},
      {"ks workflow inspect", {"workflow", "inspect", kWF}},
      {"ks workflow update",
       {"workflow", "update", "slug", "--name", "N"},
       "/api/workflows/{workflow_slug}/display-name"},
      {"ks workflow update", {"workflow", "update", kWF, "--status", "LIVE"}, "/api/workflows/{definition_id}"},
      {"ks workflow duplicate", {"workflow", "duplicate", kWF}},
      {"ks workflow delete", {"workflow", "delete", kWF, "--yes"}},
      {"ks workflow export", {"workflow", "export", kWF}},
      {"ks workflow fork", {"workflow", "fork", kWF}},
      {"ks workflow export-job", {"workflow", "export-job", "job-1"}},
      {"ks workflow jobs", {"workflow", "jobs", kWF}},
      {"ks workflow version-history", {"workflow", "version-history", kWF}},
      {"ks workflow version", {"workflow", "version", kWF, "3"}},
      {"ks workflow version-diff", {"workflow", "version-diff", kWF, "--from", "1", "--to", "2"}},
      {"ks workflow versions", {"workflow", "versions", kWF}},
      {"ks git branches", {"git", "branches"}},
      {"ks git branches create", {"git", "branches", "create", "--body", "@body"}},
      {"ks git sync-status", {"git", "sync-status", "feature"}, "", {{"GET /api/git/branches"}}},
      {"ks git auto-merge candidates", {"git", "auto-merge", "candidates"}},
      {"ks git auto-merge execute", {"git", "auto-merge", "execute", "--branches", "a,b"}},
      {"ks git auto-merge status", {"git", "auto-merge", "status", "s-1"}},
      {"ks git resource-state", {"git", "resource-state", "--body", "@body"}},
      {"ks git pr-status", {"git", "pr-status", "--body", "@body"}},
      {"ks instance create", {"instance", "create", kWF, "--entity-id", "e-1"}},
      {"ks instance list", {"instance", "list", kWF}},
      {"ks instance stats", {"instance", "stats", kWF}},
      {"ks instance get", {"instance", "get", "i-1"}},
      {"ks instance patch", {"instance", "patch", "i-1", "--body", "@body"}},
      {"ks instance delete", {"instance", "delete", "i-1", "--yes"}},
      {"ks instance close", {"instance", "close", "i-1"}},
      {"ks instance data get", {"instance", "data", "get", "i-1"}},
      {"ks instance data set",
       {"instance", "data", "set", "i-1", "--body", "@body"},
       "",
       {{"GET /api/instances/{instance_id}/data", R"({"updated_at":"2024-05-01T10:00:00Z","data":{}})"}}},
      {"ks instance data patch",
       {"instance", "data", "patch", "i-1", "--body", "@body"},
       "",
       {{"GET /api/instances/{instance_id}/data", R"({"updated_at":"2024-05-01T10:00:00Z","data":{}})"}}},
      {"ks instance data clear", {"instance", "data", "clear", "i-1"}},
      {"ks instance ingest push", {"instance", "ingest", "push", "i-1", "--source-name", "n", "--data", "@body"}},
      {"ks instance ingest list", {"instance", "ingest", "list", "i-1", "--limit", "10"}},
      {"ks instance ingest get", {"instance", "ingest", "get", "i-1", "e-1"}},
      {"ks instance ingest delete", {"instance", "ingest", "delete", "i-1", "e-1", "--yes"}},
      {"ks instance file upload", {"instance", "file", "upload", "i-1", "--file", "@body"}},
      {"ks instance file attach", {"instance", "file", "attach", "i-1", "--body", "@body"}},
      {"ks instance file init", {"instance", "file", "init", "i-1", "--body", "@body"}},
      {"ks instance file complete", {"instance", "file", "complete", "i-1", "f-1"}},
      {"ks instance file list", {"instance", "file", "list", "i-1"}},
      {"ks instance file get", {"instance", "file", "get", "i-1", "f-1"}},
      {"ks instance file url", {"instance", "file", "url", "i-1", "f-1"}},
      {"ks instance file delete", {"instance", "file", "delete", "i-1", "f-1", "--yes"}},
      {"ks run create", {"run", "create", "i-1"}, "", {{"GET /api/instances/{instance_id}"}}},
      {"ks run partial", {"run", "partial", "i-1", "--body", "@body"}},
      {"ks run test", {"run", "test", kWF, "--body", "@body"}},
      {"ks run inspect", {"run", "inspect", "r-1"}},
      {"ks run result", {"run", "result", "r-1"}},
      {"ks run artifact", {"run", "artifact", "r-1"}},
      {"ks run files", {"run", "files", "r-1"}},
      {"ks run rerun", {"run", "rerun", "r-1"}},
      {"ks run list --workflow", {"run", "list", "--workflow", kWF}},
      {"ks run list --instance", {"run", "list", "--instance", "i-1"}},
      {"ks billing status", {"billing", "status"}},
      {"ks billing ledger", {"billing", "ledger"}},
      {"ks billing top-ups", {"billing", "top-ups"}},
      {"ks billing top-up", {"billing", "top-up", "--amount-usd", "10"}},
      {"ks billing auto-recharge set", {"billing", "auto-recharge", "set", "--enabled", "true"}},
      {"ks billing admin run-trace", {"billing", "admin", "run-trace", "--org-id", kOrg, "--run-id", kWF}},
      {"ks billing admin balance-check", {"billing", "admin", "balance-check", "--org-id", kOrg}},
      {"ks billing admin reconciliation-runs", {"billing", "admin", "reconciliation-runs"}},
      {"ks billing admin drift", {"billing", "admin", "drift"}},
      {"ks memory catalog", {"memory", "catalog", kWF, "--source", kWF}},
      {"ks memory search", {"memory", "search", kWF, "--type", "T", "--where", "identifiers.k=v"}},
      {"ks memory history", {"memory", "history", kWF, "e-1", "--type", "T"}},
      {"ks memory retract-run", {"memory", "retract-run", "apply", kWF, "r-1", "--reason", "wrong"}},
      {"ks memory backfill", {"memory", "backfill", kWF}},
      {"ks memory job", {"memory", "job", kWF, "j-1"}},
      {"ks memory missing", {"memory", "missing", kWF}},
      {"ks memory preview", {"memory", "preview", kWF}},
      {"ks memory status", {"memory", "status", kWF}},
      {"ks profile revision list",
       {"profile", "revision", "list", kWF, "--profile-ref", "p", "--page", "1", "--limit", "5"}},
      {"ks profile revision create", {"profile", "revision", "create", kWF, "--body", "@body"}},
      {"ks profile revision backtest",
       {"profile", "revision", "backtest", kWF, "rev-1", "--eval-list", "l-1", "--workflow-ref", "v1.0.0"}},
      {"ks profile revision activate", {"profile", "revision", "activate", "rev-1"}},
      {"ks deploy draft", {"deploy", "draft", kWF}},
      {"ks deploy preview", {"deploy", "preview"}},
      {"ks deploy release", {"deploy", "release", "--all"}, "", {{"GET /api/workflows/deploy/preview"}}},
      {"ks deploy status", {"deploy", "status", "j-1"}},
      {"ks deploy release-status", {"deploy", "release-status", "--tag", "v1.0.0"}},
      {"ks deploy list", {"deploy", "list"}},
      {"ks deploy releases", {"deploy", "releases"}},
      {"ks release tag suggest", {"release", "tag", "suggest"}},
      {"ks release tag create",
       {"release", "tag", "create", "v1.0.0", "--all"},
       "",
       {{"GET /api/workflows/deploy/preview"}}},
      {"ks environment list", {"environment", "list"}},
      {"ks environment show", {"environment", "show", "prod"}},
      {"ks environment promote", {"environment", "promote", "--workflow", kWF, "--env", "prod", "--release", "v1.0.0"}},
      {"ks view-serving smoke",
       {"view-serving", "smoke", "--workflow", kWF, "--view", "main"},
       "",
       besides(kServedView, "GET /api/views/runtime/{definition_id}/{view_slug}")},
      {"ks view-serving test",
       {"view-serving", "test", "--workflow", kWF, "--view", "main"},
       "",
       besides(kServedView, "GET /api/views/resolve/{workflow_slug}/{view_slug}")},
  };
  return kLines;
}

// Rows whose call this test cannot make from one command line, and why.
const std::map<std::string, std::string>& notRun() {
  // A name belongs here or in `lines()`, not in both, and it must still have a call in the
  // inventory. Once a row can be run from one command line, its entry has to go when its line is
  // added.
  static const std::map<std::string, std::string> kNotRun = {
      {"ks auth github-oidc", "needs the GitHub Actions token service first"},
      {"ks environment init", "writes its files into a git repository"},
      {"ks environment plan", "needs a contract file naming live workflows"},
      {"ks environment apply", "needs a plan document from a plan run"},
      {"ks environment verify", "needs a contract file naming live workflows"},
      {"ks view-source init", "needs a view to create or reuse and an output folder"},
      {"ks view-source upload", "needs a source folder and object storage"},
  };
  return kNotRun;
}

// Cuts the text at each occurrence of `by`, keeping empty pieces: "A or B" cut at " or " gives "A"
// and "B". `by` must not be empty, because the search would then find a match without moving
// forward.
std::vector<std::string> split(const std::string& text, const std::string& by) {
  std::vector<std::string> parts;
  size_t from = 0;
  // The search runs in the loop condition, so `at` is set before the body uses it; the step then
  // jumps past the separator just found.
  for (size_t at; (at = text.find(by, from)) != std::string::npos; from = at + by.size())
    parts.push_back(text.substr(from, at - from));
  // The tail is added even when it is empty or is the whole text. The result therefore has at
  // least one element, which lets the caller take `front()` of a path without alternatives.
  parts.push_back(text.substr(from));
  return parts;
}

// The query keys a pattern names ("?tag={tag}" -> "tag").
std::vector<std::string> queryKeys(const std::string& pattern) {
  std::vector<std::string> keys;
  size_t q = pattern.find('?');
  // A pattern without a query yields no keys, so the key check in the request test then has
  // nothing to ask for.
  if (q == std::string::npos) return keys;
  // The text from "=" on is dropped, so "?page={page}&limit={limit}" gives "page" and "limit". A
  // pair without "=" is kept whole, because `substr` accepts `npos` as its length.
  for (const std::string& pair : split(pattern.substr(q + 1), "&")) keys.push_back(pair.substr(0, pair.find('=')));
  return keys;
}

// "METHOD pattern" into its two halves.
std::pair<std::string, std::string> call(const std::string& text) {
  // "GET /api/views" becomes "GET" and "/api/views". The text must contain a space: without one,
  // `sp + 1` wraps round to 0 and both halves come out as the whole text.
  size_t sp = text.find(' ');
  return {text.substr(0, sp), text.substr(sp + 1)};
}

// Compares two sets of names in both directions: the inventory rows that have a call, and the rows
// accounted for by `lines()` or `notRun()`. It sends nothing; it guards the table that the next
// test walks through.
TEST(InventoryRequests, EveryRowWithACallIsRunOrListedWithItsReason) {
  // Sets, so that a row with several lines, one per alternative path, counts once.
  std::set<std::string> withCall, covered;
  // Rows without a "method" field make no platform call and need no line.
  for (const auto& row : lifecycleinventory::LifecycleOperations())
    if (row.has("method")) withCall.insert(row.getString("name"));
  for (const Line& l : lines()) covered.insert(l.name);
  for (const auto& [name, why] : notRun()) {
    EXPECT_TRUE(withCall.count(name)) << name << " is listed as not run but has no call in the inventory";
    EXPECT_FALSE(covered.count(name)) << name << " is both run and listed as not run";
    // Added only after the check above, which would otherwise find the name it had just inserted.
    // From here on `covered` is the union of both tables.
    covered.insert(name);
  }
  // Catches a row newly added to the inventory; the loop after it catches the reverse, a line
  // whose row was renamed, removed or lost its call.
  for (const std::string& name : withCall) EXPECT_TRUE(covered.count(name)) << name << " has no command line here";
  for (const std::string& name : covered)
    EXPECT_TRUE(withCall.count(name)) << name << " is not an inventory row with a call";
}

// For each line, takes method and path from the inventory, routes just that call plus the line's
// extras, runs the command and looks at what reached the platform. The inventory supplies the
// expectation and the command line the behaviour, so a change on either side alone shows up here.
TEST(InventoryRequests, EachCommandSendsItsRowsCall) {
  for (const Line& l : lines()) {
    // The row is dereferenced right below, so an unknown name ends the whole test here and the
    // remaining lines are not run.
    auto row = lifecycleinventory::LifecycleOperation(l.name);
    ASSERT_TRUE(row.has_value()) << l.name;
    const std::string method = row->getString("method");
    const auto alternatives = split(row->getString("path"), " or ");
    // Without a named alternative the first piece is used, which is the entire path when there is
    // no " or " in it.
    const std::string pattern = l.alternative.empty() ? alternatives.front() : l.alternative;
    SCOPED_TRACE(l.name + ": " + method + " " + pattern);
    // Without this check a row that gained a second path would go on passing with its first one
    // alone. The failure is recorded and the run continues with that first path.
    if (l.alternative.empty())
      EXPECT_EQ(alternatives.size(), 1u) << "a row with alternatives needs a line for each";
    else
      EXPECT_NE(std::find(alternatives.begin(), alternatives.end(), l.alternative), alternatives.end());

    // Harness and platform are new for each line, so routes, recorded requests and environment
    // settings do not carry over from one command to the next.
    CliHarness h;
    FakePlatform fake;
    fake.strict();
    fake.requireAllRoutesUsed();
    // Written after the platform exists because the profile needs its URL. The last argument is a
    // raw piece of JSON with its own leading comma, `,"org_id":"..."`.
    writeProfileFile(h.home(), "dev", profileJSON(fake.url(), "tok", R"(,"org_id":")" + std::string(kOrg) + "\""));
    // An empty object may be too little for some commands to finish on. That is why the exit code
    // is not asserted but merely printed when the expected call was not sent.
    fake.onPattern(method, pattern, json(200, "{}"));
    for (const Also& other : l.also) {
      auto [m, p] = call(other.call);
      fake.onPattern(m, p, json(200, other.reply));
    }
    // The billing services at the paths the hosted platform serves them on;
    // the front end the view-serving commands probe is not this test's.
    h.setEnv("KS_BILLING_BASE_URL", fake.url() + "/billing/api/billing");
    h.setEnv("KS_BILLING_ADMIN_BASE_URL", fake.url() + "/billing/api/admin/billing");
    // Port 1 on the loopback address keeps front-end probes away from the fake platform, where
    // they would count as unexpected requests.
    h.setEnv("KS_FRONTEND_URL", "http://127.0.0.1:1");
    std::vector<std::string> words = {"--profile", "dev"};
    // The same small JSON file serves as request body, as the upload of `instance file upload` and
    // as the `--data` of `instance ingest push`.
    for (const std::string& w : l.words)
      words.push_back(w == "@body" ? h.homeDir().write("body.json", R"({"a":1})") : w);
    RunResult r = h.run(words);

    // Compared with an empty list rather than by size, so that a failure prints the stray requests
    // themselves.
    EXPECT_EQ(fake.unrouted(), std::vector<std::string>{}) << r.err;
    bool sent = false;
    for (const Recorded& req : fake.requests()) {
      // Requests are told apart by method alone here; the path is settled by the routing checks.
      // If a pattern names query keys, an extra call with the same method would have to carry them
      // too.
      if (req.method != method) continue;
      sent = true;
      // The added "&" lets the first key match like the others and ties the match to a whole key:
      // in "page=1&limit=5" both "&page=" and "&limit=" are found, while "tag" would not match
      // "hashtag=".
      for (const std::string& key : queryKeys(pattern))
        EXPECT_NE(("&" + req.query).find("&" + key + "="), std::string::npos) << req.target << " lacks " << key;
    }
    EXPECT_TRUE(sent) << "exit " << r.code << "\n" << r.out << r.err;
  }
}

}  // namespace
}  // namespace ks::test
