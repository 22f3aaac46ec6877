// `ks auth`: the commands that create, show and test a login profile's
// credential. login and github-oidc live in their own files.
#include <istream>
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/auth/auth.h"
#include "cli/command_table.h"
#include "cli/login.h"
#include "cli/output.h"
#include "config/base_url.h"
#include "platform/reply.h"
#include "config/settings.h"
#include "platform/client.h"

namespace ks::cli {
namespace {

// Handlers for the auth verbs: configure writes a credential, inspect and assume work from local
// settings, and profile and probe-write ask the platform. authCommands ties each verb to its
// handler, and the words arrive with the verb still first, so a handler's wrapper either drops it
// or counts it. A handler takes its profile from config and prints one JSON report to out, while
// warnings and notes go to err and leave that JSON parseable. profile and probe-write both decode
// the server's reply through decodeAuthProfileResponse, so they read it alike.
constexpr const char* kProbePath = "/api/workflows/name-availability?name=ks-auth-probe-write";
constexpr const char* kProfilePath = "/api/auth/profile";
// A token line longer than this on standard input is refused rather than
// read on without bound.
constexpr size_t kMaxStdinToken = 64 * 1024;

// Keeps an absent list apart from an empty one: nullopt gives a default json::Value, while a list
// with no items gives an empty array.
json::Value nullableTextList(const std::optional<std::vector<std::string>>& items) {
  if (!items) return json::Value();
  json::Value a = json::Value::array();
  for (const auto& s : *items) a.push(s);
  return a;
}

// Takes characters one at a time so that nothing after the first line break is consumed. Input
// that ends without a line break still counts as a line, and no input at all gives "", which the
// caller must refuse itself.
Result<std::string> readTokenLine(std::istream& in) {
  std::string line;
  char c;
  while (in.get(c)) {
    if (c == '\n') break;
    // Tested before the append, so a line of exactly 65536 bytes is accepted and the next byte is
    // refused. A carriage return before the line break counts towards the limit, since it is
    // removed only after the loop.
    if (line.size() >= kMaxStdinToken)
      return errorf(format("token on standard input is longer than %d bytes", {int64_t(kMaxStdinToken)}));
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Sends no request of its own: "valid" means only that Missing() names nothing, not that the
// server accepts the token.
int runAuthInspect(const Context& ctx, std::ostream& out, std::ostream& err) {
  const config::Store store = config::StoreFrom(ctx);
  auto p = config::ProfileFrom(ctx);
  if (!p) return writeError(err, p.error());
  auto path = store.Path();
  if (!path) return writeError(err, path.error());
  json::Value r = json::Value::object();
  r.set("profile", p->Redacted());
  r.set("profile_name", store.Name());
  r.set("config_path", *path);
  r.set("valid", p->Missing().empty());
  r.set("capabilities", p->Capabilities().toJSON());
  return writeJSON(out, r);
}

// Works with two views of the profile: ProfileFrom supplies the default of --base-url, while
// LoadStored supplies the organisation values carried into the new profile. Flags and backend are
// checked before standard input is touched, so a misuse is refused without waiting for a token.
int runAuthConfigure(const Context& ctx, const Words& args, std::istream& in, std::ostream& out, std::ostream& err) {
  const config::Store store = config::StoreFrom(ctx);
  auto loaded = config::ProfileFrom(ctx);
  if (!loaded) return writeError(err, loaded.error());
  auto fs = newFlagSet(ctx.commandPath, err);
  // The flag set hands out references to its own values, which parseFlags fills in later. They
  // hold their defaults until then and must not be used once fs is gone.
  std::string& baseURL = fs->String("base-url", loaded->BaseURL, "Kestrova platform backend URL");
  std::string& backendURL = fs->String("backend-url", "", "Alias for --base-url");
  std::string& token = fs->String("token", "", "Bearer token for an authenticated ks profile");
  bool& tokenStdin = fs->Bool("token-stdin", false, "Read the bearer token from the first line of standard input");
  bool& local = fs->Bool("local", false, kLocalFlagHelp);
  bool& global = fs->Bool("global", false, kGlobalFlagHelp);
  if (auto parsed = parseFlags(*fs, args, err); !parsed) return exitCodeFor(parsed);

  if (Error e = checkDeprecatedScopeFlags(local, global)) return writeError(err, e);
  // Asks whether --token was given, not whether it has text, so an empty --token beside
  // --token-stdin is refused too.
  if (tokenStdin && fs->isSet("token")) return writeError(err, "--token and --token-stdin are mutually exclusive");
  auto backend = backendFromFlags(*fs, baseURL, backendURL);
  if (!backend) return writeError(err, backend.error());
  if (Error e = store.ValidateBackend(backend->baseURL, "pass --base-url when configuring it for the first time"))
    return writeError(err, e);
  if (tokenStdin) {
    auto line = readTokenLine(in);
    if (!line) return writeError(err, line.error());
    // Saving a blank line would only leave the profile without a credential,
    // and the profile check would then send the user to a login instead.
    if (isBlank(*line))
      return writeError(
          err, "no token was read from standard input; --token-stdin reads the bearer token from its first line");
    // Written into the flag's own variable, so from here on both ways of giving a token share the
    // same check and the same save.
    token = std::move(*line);
  }
  // Without a token the profile would hold no credential; the refusal names
  // the flags that give one rather than the stored profile's missing values.
  if (isBlank(token)) return writeError(err, "auth configure needs a token: pass --token TOKEN or --token-stdin");
  auto stored = store.LoadStored();
  if (!stored) return writeError(err, stored.error());

  // Starts from an empty profile, so only the fields assigned below reach Save; a new field that
  // must survive a reconfigure has to be copied here as well.
  config::Profile p;
  p.BaseURL = backend->baseURL;
  p.Token = token;
  p.TenantID = stored->TenantID;
  p.OrgID = stored->OrgID;
  // The saved scope belongs to the token it was saved with, so it is kept only when the token is
  // unchanged. Both sides are trimmed: a stored "abc" and a given " abc" count as the same token.
  // With a different token the scope fields stay at their defaults, and the warning appears only
  // if there was something to lose.
  if (trim(stored->Token) == trim(token)) {
    p.OrgScope = stored->OrgScope;
    p.OrgIDs = stored->OrgIDs;
  } else if (!stored->OrgScope.empty() || !stored->OrgIDs.empty()) {
    err << "warning: the replacement token's organization reach is unknown, so the saved multi-organization scope "
           "was cleared. Run `ks auth login` to restore it.\n";
  }
  auto path = store.Path();
  if (!path) return writeError(err, path.error());
  // Last check before the write: a refusal here returns before Save is called. It is told whether
  // the backend came from an explicit flag.
  if (Error e = guardBackendRepoint(store, *path, backend->baseURL, backend->explicitFlag)) return writeError(err, e);
  auto saved = store.Save(p);
  if (!saved) return writeError(err, saved.error());
  json::Value r = json::Value::object();
  r.set("status", "configured");
  r.set("profile_name", store.Name());
  r.set("config_path", *saved);
  r.set("profile", p.Redacted());
  r.set("capabilities", p.Capabilities().toJSON());
  return writeJSON(out, r);
}

// Starts from the stored profile, not from ProfileFrom, and saves nothing. The page address is
// printed for the user on err and repeated in the report on out.
int runAuthAssume(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  const config::Store store = config::StoreFrom(ctx);
  auto stored = store.LoadStored();
  if (!stored) return writeError(err, stored.error());
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& baseURL = fs->String("base-url", stored->BaseURL, "Kestrova workflow backend URL");
  std::string& backendURL = fs->String("backend-url", "", "Alias for --base-url");
  bool& noBrowser = fs->Bool("no-browser", false, "Print the assume URL without opening a browser");
  if (auto parsed = parseFlags(*fs, args, err); !parsed) return exitCodeFor(parsed);
  auto backend = backendFromFlags(*fs, baseURL, backendURL);
  if (!backend) return writeError(err, backend.error());
  // With no backend from the flags or the stored profile, the production address stands in, so the
  // frontend lookup has a base to work from.
  std::string base = backend->baseURL.empty() ? std::string(config::settings::kProductionAddress) : backend->baseURL;
  auto front = frontendBaseURL(base, store.env());
  if (!front) return writeError(err, "could not resolve the frontend URL for this backend; set KS_FRONTEND_URL");
  const std::string page = *front + "/app/workflows/dev/assume";
  err << "Kestrova assume super-admin\n";
  err << "Open: " << stripControls(config::RedactURL(page)) << "\n";
  if (!noBrowser) {
    // A browser that does not open is only noted: the address is already printed, so the user can
    // open it by hand and the command goes on to its report.
    if (Error e = openBrowser(page, store.env())) err << "Browser open failed: " << stripControls(e.message()) << "\n";
  }
  err << "Assume in the browser, then run `ks auth login` and pick the target enterprise.\n";
  json::Value r = json::Value::object();
  r.set("assume_url", config::RedactURL(page));
  r.set("status", "assume_opened");
  return writeJSON(out, r);
}

}  // namespace

// ---- auth profile ----------------------------------------------------------------

Result<AuthProfileResponse> decodeAuthProfileResponse(std::string_view body) {
  // Stops at the first field of the wrong type and returns that error, so a caller gets either a
  // whole response or none.
  auto doc = platform::decodeReplyRecord(body);
  if (!doc) return doc.error();
  AuthProfileResponse r;
  // Pairs each reply key with the member it fills, so a new text field needs one more row here.
  for (auto [key, field] : {std::pair<const char*, std::string*>{"auth_type", &r.auth_type},
                            {"tenant_id", &r.tenant_id},
                            {"enterprise_id", &r.enterprise_id},
                            {"user_id", &r.user_id},
                            {"email", &r.email},
                            {"role", &r.role}})
    if (Error e = platform::readReplyText(*doc, key, *field)) return e;
  for (auto [key, field] :
       {std::pair<const char*, std::optional<std::vector<std::string>>*>{"capabilities", &r.capabilities},
        {"accessible_workflow_ids", &r.accessible_workflow_ids}}) {
    const json::Value* v = doc->find(key);
    // A missing or null list leaves the member unset, while "[]" sets it to an empty list;
    // authProfileOutput shows the two differently.
    if (!v || v->isNull()) continue;
    std::vector<std::string> items;
    if (Error e = platform::readReplyTextList(*doc, key, items)) return e;
    *field = std::move(items);
  }
  if (Error e = platform::readReplyBool(*doc, "has_all_workflows", r.has_all_workflows)) return e;
  // Only the outer shape is checked: an array whose items are objects or null. The items are then
  // kept as they came, so grant fields unknown to this code still reach the output.
  if (const json::Value* g = doc->find("workflow_grants"); g && !g->isNull()) {
    if (!g->isArray()) return platform::replyFieldError(*g, "workflow_grants", "array");
    for (const json::Value& item : g->items())
      if (!item.isObject() && !item.isNull()) return platform::replyFieldError(item, "workflow_grants", "object");
    r.workflow_grants = *g;
  }
  return r;
}

// Reshapes the flat reply into nested org and user objects. The server's enterprise_id is written
// under both org_id and enterprise_id, and the capabilities appear as allowed_actions.
json::Value authProfileOutput(const AuthProfileResponse& r) {
  json::Value implementation = json::Value::object();
  implementation.set("org_id", r.enterprise_id);
  implementation.set("enterprise_id", r.enterprise_id);
  json::Value org = json::Value::object();
  org.set("tenant_id", r.tenant_id);
  org.set("implementation", std::move(implementation));
  json::Value user = json::Value::object();
  user.set("id", r.user_id);
  user.set("email", r.email);
  user.set("role", r.role);
  json::Value out = json::Value::object();
  out.set("auth_type", r.auth_type);
  out.set("org", std::move(org));
  out.set("user", std::move(user));
  out.set("allowed_actions", nullableTextList(r.capabilities));
  out.set("has_all_workflows", r.has_all_workflows);
  out.set("accessible_workflow_ids", nullableTextList(r.accessible_workflow_ids));
  out.set("workflow_grants", r.workflow_grants ? *r.workflow_grants : json::Value());
  return out;
}

// Compares trimmed ids and stays silent when either is blank, since there is then nothing to
// contradict. With "org-a" saved and "org-b" from the server it gives the two warning lines; with
// " org-a " and "org-a" it gives "".
std::string orgScopeDrift(const std::string& serverOrg, const config::Profile& p) {
  std::string mine = trim(p.OrgID), theirs = trim(serverOrg);
  if (mine.empty() || theirs.empty() || mine == theirs) return "";
  std::string kind = p.PinnedCredentialKind();
  // The default advice covers a profile whose credential kind is neither "ci" nor "dev"; those two
  // are told to repeat the login that refreshes them.
  std::string hint = "remove or update KS_ORG_ID/KS_ENTERPRISE_ID, or update the active profile's org_id";
  if (kind == "ci") hint = "re-run `ks auth github-oidc` to refresh the CI profile";
  if (kind == "dev") hint = "re-run `ks auth login` to refresh the saved profile";
  return format(
      "ks: warning: saved profile org_id %s does not match the org this token resolves to (%s).\n"
      "ks: warning: the token's org wins; %s.",
      {stripControls(mine), stripControls(theirs), hint});
}

int runAuthProfile(const Context& ctx, std::ostream& out, std::ostream& err) {
  const config::Store store = config::StoreFrom(ctx);
  auto loaded = config::ProfileFrom(ctx);
  if (!loaded) return writeError(err, loaded.error());
  // A copy, because the organisation may be cleared for the request while the loaded profile is
  // still needed for the comparison below.
  config::Profile request = *loaded;
  // A pinned token answers for its own organisation; an organisation header
  // would only ask the server to refuse it.
  if (request.IsOrgPinned() && store.SelectedOrg().empty()) request.OrgID.clear();
  auto [resp, e] = platform::Client::New(std::move(request)).Do(ctx, "GET", kProfilePath);
  if (e) return writeError(err, e);
  auto decoded = decodeAuthProfileResponse(resp.Body);
  if (!decoded) return writeError(err, wrap("decode auth profile response: ", decoded.error()));
  // Compares against the loaded profile, not the one sent: its OrgID may have been cleared, and a
  // blank id would silence the warning.
  if (std::string warning = orgScopeDrift(decoded->enterprise_id, *loaded); !warning.empty()) err << warning << "\n";
  return writeJSON(out, authProfileOutput(*decoded));
}

// ---- auth probe-write -----------------------------------------------------------------

Result<std::vector<std::string>> grantedCapabilities(const Context& ctx, const config::Profile& p) {
  // Fetches the same path as runAuthProfile but keeps only the capabilities; an absent list comes
  // back empty, so the caller treats it as nothing granted.
  auto [resp, e] = platform::Client::New(p).Do(ctx, "GET", kProfilePath);
  if (e) return e;
  auto decoded = decodeAuthProfileResponse(resp.Body);
  if (!decoded) return wrap("decode auth profile response: ", decoded.error());
  return decoded->capabilities.value_or(std::vector<std::string>{});
}

int runAuthProbeWrite(const Context& ctx, std::ostream& out, std::ostream& err) {
  auto p = config::ProfileFrom(ctx);
  if (!p) return writeError(err, p.error());
  // An incomplete profile is refused before any request, as a plain error rather than a probe
  // report.
  if (Error e = p->Validate()) return writeError(err, e);

  // The probe is a GET that only asks about a name, hence "mutates" false below. Passing it is not
  // enough for write_ready, which also needs a granted capability.
  auto [resp, probeErr] = platform::Client::New(*p).Do(ctx, "GET", kProbePath);
  json::Value r = json::Value::object();
  r.set("profile", p->Redacted());
  r.set("probe", std::string("GET ") + kProbePath);
  r.set("mutates", false);
  r.set("auth_family", "authenticated ks profile");
  // Recorded before the error is looked at, so a report of a failed probe still carries the
  // status.
  r.set("status_code", resp.StatusCode);
  r.set("capabilities", p->Capabilities().toJSON());
  // Closes the report for every outcome after the probe. It holds r by reference, so whatever was
  // set before the call is printed, and the exit code follows write_ready.
  auto finish = [&](bool ready) {
    r.set("write_ready", ready);
    writeJSON(out, r);
    return ready ? exitcode::kSuccess : exitcode::kFailure;
  };
  if (probeErr) {
    r.set("error", probeErr.message());
    // 401 and 403 mean the platform answered and turned the token down; anything else is reported
    // as a failure of the probe itself.
    bool refused = resp.StatusCode == 401 || resp.StatusCode == 403;
    r.set("reason", refused ? "platform rejected the profile token for builder-write operations"
                            : "platform write-auth probe failed");
    return finish(false);
  }
  r.set("response", resp.Body.empty() ? json::Value() : json::Value::raw(resp.Body));
  auto granted = grantedCapabilities(ctx, *p);
  if (!granted) {
    r.set("error", granted.error().message());
    r.set("reason", "write probe passed but the capability profile could not be read");
    return finish(false);
  }
  json::Value list = json::Value::array();
  bool canWrite = false;
  // Either "*" or "workflow.design.write" is enough. The loop does not stop at a match, because
  // the report lists every granted capability.
  for (const auto& c : *granted) {
    list.push(c);
    canWrite = canWrite || c == "*" || c == "workflow.design.write";
  }
  r.set("granted_capabilities", std::move(list));
  if (canWrite) return finish(true);
  r.set("missing_capabilities", json::Value::array({json::Value("workflow.design.write")}));
  r.set("reason", "profile can create workflows but not edit them; re-mint with workflow.design.write");
  return finish(false);
}

// ---- dispatch ---------------------------------------------------------------------------

namespace {

int runLogin(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runAuthLogin(ctx, after(args, 1), out, err);
}

int runAssume(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runAuthAssume(ctx, after(args, 1), out, err);
}

// inspect, profile and probe-write take no words after the verb.
template <int (*F)(const Context&, std::ostream&, std::ostream&)>
int withoutArguments(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The verb is word 0, so one word is allowed: "inspect" alone passes, while "inspect extra" is
  // refused at "extra".
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 1, err); !fits) return exitCodeFor(fits);
  return F(ctx, out, err);
}

}  // namespace

const CommandTable& authCommands() {
  // Built on the first call and kept for the life of the program, which lets authGroup hold its
  // address and runAuth use the same table.
  static const CommandTable t{.path = "auth",
                              .commands =
                                  {
                                      {"login", runLogin},
                                      {"github-oidc", afterVerb<runAuthGitHubOIDC>, "auth github-oidc"},
                                      {"inspect", withoutArguments<runAuthInspect>, "auth inspect"},
                                      {"profile", withoutArguments<runAuthProfile>, "auth profile"},
                                      {"configure", afterVerbWithInput<runAuthConfigure>},
                                      {"probe-write", withoutArguments<runAuthProbeWrite>, "auth probe-write"},
                                      {.word = "assume", .run = runAssume, .usage = "auth assume", .unlisted = true},
                                  },
                              .bare = bareUsageLine};
  return t;
}

int runAuth(const Context& ctx, const Words& args, std::istream& in, std::ostream& out, std::ostream& err) {
  return runCommand(authCommands(), ctx, args, in, out, err);
}

const Group& authGroup() {
  static const Group g{
      .word = "auth",
      .entry = runAuth,
      .help = {{"auth", writeAuthHelp}, {"auth login", writeAuthLoginHelp}, {"auth configure", writeAuthConfigureHelp}},
      .commands = &authCommands()};
  return g;
}

}  // namespace ks::cli
