/*
 * Works out the browser address of a workflow's built view and reports as JSON whether the front
 * end answers there. The command table hands smoke and test to one routine, which turns the
 * workflow reference into a definition id, lists its views, picks one and reads that view's
 * runtime and resolver replies. From the profile and environment it then derives the front end's
 * origin and service addresses, probes the page without the token and prints the report. A failed
 * platform step ends the command with no report, whereas a failed probe only turns the status to
 * degraded.
 */
#include "cli/viewserving/view_serving.h"

#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/group.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "config/base_url.h"
#include "config/context.h"
#include "config/view_roots.h"
#include "http/http.h"
#include "platform/client.h"

namespace ks::cli {
namespace {

constexpr std::string_view kUsageTail =
    " --workflow <definition_id> [--view <view_slug>] [--instance <instance_id>] [--include-token-url]";
// Shared by the flag's help text and both forms of token_url_note, so the wording stays the same
// in each place.
constexpr std::string_view kTokenURLCaveat =
    "this URL works only in a browser already logged into this environment; an agent/CLI cannot open the view "
    "programmatically with it \xe2\x80\x94 the accessToken is consumed by the MFE runtime-config resolver after the "
    "session clears the auth gate, it is not an authentication mechanism.";
constexpr std::string_view kTokenURLWarning =
    "--include-token-url printed a URL that requires an existing browser session; a token-only or headless caller "
    "will be redirected to /login";
constexpr std::string_view kLoopbackWarning =
    "frontend origin is loopback but the profile targets a hosted backend \xe2\x80\x94 the view URL will not open; "
    "set KS_FRONTEND_URL";
// Caps the front-end probe on its own, beside the command's deadline, which the request carries as
// well.
constexpr auto kProbeLimit = std::chrono::seconds(10);

// A missing member and one that is not a string both read as empty text, so callers need to test
// only for empty.
std::string memberText(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->isString() ? trim(m->str()) : std::string();
}

// One platform read; on failure whatever the platform answered is echoed
// before the error object, whatever kind of refusal it was.
Checked<platform::Response> viewRead(const Context& ctx, const platform::Client& c, const std::string& path,
                                     std::ostream& err) {
  auto [resp, e] = c.Do(ctx, "GET", path);
  // A structured binding is not moved implicitly on return; without std::move the whole reply
  // would be copied.
  if (!e) return std::move(resp);
  // Status 0 means there is no reply to echo, so only the error object is written.
  if (resp.StatusCode != 0) writeJSON(err, resp.toJSON());
  writeError(err, e);
  return Failure{FailureKind::Failure};
}

int runViewServingMode(const Context& ctx, const std::string& mode, const Words& words, std::ostream& out,
                       std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  // The flags are bound as references before parsing and read after it; their values count only
  // once parseReferenceAndFlags has succeeded.
  std::string& workflow = fs->String("workflow", "", "Workflow definition ID");
  std::string& viewSlug = fs->String("view", "", "View slug");
  std::string& instance = fs->String("instance", "", "Optional instance ID for runtime context");
  bool& includeTokenURL = fs->Bool("include-token-url", false,
                                   "Emit a browser URL with accessToken. NOTE: " + std::string(kTokenURLCaveat));
  // The first word is the verb, smoke or test, so parsing starts at the second.
  auto workflowRef = parseReferenceAndFlags(*fs, after(words, 1), usageRowOf(ctx), err, &workflow);
  if (!workflowRef) return exitCodeFor(workflowRef);
  const std::string& ref = workflowRef->ref;
  if (isBlank(ref)) return writeError(err, "--workflow is required");

  auto id = resolveWorkflowForCLI(ctx, trim(ref), err);
  if (!id) return exitCodeFor(id);
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  const platform::Client client = platform::Client::New(*profile);

  auto listPath = platform::FillPath("/api/views?definition_id={id}", {{"id", *id}});
  if (!listPath) return writeError(err, listPath.error());
  auto list = viewRead(ctx, client, *listPath, err);
  if (!list) return exitCodeFor(list);
  auto doc = json::parse(list->Body.empty() ? list->Text : list->Body);
  // A body that does not parse keeps its own error; only valid JSON of another shape gets this
  // message. Both end up behind the same "parse views list" prefix below.
  if (doc && !doc->isArray()) doc = errorf("reply must be a JSON list of views");
  std::vector<ServedView> views;
  if (doc) {
    for (const json::Value& item : doc->items()) {
      if (!item.isObject()) {
        // Assigning the error replaces the array this loop is walking, so the loop must be left at
        // once.
        doc = errorf("every view must be a JSON object");
        break;
      }
      views.push_back(servedViewFrom(item));
    }
  }
  if (!doc) return writeError(err, wrap("parse views list: ", doc.error()));
  auto view = selectViewForServing(views, viewSlug);
  if (!view) return writeError(err, view.error());
  // Both slugs become path segments further down, and the bundle address shows that the view has
  // been built, so empty ones are refused before any address is formed. An unbuilt view can get
  // this far only when it was asked for by slug.
  if (view->viewSlug.empty()) return writeError(err, "selected view is missing view_slug");
  if (view->bundleURL.empty())
    return writeError(err, format("view %q is not built; run step7.view.generate_build and wait for a completed build",
                                  {view->viewSlug}));
  if (view->workflowSlug.empty()) return writeError(err, "selected view is missing workflow_slug");

  const std::string instanceID = trim(instance);
  std::string runtimeTmpl = "/api/views/runtime/{id}/{view}";
  // The query is added to the template only for a given instance, so a blank --instance does not
  // send an empty instance_id.
  if (!instanceID.empty()) runtimeTmpl += "?instance_id={instance}";
  auto runtimePath = platform::FillPath(runtimeTmpl, {{"id", *id}, {"view", view->viewSlug}, {"instance", instanceID}});
  if (!runtimePath) return writeError(err, runtimePath.error());
  auto runtime = viewRead(ctx, client, *runtimePath, err);
  if (!runtime) return exitCodeFor(runtime);
  auto resolverPath = platform::FillPath("/api/views/resolve/{workflow}/{view}",
                                         {{"workflow", view->workflowSlug}, {"view", view->viewSlug}});
  if (!resolverPath) return writeError(err, resolverPath.error());
  auto resolver = viewRead(ctx, client, *resolverPath, err);
  if (!resolver) return exitCodeFor(resolver);

  const Env& env = ctx.environment();
  const std::string base = trimTrailingSlashes(trim(profile->BaseURL));
  const std::string origin = config::ViewServingOrigin(base, env);

  auto pagePath = platform::FillPath("/workflow/{workflow}/view/{view}",
                                     {{"workflow", view->workflowSlug}, {"view", view->viewSlug}});
  if (!pagePath) return writeError(err, pagePath.error());
  // On a standalone origin the page is at /workflow/w/view/v; behind any other origin the same
  // page is at /app/workflows/workflow/w/view/v.
  std::string path = isStandaloneMfeOrigin(origin) ? *pagePath : "/app/workflows" + *pagePath;

  const config::ViewServiceRoots roots = config::ViewServingRoots(origin, env);

  // The front end is handed these addresses as values: a password in one
  // would travel to it, into its logs and the browser's history.
  url::Values query;
  query.Set("tenantId", profile->TenantID);
  query.Set("enterpriseId", profile->OrgID);
  query.Set("definitionId", *id);
  query.Set("baseApiUrl", url::WithoutUserInfo(base) + "/api");
  query.Set("messagingBackendUrl", url::WithoutUserInfo(roots.messaging));
  query.Set("traceServiceUrl", url::WithoutUserInfo(roots.trace));
  query.Set("sseUrl", url::WithoutUserInfo(roots.sse));
  query.Set("environment", roots.environment);
  // The feedback address is optional and is left out of the query when there is none, instead of
  // being sent empty.
  if (!roots.feedback.empty()) query.Set("feedbackServiceUrl", url::WithoutUserInfo(roots.feedback));
  if (!instanceID.empty()) query.Set("instance", instanceID);
  // Built before accessToken is set on the copies below, so the probe request does not carry the
  // token. Keep this order when adding parameters, and add shared ones to query before this point.
  const std::string probeURL = origin + path + "?" + query.Encode();
  url::Values masked = query, full = query;
  masked.Set("accessToken", config::RedactToken(profile->Token));
  full.Set("accessToken", profile->Token);

  // Runs only after the runtime and resolver reads have succeeded, so a degraded status speaks of
  // the front end or its origin, not of those two platform calls.
  ServingStatus probe = viewServingStatus(ctx, base, origin, probeURL);

  json::Value urlConfig = json::Value::object();
  urlConfig.set("frontend_base_url", url::RedactURL(origin));
  urlConfig.set("messaging_backend_url", url::WithoutUserInfo(roots.messaging));
  urlConfig.set("trace_service_url", url::WithoutUserInfo(roots.trace));
  urlConfig.set("sse_url", url::WithoutUserInfo(roots.sse));
  urlConfig.set("environment", roots.environment);

  json::Value report = json::Value::object();
  report.set("status", probe.status);
  report.set("mode", mode);
  report.set("workflow_id", *id);
  report.set("workflow_slug", view->workflowSlug);
  report.set("view_slug", view->viewSlug);
  report.set("bundle_url", view->bundleURL);
  report.set("css_url", view->cssURL);
  report.set("view_id", view->id);
  report.set("runtime_response", runtime->toJSON());
  report.set("resolver_response", resolver->toJSON());
  report.set("frontend_url", url::RedactURL(origin + path + "?" + masked.Encode()));
  if (includeTokenURL) {
    // The browser carries the token to this origin.
    config::StoreFrom(ctx).warnServiceAddress("KS_FRONTEND_URL", origin, true);
    report.set("frontend_url_with_token", url::RedactURL(origin + path + "?" + full.Encode()));
    report.set("token_url_note", std::string(kTokenURLCaveat));
    // Added after the status has gone into the report: asking for the token URL gives a warning
    // but does not turn "ok" into "degraded".
    probe.warnings.emplace_back(kTokenURLWarning);
  } else {
    report.set("token_url_note", "pass --include-token-url to emit a browser URL containing accessToken \xe2\x80\x94 " +
                                     std::string(kTokenURLCaveat));
  }
  // The list is written even when it is empty, so a reader of the report finds the warnings key in
  // either case.
  json::Value warnings = json::Value::array();
  for (const std::string& w : probe.warnings) warnings.push(w);
  report.set("warnings", std::move(warnings));
  report.set("url_config", std::move(urlConfig));
  // The exit code comes from writing the report, not from the probe; a script that cares about a
  // degraded front end has to read status.
  return writeJSON(out, report);
}

}  // namespace

ServedView servedViewFrom(const json::Value& v) {
  ServedView s;
  s.id = memberText(v, "id");
  s.viewSlug = memberText(v, "view_slug");
  s.workflowSlug = memberText(v, "workflow_slug");
  s.bundleURL = memberText(v, "bundle_url");
  s.cssURL = memberText(v, "css_url");
  const json::Value* d = v.find("is_default");
  // Only a JSON true counts: a missing member, null or the text "true" leaves the view as not
  // default.
  s.isDefault = d && d->isBool() && d->boolean();
  return s;
}

// A requested slug must match exactly after trimming, and it may name a view that is not built,
// which the caller then reports. Without one, the first built default wins, then the first built
// view in list order: with an unbuilt default A and built B and C, the result is B.
Result<ServedView> selectViewForServing(const std::vector<ServedView>& views, const std::string& requestedSlug) {
  const std::string want = trim(requestedSlug);
  if (!want.empty()) {
    for (const ServedView& v : views)
      if (v.viewSlug == want) return v;
    return errorf(format("view %q not found", {want}));
  }
  for (const ServedView& v : views)
    if (v.isDefault && !v.bundleURL.empty()) return v;
  for (const ServedView& v : views)
    if (!v.bundleURL.empty()) return v;
  return errorf(views.empty() ? "no views configured for workflow" : "no built views configured for workflow");
}

ServingStatus viewServingStatus(const config::Context& ctx, const std::string& backendBaseURL,
                                const std::string& origin, const std::string& probeURL) {
  ServingStatus s;
  // Warns only about the mixed case. With both addresses on loopback, or both hosted, there is
  // nothing to say.
  if (!config::isLoopbackOrigin(backendBaseURL) && config::isLoopbackOrigin(origin))
    s.warnings.emplace_back(kLoopbackWarning);
  http::Request req;
  req.method = "GET";
  req.url = probeURL;
  req.env = &ctx.environment();
  req.deadline = ctx.deadline;
  req.keepBodyBytes = 4096;
  if (!http::checkBuild(req)) {
    http::Client probe;
    probe.timeout = kProbeLimit;
    // With redirects followed, the status judged below is that of the last page reached: a
    // redirect to a login page that answers 200 counts as success.
    probe.followRedirects = true;
    auto reply = probe.send(req);
    if (!reply)
      s.warnings.push_back("frontend URL is not reachable: " + reply.error().message());
    else if (!http::isSuccessStatus(reply->status))
      s.warnings.push_back(format("frontend URL returned HTTP %d", {reply->status}));
  }
  // Must come last, as any warning gathered above, whether about the origin or the probe, is what
  // makes the status degraded.
  s.status = s.warnings.empty() ? "ok" : "degraded";
  return s;
}

bool isStandaloneMfeOrigin(std::string_view address) {
  std::string a = trim(address);
  if (a.empty()) return false;
  if (!contains(a, "://")) a = "http://" + a;
  auto u = url::Parse(a);
  return u && u->Port() == "3006";
}

namespace {

// smoke and test: the verb is the report's mode.
int runMode(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  // The words still begin with the verb here, and the shared routine skips it when it parses the
  // flags.
  return runViewServingMode(ctx, words[0], words, out, err);
}

const CommandTable& viewServingCommands() {
  static const CommandTable t{.path = "view-serving",
                              .commands =
                                  {
                                      {"smoke", runMode, "view-serving smoke"},
                                      {"test", runMode, "view-serving test"},
                                  },
                              .usageTail = kUsageTail};
  return t;
}

}  // namespace

int runViewServing(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  return runCommand(viewServingCommands(), ctx, words, out, err);
}

// Built on the first call and kept for the life of the program, as is the command table it points
// to, so the stored address stays valid.
const Group& viewServingGroup() {
  static const Group g{.word = "view-serving",
                       .entry = contextEntry<runViewServing>,
                       .commands = &viewServingCommands()};
  return g;
}

}  // namespace ks::cli
