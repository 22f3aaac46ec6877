// `ks org`: shared organisations, their invites and members on the identity
// service. Every sub-command is one request with the profile's credentials,
// printed as the response envelope.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/group.h"
#include "cli/help.h"
#include "cli/identity.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"

namespace ks::cli {
namespace {

// Shown when the ids are present but no --email was given. Missing ids get the sub-command's own
// row from haveIDs instead.
constexpr std::string_view kInviteNoEmailUsage = "ks org invite <org_id> --email <email> [--email <email> ...]";


// Passes when the positional ids a sub-command needs are there; else the
// usage fault with the sub-command's row.
Checked<> haveIDs(const Context& ctx, const Words& args, size_t n, std::ostream& err) {
  // The count is tested first so that args[0] is read only when a word exists. This relies on n
  // being at least 1, as it is for every caller here. Only the first word is checked for a help
  // request, so help asked for in the first id's place ends as a usage fault, not as an
  // organization called by that word.
  if (args.size() < n || isHelpArg(args[0])) return usageFaultFor(ctx, err);
  return {};
}

// Pairs the name typed on the command line with the member name in the request body. They differ
// where the flag has a hyphen: --billing-email is sent as "billing_email".
struct OrgUpdateField {
  const char* flag;
  const char* key;
};
// runOrgUpdate registers the flags and builds the body by walking this table, so a new row adds
// both. The error text there for an empty update lists the flags by hand and must be changed along
// with it.
constexpr OrgUpdateField kUpdateFields[] = {
    {"name", "name"},
    {"email", "email"},
    {"description", "description"},
    {"url", "url"},
    {"billing-email", "billing_email"},
};

}  // namespace

// The last step of each verb in this group: fills the placeholders of tmpl from ids, sends the
// request and turns the outcome into the exit code. If the path can't be filled, the error is
// written to err and no request is made. A body of nullopt means the verb passes none.
int emitIdentity(const Context& ctx, std::ostream& out, std::ostream& err, const std::string& method,
                 const std::string& tmpl, const platform::PathValues& ids, const std::optional<json::Value>& body) {
  auto path = platform::FillPath(tmpl, ids);
  if (!path) return writeError(err, path.error());
  auto [resp, e] = doIdentityRequest(ctx, method, *path, body);
  return writeServiceCallResult(out, err, e, resp);
}

namespace {

constexpr const char* kOrgPath = "/api/organizations/{org}";

// Shared body of the verbs that take ids and no flags. The ids argument is both the number of
// words required and the switch for the second placeholder. For invite-cancel with the words "o1
// i2", ids is 2, so {org} is filled from "o1" and {id} from "i2". Surplus words are not looked at
// here; withIDs has refused them by then.
int simple(const Context& ctx, const Words& args, size_t ids, const std::string& method, const std::string& tmpl,
           std::ostream& out, std::ostream& err) {
  if (auto have = haveIDs(ctx, args, ids, err); !have) return exitCodeFor(have);
  platform::PathValues values{{"org", args[0]}};
  // args[1] exists here because haveIDs has already checked for that many words.
  if (ids > 1) values["id"] = args[1];
  return emitIdentity(ctx, out, err, method, tmpl, values, std::nullopt);
}

}  // namespace

int runOrgGet(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return simple(ctx, args, 1, "GET", kOrgPath, out, err);
}

int runOrgInvitesList(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return simple(ctx, args, 1, "GET", "/api/organizations/{org}/invites", out, err);
}

int runOrgInviteResend(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return simple(ctx, args, 2, "POST", "/api/organizations/{org}/invites/{id}/resend", out, err);
}

int runOrgInviteCancel(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return simple(ctx, args, 2, "DELETE", "/api/organizations/{org}/invites/{id}", out, err);
}

int runOrgMembers(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return simple(ctx, args, 1, "GET", "/api/organizations/{org}/members", out, err);
}

// Sends only the fields whose flags were given, so the request names nothing the user did not
// mention. With --name Acme --url x the body holds just "name" and "url".
int runOrgUpdate(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto have = haveIDs(ctx, args, 1, err); !have) return exitCodeFor(have);
  auto fs = newFlagSet(ctx.commandPath, err);
  // Entry i belongs to row i of kUpdateFields. The addresses are taken before parsing and read
  // after it, so fs must stay alive until the body is built.
  std::vector<std::string*> values;
  for (const auto& f : kUpdateFields) values.push_back(&fs->String(f.flag, "", std::string("organization ") + f.flag));
  // Parsing starts after the org id, so the id has to come before the flags.
  if (auto parsed = parseFlags(*fs, after(args, 1), err); !parsed) return exitCodeFor(parsed);
  json::Value body = json::Value::object();
  // The test is whether the flag was set, not whether its value is empty, so an empty default is
  // never sent as though the user had asked for it.
  for (size_t i = 0; i < std::size(kUpdateFields); ++i)
    if (fs->isSet(kUpdateFields[i].flag)) body.set(kUpdateFields[i].key, *values[i]);
  // With no field set there is nothing to send, so the command fails before any request.
  if (body.size() == 0)
    return writeError(err,
                      "nothing to update: pass at least one of --name/--email/--description/--url/--billing-email");
  return emitIdentity(ctx, out, err, "PATCH", kOrgPath, {{"org", args[0]}}, body);
}

// Ids, flags and confirmation are checked in that order, and the DELETE is sent only when all
// three pass.
int runOrgDelete(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto have = haveIDs(ctx, args, 1, err); !have) return exitCodeFor(have);
  auto fs = newFlagSet(ctx.commandPath, err);
  bool& yes = fs->Bool("yes", false, "confirm deletion (required)");
  if (auto parsed = parseFlags(*fs, after(args, 1), err); !parsed) return exitCodeFor(parsed);
  if (auto confirm = confirmedByFlag(yes, "delete an org", err); !confirm) return exitCodeFor(confirm);
  return emitIdentity(ctx, out, err, "DELETE", kOrgPath, {{"org", args[0]}}, std::nullopt);
}

int runOrgInvite(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto have = haveIDs(ctx, args, 1, err); !have) return exitCodeFor(have);
  auto fs = newFlagSet(ctx.commandPath, err);
  RepeatedStringFlag emails;
  // Var is handed the local object itself, and parsing collects the addresses into it. They are
  // therefore read only after parseFlags.
  fs->Var(emails, "email", "invitee email; may be repeated for a batch invite (required)");
  std::string& note = fs->String("note", "", "optional message included in the invite email");
  if (auto parsed = parseFlags(*fs, after(args, 1), err); !parsed) return exitCodeFor(parsed);
  // An empty list stops here, which also makes the front() call below valid.
  if (emails.values().empty()) return exitCodeFor(usageFault(err, kInviteNoEmailUsage));
  json::Value list = json::Value::array();
  for (const auto& e : emails.values()) list.push(e);
  json::Value body = json::Value::object();
  body.set("emails", std::move(list));
  // The first address is sent a second time under the singular key. Two flags with a and b give
  // "emails": [a, b] and "email": a.
  body.set("email", emails.values().front());
  // A note that is missing or only whitespace is left out of the body instead of being sent empty.
  if (!isBlank(note)) body.set("note", trim(note));
  return emitIdentity(ctx, out, err, "POST", "/api/organizations/{org}/invites", {{"org", args[0]}}, body);
}

int runOrgMemberRole(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto have = haveIDs(ctx, args, 2, err); !have) return exitCodeFor(have);
  auto fs = newFlagSet(ctx.commandPath, err);
  // The reference is bound before parsing and holds the typed role afterwards.
  std::string& role = fs->String("role", "", "member|admin|owner (required)");
  if (auto parsed = parseFlags(*fs, after(args, 2), err); !parsed) return exitCodeFor(parsed);
  // The flag defaults to an empty string, so this one test covers both a missing --role and a
  // blank one.
  if (isBlank(role)) return exitCodeFor(usageFaultFor(ctx, err));
  json::Value body = json::Value::object();
  body.set("role", trim(role));
  return emitIdentity(ctx, out, err, "PATCH", "/api/organizations/{org}/members/{id}",
                      {{"org", args[0]}, {"id", args[1]}}, body);
}

int runOrgMemberRemove(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto have = haveIDs(ctx, args, 2, err); !have) return exitCodeFor(have);
  auto fs = newFlagSet(ctx.commandPath, err);
  bool& yes = fs->Bool("yes", false, "confirm removal (required)");
  if (auto parsed = parseFlags(*fs, after(args, 2), err); !parsed) return exitCodeFor(parsed);
  // Has to come after parseFlags, which is what sets yes, and before the request, which removes
  // the member.
  if (auto confirm = confirmedByFlag(yes, "remove a member", err); !confirm) return exitCodeFor(confirm);
  return emitIdentity(ctx, out, err, "DELETE", "/api/organizations/{org}/members/{id}",
                      {{"org", args[0]}, {"id", args[1]}}, std::nullopt);
}

namespace {

int runOrgList(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // args still starts with the verb here, so the limit of 1 allows "list" and nothing after it.
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 1, err); !fits) return exitCodeFor(fits);
  return emitIdentity(ctx, out, err, "GET", "/api/organizations", {}, std::nullopt);
}

// A verb that takes at most `MaxIDs` ids: words beyond them are refused
// before the call. The verbs with flags refuse surplus words themselves.
template <int (*F)(const Context&, const Words&, std::ostream&, std::ostream&), size_t MaxIDs>
int withIDs(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The verb is counted too, hence the + 1: invite-resend has MaxIDs 2 and accepts up to three
  // words. Too few words are left for F to report through haveIDs.
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, MaxIDs + 1, err); !fits) return exitCodeFor(fits);
  // Dropping the verb makes args[0] the org id, which is what the handlers expect.
  return F(ctx, after(args, 1), out, err);
}

// Built once on first use and shared by dispatch, help and the group descriptor. Verbs without
// flags go through withIDs for the surplus check, those with flags through afterVerb; list is
// entered directly and sees its verb.
const CommandTable& orgCommands() {
  static const CommandTable t{.path = "org",
                              .commands =
                                  {
                                      {"list", runOrgList, "org list"},
                                      {"get", withIDs<runOrgGet, 1>, "org get"},
                                      {"update", afterVerb<runOrgUpdate>, "org update"},
                                      {"delete", afterVerb<runOrgDelete>, "org delete"},
                                      {"invite", afterVerb<runOrgInvite>, "org invite"},
                                      {"invites", withIDs<runOrgInvitesList, 1>, "org invites"},
                                      {"invite-resend", withIDs<runOrgInviteResend, 2>, "org invite-resend"},
                                      {"invite-cancel", withIDs<runOrgInviteCancel, 2>, "org invite-cancel"},
                                      {"members", withIDs<runOrgMembers, 1>, "org members"},
                                      {"member-role", afterVerb<runOrgMemberRole>, "org member-role"},
                                      {"member-remove", afterVerb<runOrgMemberRemove>, "org member-remove"},
                                  },
                              .bare = bareUsageError};
  return t;
}

}  // namespace

int runOrg(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(orgCommands(), ctx, args, out, err);
}

// The update, invite and member-role lines are typed out as examples with sample values, so a
// change to their flags must be repeated here.
int writeOrgHelp(std::ostream& out) {
  out << usageLine(orgCommands()) << "\n"
      << "\n"
         "Manage shared organizations, invites, and members (tallowick).\n"
         "\n"
      << helpRows({"org list", "org get"})
      << "  ks org update <org_id> --name \"New Name\" --billing-email billing@example.com\n"
      << helpRows({"org delete"})
      << "  ks org invite <org_id> --email a@example.com [--email b@example.com] [--note \"hi\"]\n"
      << helpRowWithNote("org invites", "# list pending invites (ids for resend/cancel)", 35)
      << helpRows({"org invite-resend", "org invite-cancel", "org members"})
      << "  ks org member-role <org_id> <user_id> --role admin\n"
      << helpRows({"org member-remove"})
      << "\n"
         "Org subcommands act on explicit <org_id> values and rely on the saved device\n"
         "token's org scope. Base URL: $KS_MESSAGING_BACKEND_URL, else the profile base\n"
         "with /workflow stripped.\n";
  return exitcode::kSuccess;
}

// Stores the address of the command table, which stays valid because orgCommands returns a
// function-local static.
const Group& orgGroup() {
  static const Group g{.word = "org",
                       .entry = contextEntry<runOrg>,
                       .help = {{"org", writeOrgHelp}},
                       .commands = &orgCommands()};
  return g;
}

}  // namespace ks::cli
