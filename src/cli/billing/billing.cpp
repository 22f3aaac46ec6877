// `ks billing`: an organisation's prepaid task balance on the billing service,
// and the read-only audit calls of its admin surface. Every command is one
// request with the profile's credentials; the reply is printed as it came.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/auth_service.h"
#include "cli/group.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "usage/usage_table.h"
#include "config/billing_url.h"
#include "platform/client.h"

namespace ks::cli {

// Declared here because call() below uses it before its definition. It stands outside the unnamed
// namespace to match that definition, and the default for the body may appear only in this one
// declaration.
std::pair<platform::Response, Error> billingCall(const Context& ctx, bool admin, const std::string& method,
                                                 const std::string& path,
                                                 const std::optional<json::Value>& body = std::nullopt);

namespace {


std::string usageOf(std::string_view path) { return "usage: " + std::string(usage::Lookup(path)); }

// The common last step of the commands that need no special error text: one request, then
// writePlatformCallResult prints the outcome and supplies the command's exit code.
int call(const Context& ctx, std::ostream& out, std::ostream& err, bool admin, const std::string& method,
         const std::string& path, const std::optional<json::Value>& body = std::nullopt) {
  auto [resp, e] = billingCall(ctx, admin, method, path, body);
  return writePlatformCallResult(out, err, e, resp);
}

// Accepts exactly these twelve spellings, so "tRUE" and "yes" give nullopt. Surrounding blanks are
// not removed here; the caller trims. The result has to be tested for presence before its value,
// since a parsed false is a valid answer.
std::optional<bool> parseBool(const std::string& s) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return std::nullopt;
}

}  // namespace

std::pair<platform::Response, Error> billingCall(const Context& ctx, bool admin, const std::string& method,
                                                 const std::string& path, const std::optional<json::Value>& body) {
  // Resolves the profile, then the billing address, and sends only when both succeed; either
  // failure returns an empty response with the error and no request is made. The request goes out
  // under the profile's own credentials, with just the address exchanged.
  auto p = config::ProfileFrom(ctx);
  if (!p) return {platform::Response{}, p.error()};
  auto base = config::billingBaseURLForProfile(p->BaseURL, admin, ctx.environment());
  if (!base) return {platform::Response{}, base.error()};
  // Chooses only the variable name shown in the warning, since the address is already resolved. A
  // variable holding nothing but blanks counts as unset, so an admin call then names
  // KS_BILLING_BASE_URL.
  const bool adminVariable = admin && !ctx.environment().trimmed("KS_BILLING_ADMIN_BASE_URL").empty();
  // Has to stay above the move of the profile below, because it still reads the token: the last
  // argument tells whether there is one to send.
  config::StoreFrom(ctx).warnServiceAddress(adminVariable ? "KS_BILLING_ADMIN_BASE_URL" : "KS_BILLING_BASE_URL", *base,
                                            !isBlank(p->Token));
  config::Profile billing = std::move(*p);
  // Replaced on this call's own profile object, and nothing here saves it, so the workflow backend
  // stays the profile's stored address.
  billing.BaseURL = std::move(*base);
  return platform::Client::New(std::move(billing)).Do(ctx, method, path, body);
}

std::string checkoutURLFromResponse(std::string_view body) {
  // Unparsable JSON, a reply that is no object, and a missing, non-text or blank member all give
  // "", which the caller reads as "no URL to open".
  auto doc = json::parse(body);
  if (!doc || !doc->isObject()) return "";
  const json::Value* v = doc->find("checkout_url");
  if (!v || !v->isString()) return "";
  return trim(v->str());
}

int writeBillingTopUpError(std::ostream& out, std::ostream& err, const Error& e, const platform::Response& r) {
  // Only 400 and 409 have a hint; any other failure takes the ordinary route through
  // writePlatformCallResult. With a hint, everything goes to `err`, in the order reply, hint,
  // error, and the reply is left out for a known platform error.
  const char* hint = nullptr;
  if (r.StatusCode == 400) hint = "hint: check the top-up amount and billing account state with `ks billing status`.";
  if (r.StatusCode == 409)
    hint = "hint: a top-up may already be pending; run `ks billing top-ups` to inspect top-up attempts.";
  if (!hint) return writePlatformCallResult(out, err, e, r);
  if (!isKnownPlatformError(e)) writeJSON(err, r.toJSON());
  err << hint << "\n";
  return writeError(err, e);
}

int runBillingTopUp(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The flags are references into the flag set and are filled by parseFlags, so `fs` must live as
  // long as they are read.
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& amount = fs->String("amount-usd", "", "USD amount to add through Stripe Checkout");
  std::string& key = fs->String("idempotency-key", "", "Optional retry-deduplication key");
  bool& open = fs->Bool("open", false, "Open the returned Stripe Checkout URL in a browser");
  if (auto parsed = parseFlags(*fs, args, err); !parsed) return exitCodeFor(parsed);
  // The amount is the one required flag, and it is checked before the request so that a bare
  // command cannot start a checkout.
  if (isBlank(amount)) return exitCodeFor(usageFaultFor(ctx, err));
  json::Value body = json::Value::object();
  body.set("amount_usd", trim(amount));
  // Without the flag the member is left out, not sent empty, and none is generated here. A caller
  // who wants retries deduplicated has to repeat the same key.
  if (!isBlank(key)) body.set("idempotency_key", trim(key));
  auto [resp, e] = billingCall(ctx, false, "POST", "/top-ups", body);
  if (e) return writeBillingTopUpError(out, err, e, resp);
  // The checkout already exists at this point. A missing URL or a browser that does not start
  // therefore only warns, and the reply is still printed, so the user can find the checkout in it.
  if (open) {
    std::string checkout = checkoutURLFromResponse(resp.Body);
    if (checkout.empty()) {
      err << "warning: checkout was created, but response did not include checkout_url\n";
    } else if (Error be = openBrowser(checkout, ctx.environment())) {
      // openBrowser's messages can quote parts of the URL, which came from the reply, so control
      // characters are removed before they reach the terminal.
      err << "warning: checkout was created, but browser open failed: " << stripControls(be.message()) << "\n";
    }
  }
  return writeJSON(out, resp.toJSON());
}

int runBillingAutoRecharge(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Bare, the path answers with the row of its one verb.
  if (args.empty()) return exitCodeFor(usageFaultFor(err, ctx.commandPath + " set"));
  // The first word here is the verb, not the command's own name, and `set` is the only one
  // accepted.
  if (args[0] != "set") return writeError(err, format("unknown %s command: %s", {ctx.commandPath, args[0]}));
  auto fs = newFlagSet(ctx.commandPath + " set", err);
  // A text flag rather than a boolean one, because three cases must be told apart: true, false and
  // not given.
  std::string& enabled = fs->String("enabled", "", "Enable or disable auto-recharge: true or false");
  std::string& threshold = fs->String("threshold-tasks", "", "Task balance threshold that triggers auto-recharge");
  std::string& amount = fs->String("amount-usd", "", "USD amount to charge when threshold is crossed");
  std::string& limit = fs->String("monthly-limit-usd", "", "Monthly auto-recharge limit in USD");
  if (auto parsed = parseFlags(*fs, after(args, 1), err); !parsed) return exitCodeFor(parsed);
  json::Value body = json::Value::object();
  // Blank flags count as not given, and only the given settings enter the PATCH body.
  // `--enabled=false` alone sends {"auto_top_up_enabled": false} and does not mention the amounts
  // or the threshold.
  if (!isBlank(enabled)) {
    auto on = parseBool(trim(enabled));
    if (!on)
      return writeError(err, format("--enabled must be true or false: invalid boolean value %q", {trim(enabled)}));
    body.set("auto_top_up_enabled", *on);
  }
  // Amounts, threshold and limit travel as trimmed text, so 50.00 is sent as "50.00" and no digits
  // are lost to a floating-point conversion.
  if (!isBlank(amount)) body.set("auto_recharge_amount_usd", trim(amount));
  if (!isBlank(threshold)) body.set("auto_recharge_threshold_tasks", trim(threshold));
  if (!isBlank(limit)) body.set("monthly_recharge_limit_usd", trim(limit));
  // An explicit false still counts as one member, so this refuses only a command in which no
  // setting was given.
  if (body.size() == 0) return writeError(err, "at least one auto-recharge setting must be provided");
  return call(ctx, out, err, false, "PATCH", "/auto-recharge-settings", body);
}

// Returns the query with its leading "?", ready to append to a path; the default flags give
// "?limit=20&page=1". A flag failure is passed on as it is, so the caller can derive the exit code
// from it.
Checked<std::string> adminReconciliationRunsQuery(const Context& ctx, const Words& args, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  int64_t& page = fs->Int("page", 1, "Page number");
  int64_t& limit = fs->Int("limit", 20, "Page size");
  std::string& source = fs->String("source", "", "Optional reconciliation source filter");
  if (auto parsed = parseFlags(*fs, args, err); !parsed) return parsed.failure();
  url::Values q;
  q.Set("limit", std::to_string(limit));
  q.Set("page", std::to_string(page));
  if (!isBlank(source)) q.Set("source", trim(source));
  return "?" + q.Encode();
}

namespace {

// run-trace and balance-check: one organisation (and run) by flags.
int runAdminAccountRead(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Serves two commands, told apart by the word that the table leaves in args[0].
  const bool trace = args[0] == "run-trace";
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& orgID = fs->String("org-id", "", "Organization UUID");
  std::string& enterpriseID = fs->String("enterprise-id", "", "deprecated alias for --org-id");
  // Registered only for run-trace, so balance-check does not know the flag. The pointer is null
  // there, and the uses below must test `trace` before reading through it.
  std::string* runID = trace ? &fs->String("run-id", "", "Run UUID") : nullptr;
  if (auto parsed = parseFlags(*fs, after(args, 1), err); !parsed) return exitCodeFor(parsed);
  std::string org = orgIDValue(orgID, enterpriseID);
  if (org.empty() || (trace && isBlank(*runID))) return exitCodeFor(usageFaultFor(ctx, err));
  auto path = trace ? platform::FillPath("/accounts/{org}/runs/{run}", {{"org", org}, {"run", trim(*runID)}})
                    : platform::FillPath("/accounts/{org}/balance-check", {{"org", org}});
  // A value that FillPath refuses ends the command here, before anything is sent.
  if (!path) return writeError(err, path.error());
  return call(ctx, out, err, true, "GET", *path);
}

int runAdminReconciliationRuns(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  auto query = adminReconciliationRunsQuery(ctx, after(args, 1), err);
  if (!query) return exitCodeFor(query);
  return call(ctx, out, err, true, "GET", "/reconciliation/runs" + *query);
}

int runAdminDrift(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& date = fs->String("report-date", "", "Report date in YYYY-MM-DD format");
  if (auto parsed = parseFlags(*fs, after(args, 1), err); !parsed) return exitCodeFor(parsed);
  std::string path = "/reconciliation/drift";
  // Escaped so that the value stays one parameter: "a&b" must not turn into a second one. Without
  // the flag the path carries no query at all.
  if (!isBlank(date)) path += "?report_date=" + url::QueryEscape(trim(date));
  return call(ctx, out, err, true, "GET", path);
}

const CommandTable& adminCommands() {
  // Built on first use and kept until the program ends, so billingCommands() can store its address
  // without depending on initialization order. The third member of each row is a key for
  // usage::Lookup, which the admin help also uses.
  static const CommandTable t{
      .path = "billing admin",
      .commands =
          {
              {"run-trace", runAdminAccountRead, "billing admin run-trace"},
              {"balance-check", runAdminAccountRead, "billing admin balance-check"},
              {"reconciliation-runs", runAdminReconciliationRuns, "billing admin reconciliation-runs"},
              {"drift", runAdminDrift, "billing admin drift"},
          },
      .bare = bareUsageError};
  return t;
}

int runAdmin(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The word "admin" still leads the arguments and is dropped, so that the nested table sees its
  // own command first.
  return runCommand(adminCommands(), ctx, after(args, 1), out, err);
}

int runStatus(const Context& ctx, const Words&, std::ostream& out, std::ostream& err) {
  return call(ctx, out, err, false, "GET", "/account");
}

// The shared body of ledger and top-ups, which differ only in the path. Flags are read before the
// request, so a bad page option sends nothing.
int runPage(const Context& ctx, const Words& args, std::string_view path, std::ostream& out, std::ostream& err) {
  auto query = paginationQuery(ctx.commandPath, after(args, 1), err);
  if (!query) return exitCodeFor(query);
  return call(ctx, out, err, false, "GET", std::string(path) + *query);
}

int runLedger(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runPage(ctx, args, "/ledger-entries", out, err);
}

int runTopUps(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runPage(ctx, args, "/top-ups", out, err);
}

// auto-recharge has the one verb `set`; it stays a command of its own, whose
// bare answer is that verb's row.
const CommandTable& billingCommands() {
  // Handlers named directly receive their own command word as args[0] and skip it themselves.
  // runBillingTopUp and runBillingAutoRecharge expect to start at what follows it, hence the
  // afterVerb wrapper; without it the word would be taken for an argument.
  static const CommandTable t{.path = "billing",
                              .commands =
                                  {
                                      {"status", runStatus, "billing status"},
                                      {"ledger", runLedger, "billing ledger"},
                                      {"top-ups", runTopUps, "billing top-ups"},
                                      {"top-up", afterVerb<runBillingTopUp>, "billing top-up"},
                                      {"auto-recharge", afterVerb<runBillingAutoRecharge>},
                                      {"admin", runAdmin, "", &adminCommands()},
                                  },
                              .bare = bareUsageError};
  return t;
}

}  // namespace

int runBilling(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(billingCommands(), ctx, args, out, err);
}

// ---- help ----------------------------------------------------------------------------

int writeBillingHelp(std::ostream& out) {
  struct Line {
    std::string_view usage;
    const char* what;
  };
  // The usage texts come from the shared usage table, so flags are not repeated here. The admin
  // row is literal because it stands for a whole group, whose commands have a help page of their
  // own.
  const Line lines[] = {
      {usage::Lookup("billing status"), "Show task balance, account status, price, and auto-recharge settings."},
      {usage::Lookup("billing ledger"), "Show customer-visible billing history."},
      {usage::Lookup("billing top-ups"), "Show manual and automatic top-up attempts."},
      {usage::Lookup("billing top-up"), "Start a Stripe Checkout top-up."},
      {usage::Lookup("billing auto-recharge set"), "Update auto-recharge settings."},
      {"ks billing admin ...", "Read-only platform-admin billing audit commands."},
  };
  out << usageLine(billingCommands()) << "\n\nCommands:\n";
  for (const Line& l : lines) out << "  " << l.usage << "\n      " << l.what << "\n";
  out << "\n"
         "Billing URLs are derived from the configured workflow backend. Override with\n"
         "KS_BILLING_BASE_URL or KS_BILLING_ADMIN_BASE_URL for local/nonstandard setups.\n";
  return exitcode::kSuccess;
}

int writeBillingAutoRechargeHelp(std::ostream& out) {
  // Takes the usage of the verb from the usage table, since this command has no command table that
  // usageLine could print.
  out << usageOf("billing auto-recharge set") << "\n"
      << "\n"
         "Examples:\n"
         "  ks billing auto-recharge set --enabled=true --threshold-tasks 200 --amount-usd 50.00\n"
         "  ks billing auto-recharge set --enabled=false\n";
  return exitcode::kSuccess;
}

int writeBillingAdminHelp(std::ostream& out) {
  out << usageLine(adminCommands()) << "\n\nCommands:\n";
  // Walks the table, so a new admin command appears here by itself, provided its usage key is set.
  for (const Command& c : adminCommands().commands) out << "  " << usage::Lookup(c.usage) << "\n";
  out << "\nThese are read-only platform-admin audit calls.\n";
  return exitcode::kSuccess;
}

const Group& billingGroup() {
  // Help pages are keyed by command path, which gives auto-recharge and admin pages of their own
  // beside the general one. The group keeps a pointer to the command table, which is valid because
  // that table is a static too.
  static const Group g{.word = "billing",
                       .entry = contextEntry<runBilling>,
                       .help = {{"billing", writeBillingHelp},
                                {"billing auto-recharge", writeBillingAutoRechargeHelp},
                                {"billing admin", writeBillingAdminHelp}},
                       .commands = &billingCommands()};
  return g;
}

}  // namespace ks::cli
