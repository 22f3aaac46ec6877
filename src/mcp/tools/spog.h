// The single-pane-of-glass tool: the overlay recipe from the docs tree and a
// live readiness record (profile, backend, optionally one workflow) gathered
// within a fixed outer deadline. Every failure text of the backend and
// workflow checks is a fixed label, so no reply body, address or credential
// reaches the agent through them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "config/context.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/core/call_context.h"
#include "platform/client.h"

namespace ks::mcp {

// The backend probe, the workflow resolution, and the whole check; the
// defaults are the tool's, smaller values the tests'.
struct SpogTimeouts {
  std::chrono::milliseconds BackendProbe{2000};
  std::chrono::milliseconds WorkflowResolve{2000};
  std::chrono::milliseconds Outer{2500};
};
using SpogRecipeLoader = std::function<Result<std::string>()>;

enum class SpogBackendOutcome : uint8_t { NoAnswer = 0, NotReady = 1, Ready = 2 };
enum class SpogWorkflowOutcome : uint8_t { NotResolved = 0, Unverified = 1, Verified = 2 };

struct SpogBackendCheck {
  SpogBackendOutcome Outcome = SpogBackendOutcome::NoAnswer;
  std::string Probe;
  int StatusCode = 0;
  std::string Error;
};

struct SpogWorkflowCheck {
  SpogWorkflowOutcome Outcome = SpogWorkflowOutcome::NotResolved;
  std::string WorkflowRef;
  std::string DefinitionID;
  std::string ResolvedBy;
  std::string Error;
};

// Argument faults and the recipe (-32603 "single pane of glass recipe is
// unavailable") fail the call; everything else is inside the readiness.
Result<json::Value> singlePaneOfGlass(const CallContext& call, const json::Value& args, const SpogTimeouts& limits,
                                      const SpogRecipeLoader& loader);
Result<std::string> decodeSPOGRecipeArgs(const json::Value& args);
// The readiness record; never fails.
json::Value collectSPOGReadiness(const CallContext& call, const std::string& workflowRef, const SpogTimeouts& limits);
SpogBackendCheck probeSPOGBackend(const config::Context& ctx, const platform::Client& client,
                                  std::chrono::milliseconds limit);
SpogWorkflowCheck resolveAndVerifySPOGWorkflow(const config::Context& ctx, const platform::Client& client,
                                               const std::string& workflowRef, std::chrono::milliseconds limit,
                                               const config::Profile& profile);

// A reference fault as its kind alone ("workflow reference was not found",
// ...), anything else through sanitizedRequestError.
std::string sanitizedSPOGWorkflowResolutionError(const Error& e);
// Absent or null: ""; a text: trimmed; anything else "%s must be a string".
Result<std::string> optionalString(const json::Value& args, const std::string& key);

// The recipe as the tool serves it.
Result<std::string> loadSPOGRecipe();
// The recipe from the built-in tree (`readEmbedded`), else from a docs root
// found by `findRecipeRoot`.
Result<std::string> loadSPOGRecipeFrom(const std::function<Result<std::string>(const std::string&)>& readEmbedded,
                                       const std::function<Result<std::string>()>& findRecipeRoot);

}  // namespace ks::mcp
