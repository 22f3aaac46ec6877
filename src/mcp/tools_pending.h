// Routines of tool and resource families that this build does not carry yet.
// Each answers a NotImplemented classified error until its family lands; the
// family then declares the routine in its own header (with the same
// signature), deletes the line here and its stub in tools_pending.cpp, and
// includes its header where the routine is called.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "config/context.h"
#include "config/profile.h"
#include "json/json.h"
#include "platform/workflow_ref.h"

namespace ks::mcp {

// The verified rulebook, held read-only by the server for its life.
struct rulebookCorpus;

// The three time limits of the readiness check.
struct spogLimits {
  std::chrono::milliseconds backendProbe;
  std::chrono::milliseconds workflowResolution;
  std::chrono::milliseconds overall;
};
using spogRecipeLoader = std::function<Result<std::string>()>;

// A tool call's definition id and, when a reference was resolved, the
// resolution.
struct definitionRef {
  std::string definitionID;
  std::optional<platform::WorkflowResolution> resolution;
};

// ---- resources and workflow tools ---------------------------------------------
Result<json::Value> readResource(const config::Store& store, const rulebookCorpus* corpus, const std::string& uri);
Result<json::Value> readWorkflowStepResource(const config::Store& store, const std::string& definitionID, int step);
Result<platform::WorkflowResolution> resolveWorkflowRefForMCP(const config::Context& ctx, const std::string& ref,
                                                              const config::Store& store);
json::Value workflowResolutionResponse(const platform::WorkflowResolution& r);
Result<definitionRef> definitionIDForToolArgs(const config::Store& store, const json::Value& args);
Result<json::Value> orientWorkflow(const config::Store& store, const std::string& ref);
Result<json::Value> planChange(const config::Store& store, const json::Value& args);
Result<json::Value> lifecycleOperation(const std::string& name);
Result<json::Value> checkWorkflowSchemaContracts(const config::Store& store, const std::string& ref);
Result<json::Value> singlePaneOfGlass(const config::Store& store, const json::Value& args, const spogLimits& limits,
                                      const spogRecipeLoader& loader);
Result<std::string> loadSPOGRecipe();
Result<json::Value> startHere(const config::Store& store, const json::Value& args);

// ---- step changes ---------------------------------------------------------------
Result<json::Value> applyStepChange(const config::Store& store, const json::Value& args);
Result<json::Value> applyLegacyStepChange(const config::Store& store, const json::Value& args);

}  // namespace ks::mcp
