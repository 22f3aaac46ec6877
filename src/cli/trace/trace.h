// `ks trace`: reading workflow execution traces from the trace service, a
// service of its own beside the workflow API that takes the same login
// profile's credentials.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/group.h"
#include "config/profile.h"
#include "platform/client.h"

namespace ks::cli {

// ---- Reaching the trace service ----------------------------------------------------

// One bodiless request to the trace service (its root from
// config::TraceBaseURL) with the profile's credentials;
// the reply comes back beside the error as Client::Do gives it. A profile
// that does not load is returned with status 0 and nothing sent.
std::pair<platform::Response, Error> doTraceRequest(const Context& ctx, const std::string& method,
                                                    const std::string& path);

// The result of mapping a run-or-trace reference to a trace id through the
// v2 endpoints: the id (empty on failure) and the last call's reply.
struct TraceResolution {
  std::string traceID;
  platform::Response response;
  Error error;
};
// GET /api/v2/executions/{ref}; a UUID-shaped reference it does not know
// (404) is taken as the trace id directly, or, when probing, only after
// /api/v2/traces/{ref} answers.
TraceResolution resolveTraceIDForV2(const Context& ctx, const std::string& ref, const std::string& viewMode,
                                    bool probe);

// ---- Sub-commands (the words after the sub-command word) -----------------------------

int runTraceList(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runTraceGet(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runTraceSearch(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runTraceStep(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);

// ---- Text forms of successful replies -------------------------------------------------

// The outline of a trace: workflow, phases, operations with statuses and
// durations. A body that does not decode, or is no trace, is an error object
// (exit 1) and nothing on standard output.
int renderTraceTree(std::ostream& out, std::ostream& err, std::string_view body);
// The short report of a trace search: counts per step kind and each hit.
int renderSearchSummary(std::ostream& out, std::ostream& err, std::string_view body);

}  // namespace ks::cli
