// The step-change engine behind kestrova.workflow.apply_step_change and the
// operation form of kestrova.workflow.step: one catalogue operation, its path
// filled and its payload checked, either planned (a dry run, the default,
// with a read-only preflight) or sent as the one request it stands for.
#pragma once

#include <iosfwd>

#include "base/error.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/core/call_context.h"
#include "mcp/stepchange/preflight.h"
#include "platform/client.h"
#include "surface/surface.h"

namespace ks::mcp {

// What a call may vary besides its arguments: the preflight's time limits and
// where execution warnings go (null: the process's standard error).
struct StepChangeOptions {
  PreflightLimits limits;
  std::ostream* warnings = nullptr;
};

Result<json::Value> applyStepChange(const CallContext& call, const json::Value& args);
Result<json::Value> applyStepChange(const CallContext& call, const json::Value& args, const StepChangeOptions& opts);
// Maps a step-shaped call (operation plus step_number / step) onto
// applyStepChange.
Result<json::Value> applyLegacyStepChange(const CallContext& call, const json::Value& args);
Result<json::Value> applyLegacyStepChange(const CallContext& call, const json::Value& args,
                                          const StepChangeOptions& opts);

// The payload with the builder's defaults (a tool's scope), a new value
// when anything was added.
json::Value withBuilderOperationDefaults(const json::Value& payload, const surface::Operation& op);
// The payload of an executed share with the front end's origin as
// share_url_base when the caller gave none; the warning goes to `warnings`
// when no origin can be derived.
json::Value withAuthServiceDefaults(const json::Value& payload, const config::Profile& profile,
                                    const surface::Operation& op, const Env& env, std::ostream& warnings);
// The auth service's client for its operations (with the store's warnings of
// an auth address the environment set), the workflow API's for the rest.
platform::Client clientForOperation(const config::Store& store, const config::Profile& profile,
                                    const surface::Operation& op);

}  // namespace ks::mcp
