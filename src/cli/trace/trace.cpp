// `ks trace`: list, get, search and step against the trace service.
#include "cli/group.h"
#include "base/exit_code.h"
#include "cli/trace/trace.h"

#include <ostream>

#include "base/strings.h"
#include "base/uuid.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "platform/reply.h"
#include "config/base_url.h"
#include "config/context.h"
#include "platform/path.h"
#include "usage/usage_table.h"

namespace ks::cli {
namespace {

constexpr const char* kViewModeUsage = "customer|internal (internal users only)";

// "?view_mode=..." for a non-blank view mode, else nothing.
std::string viewSuffix(const std::string& viewMode) {
  // The result brings its own "?", so it may only be appended to a path that has no query yet.
  // Callers with further parameters put the view mode into their url::Values instead.
  std::string v = trim(viewMode);
  return v.empty() ? std::string() : "?view_mode=" + url::QueryEscape(v);
}

// A path with each value as one escaped segment; "." and ".." are refused
// since they would address another resource.
Result<std::string> tracePath(const std::string& tmpl, const platform::PathValues& values) {
  return platform::FillPath(tmpl, values);
}


// Characters as UTF-8 decodes them; a byte that starts no valid sequence
// counts as one.
size_t characterCount(std::string_view s) {
  // Counts sequences rather than bytes: "é" is the two bytes C3 A9 and counts as one. A sequence
  // cut short counts byte by byte, so E2 80 alone gives two.
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte's high bits: 0 for one byte, 110 for two, 1110 for
    // three, 11110 for four. Anything else, such as a stray continuation byte, is taken as one.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (len > 1) {
      // The length check comes first and guards the loop below, which would otherwise read beyond
      // the end of a truncated sequence.
      bool valid = i + len <= s.size();
      for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (!valid) len = 1;
    }
    i += len;
  }
  return n;
}

// Search and step refuse a reference that the v2 endpoints do not know with
// a hint at the backend switch, and without the reply; other failures are
// printed as they came.
int writeResolutionFailure(std::ostream& out, std::ostream& err, const std::string& ref, const TraceResolution& res) {
  // Relies on the resolution carrying the response of its last request along with the error.
  if (res.response.StatusCode == 404) {
    return writeError(err, format("trace %q not found via v2 endpoints — check the id, and that the backend has "
                                  "TRACE_SEARCH_ENABLED: %w",
                                  {ref, res.error.message()}));
  }
  return writeServiceCallResult(out, err, res.error, res.response);
}

}  // namespace

// ---- Reaching the trace service ------------------------------------------------------

std::pair<platform::Response, Error> doTraceRequest(const Context& ctx, const std::string& method,
                                                    const std::string& path) {
  auto profile = config::ProfileFrom(ctx);
  // A failure before any request comes back with a default Response, so callers must look at the
  // error and not only at the status.
  if (!profile) return {platform::Response{}, profile.error()};
  config::Profile p = std::move(*profile);
  // The profile's base address is replaced by that of the trace service before the client is made.
  // The address warning has to come before the move in the return statement, as it still reads p.
  p.BaseURL = config::TraceBaseURL(p.BaseURL, ctx.environment());
  config::StoreFrom(ctx).warnServiceAddress("KS_TRACE_SERVICE_URL", p.BaseURL, !isBlank(p.Token));
  return platform::Client::New(std::move(p)).Do(ctx, method, path);
}

// Turns a run id or a trace id into a trace id. The execution lookup is asked first and its
// "trace_id" used; if it answers 404 and ref is a canonical UUID, ref itself is taken as the trace
// id, after a confirming request when probe is set and unconfirmed otherwise. On return either
// error is set or traceID is usable, and response belongs to the last request made.
TraceResolution resolveTraceIDForV2(const Context& ctx, const std::string& ref, const std::string& viewMode,
                                    bool probe) {
  const std::string suffix = viewSuffix(viewMode);
  TraceResolution res;
  auto path = tracePath("/api/v2/executions/{ref}", {{"ref", ref}});
  if (!path) {
    res.error = path.error();
    return res;
  }
  std::tie(res.response, res.error) = doTraceRequest(ctx, "GET", *path + suffix);
  if (!res.error) {
    auto doc = platform::decodeObject(res.response.Body);
    Result<std::string> id = doc ? platform::textMember(*doc, "trace_id") : Result<std::string>(doc.error());
    // An undecodable reply, a missing id and an empty one all end in the same error. Letting an
    // empty id through would put an empty segment into the caller's next path.
    if (id && !id->empty()) {
      res.traceID = std::move(*id);
    } else {
      res.error = errorf("v2 execution lookup returned no trace_id; rerun with a trace id");
    }
    return res;
  }
  // Only a 404 suggests that ref may be another kind of id; other failures are returned as they
  // came. A ref that is no canonical UUID is not tried as a trace id, so its 404 stands.
  if (res.response.StatusCode != 404 || !IsCanonicalUUID(ref)) return res;
  if (!probe) {
    // A trace id handed in directly: the execution lookup cannot know it.
    res.traceID = ref;
    // The lookup's 404 has to be cleared, since callers take a set error as failure. response
    // still holds that 404 reply, so it must not be read as the outcome.
    res.error = Error();
    return res;
  }
  // The path is dereferenced below without a check, on the strength of the IsCanonicalUUID test
  // above: a canonical UUID is neither "." nor "..". Keep that test ahead of this point.
  auto probePath = tracePath("/api/v2/traces/{ref}", {{"ref", ref}});
  std::tie(res.response, res.error) = doTraceRequest(ctx, "GET", *probePath + suffix);
  if (!res.error) res.traceID = ref;
  return res;
}

// ---- Sub-commands ----------------------------------------------------------------------

int runTraceList(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Each flag is a reference into the flag set, so the set must outlive their use, and the values
  // count only once parseFlags has succeeded.
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& status = fs->String("status", "", "filter by overall status");
  std::string& workflowType = fs->String("workflow-type", "", "filter by workflow type");
  std::string& orgID = fs->String("org-id", "", "filter by organization id");
  std::string& enterpriseID = fs->String("enterprise-id", "", "deprecated alias for --org-id");
  std::string& from = fs->String("from", "", "ISO start of range (from_date)");
  std::string& to = fs->String("to", "", "ISO end of range (to_date)");
  std::string& viewMode = fs->String("view-mode", "", kViewModeUsage);
  int64_t& limit = fs->Int("limit", 0, "max results (1-100; server default 20)");
  int64_t& offset = fs->Int("offset", 0, "results to skip");
  if (auto parsed = parseFlags(*fs, args, err); !parsed) return exitCodeFor(parsed);

  url::Values q;
  // Blank values are left out of the query, so a flag given as spaces acts as if it were not
  // given.
  auto addText = [&q](const std::string& key, const std::string& value) {
    std::string v = trim(value);
    if (!v.empty()) q.Set(key, std::move(v));
  };
  addText("status", status);
  addText("workflow_type", workflowType);
  // Both organization flags end up in the one parameter "enterprise_id"; the newer flag name does
  // not change what is sent.
  addText("enterprise_id", orgIDValue(orgID, enterpriseID));
  addText("from_date", from);
  addText("to_date", to);
  addText("view_mode", viewMode);
  // Zero and negative numbers are not sent, which leaves the choice to the server. No upper limit
  // is applied here: 500 is sent as 500.
  if (limit > 0) q.Set("limit", std::to_string(limit));
  if (offset > 0) q.Set("offset", std::to_string(offset));

  std::string path = "/api/traces";
  if (!q.empty()) path += "?" + q.Encode();
  auto [resp, e] = doTraceRequest(ctx, "GET", path);
  return writeServiceCallResult(out, err, e, resp);
}

int runTraceGet(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The emptiness test must stay first, as the others read args[0]. The reference has to come
  // before any flags, because only the words after it are parsed as such.
  if (args.empty() || isHelpArg(args[0]) || isBlank(args[0])) return exitCodeFor(usageFaultFor(ctx, err));
  const std::string ref = trim(args[0]);
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& viewMode = fs->String("view-mode", "", kViewModeUsage);
  std::string& output = fs->String("output", "json", "json|tree");
  if (auto parsed = parseFlags(*fs, after(args, 1), err); !parsed) return exitCodeFor(parsed);

  const std::string suffix = viewSuffix(viewMode);
  auto path = tracePath("/api/traces/by-execution/{ref}", {{"ref", ref}});
  if (!path) return writeError(err, path.error());
  auto [resp, e] = doTraceRequest(ctx, "GET", *path + suffix);
  // Other failures do not trigger the second lookup. When it is made, its response and error
  // replace the first ones, so a reference unknown to both is reported with the second reply.
  if (e && resp.StatusCode == 404 && IsCanonicalUUID(ref)) {
    // Not a run id the service knows; it may be the trace's own id.
    std::tie(resp, e) = doTraceRequest(ctx, "GET", *tracePath("/api/traces/{ref}", {{"ref", ref}}) + suffix);
  }
  // The tree is drawn only from a successful reply. Case and surrounding blanks in --output do not
  // matter, and any value other than "tree" prints the reply itself.
  if (e || toLower(trim(output)) != "tree") return writeServiceCallResult(out, err, e, resp);
  return renderTraceTree(out, err, platform::replyBytes(resp));
}

int runTraceSearch(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2 || isHelpArg(args[0]) || isBlank(args[0])) return exitCodeFor(usageFaultFor(ctx, err));
  const std::string ref = trim(args[0]);
  const std::string query = trim(args[1]);
  // Measured in characters after trimming, so a single "é" is refused although it is two bytes
  // long.
  if (characterCount(query) < 2) return writeError(err, "query must be at least 2 characters");

  auto fs = newFlagSet(ctx.commandPath, err);
  int64_t& limit = fs->Int("limit", 0, "max hits (1-100; server default 50)");
  std::string& viewMode = fs->String("view-mode", "", kViewModeUsage);
  std::string& output = fs->String("output", "json", "json|summary");
  if (auto parsed = parseFlags(*fs, after(args, 2), err); !parsed) return exitCodeFor(parsed);
  // Checked before the reference is resolved, so a mistyped form is refused without a request
  // being sent.
  const std::string form = toLower(trim(output));
  if (form != "json" && form != "summary") {
    return exitCodeFor(
        writeRefusal(err, format("unknown --output value: %s (want json or summary)", {output}), FailureKind::Misuse));
  }

  // With probe set, an id the execution lookup does not know is confirmed as a trace before the
  // search. A search can thus take three requests: execution lookup, trace probe and the search
  // itself.
  TraceResolution res = resolveTraceIDForV2(ctx, ref, viewMode, true);
  if (res.error) return writeResolutionFailure(out, err, ref, res);

  url::Values q;
  q.Set("q", query);
  if (std::string v = trim(viewMode); !v.empty()) q.Set("view_mode", v);
  if (limit > 0) q.Set("limit", std::to_string(limit));
  auto path = tracePath("/api/v2/traces/{trace_id}/search", {{"trace_id", res.traceID}});
  if (!path) return writeError(err, path.error());
  auto [resp, e] = doTraceRequest(ctx, "GET", *path + "?" + q.Encode());
  // Only a successful reply is summarized; a failed one goes through the common writer even when a
  // summary was asked for.
  if (!e && form == "summary") return renderSearchSummary(out, err, platform::replyBytes(resp));
  return writeServiceCallResult(out, err, e, resp);
}

int runTraceStep(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2 || isHelpArg(args[0]) || isBlank(args[0]) || isBlank(args[1]))
    return exitCodeFor(usageFaultFor(ctx, err));
  const std::string ref = trim(args[0]);
  const std::string spanID = trim(args[1]);
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& viewMode = fs->String("view-mode", "", kViewModeUsage);
  if (auto parsed = parseFlags(*fs, after(args, 2), err); !parsed) return exitCodeFor(parsed);

  // Without the probe an unknown UUID is passed on as the trace id, and a wrong one shows up in
  // the reply to the step request. This keeps the command to two requests at most.
  TraceResolution res = resolveTraceIDForV2(ctx, ref, viewMode, false);
  if (res.error) return writeResolutionFailure(out, err, ref, res);

  auto path = tracePath("/api/v2/traces/{trace_id}/steps/{span}", {{"trace_id", res.traceID}, {"span", spanID}});
  // This check is needed even after a successful resolution, because the span id comes straight
  // from the command line and may be refused as a path segment, for example "..".
  if (!path) return writeError(err, path.error());
  url::Values q;
  if (std::string v = trim(viewMode); !v.empty()) q.Set("view_mode", v);
  if (!q.empty()) *path += "?" + q.Encode();
  auto [resp, e] = doTraceRequest(ctx, "GET", *path);
  return writeServiceCallResult(out, err, e, resp);
}

// ---- Group entry and help -----------------------------------------------------------------

namespace {

// search and step answer a help request among their own words with their
// usage row (helpOrRun).
const CommandTable& traceCommands() {
  // The table is shared by the dispatcher, the usage line of the help and the group entry, so a
  // verb added here reaches all three.
  static const CommandTable t{.path = "trace",
                              .commands =
                                  {
                                      {"list", afterVerb<runTraceList>, "trace list"},
                                      {"get", afterVerb<runTraceGet>, "trace get"},
                                      {"search", helpOrRun<runTraceSearch>, "trace search"},
                                      {"step", helpOrRun<runTraceStep>, "trace step"},
                                  },
                              .bare = bareUsageError};
  return t;
}

}  // namespace

int runTrace(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(traceCommands(), ctx, args, out, err);
}

int writeTraceHelp(std::ostream& out) {
  // The raw string opens with a line break, which ends the usage line before the text begins; text
  // moved up to the opening parenthesis would run into that line.
  out << usageLine(traceCommands()) << R"(

Read workflow execution traces from trace-service. After ks run test/create,
pull the trace by run id (falls back to trace-id lookup):

  ks trace list --limit 20
  ks trace get <run-id>
  ks trace get <run-id> --output tree
  ks trace search <run-id> "tenant_id" --output summary
  ks trace step <run-id> <operation-span-id>

search and step use the v2 endpoints (TRACE_SEARCH_ENABLED backends only).
Base URL: $KS_TRACE_SERVICE_URL, else the profile base with /workflow -> /trace.
)";
  return exitcode::kSuccess;
}

const Group& traceGroup() {
  static const Group g{.word = "trace",
                       .entry = contextEntry<runTrace>,
                       .help = {{"trace", writeTraceHelp}},
                       .commands = &traceCommands()};
  return g;
}

}  // namespace ks::cli
