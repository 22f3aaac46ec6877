#include "mcp/tools_pending.h"

#include "mcp/errors.h"

namespace ks::mcp {
namespace {

Error pending(const std::string& what) { return classified("NotImplemented", what + " is not implemented in this build"); }

}  // namespace


Result<json::Value> readResource(const config::Store&, const rulebookCorpus*, const std::string& uri) { return pending("MCP resource " + uri); }
Result<json::Value> readWorkflowStepResource(const config::Store&, const std::string&, int) { return pending("the step resource"); }
Result<platform::WorkflowResolution> resolveWorkflowRefForMCP(const config::Context&, const std::string&, const config::Store&) { return pending("kestrova.workflow.resolve"); }
json::Value workflowResolutionResponse(const platform::WorkflowResolution& r) { return r.toJSON(); }
Result<definitionRef> definitionIDForToolArgs(const config::Store&, const json::Value&) { return pending("workflow resolution"); }
Result<json::Value> orientWorkflow(const config::Store&, const std::string&) { return pending("kestrova.workflow.orient"); }
Result<json::Value> planChange(const config::Store&, const json::Value&) { return pending("kestrova.workflow.plan_change"); }
Result<json::Value> lifecycleOperation(const std::string&) { return pending("kestrova.lifecycle.operation"); }
Result<json::Value> checkWorkflowSchemaContracts(const config::Store&, const std::string&) { return pending("kestrova.workflow.check_schemas"); }
Result<json::Value> singlePaneOfGlass(const config::Store&, const json::Value&, const spogLimits&, const spogRecipeLoader&) { return pending("kestrova.single_pane_of_glass"); }
Result<std::string> loadSPOGRecipe() { return pending("the readiness recipe"); }
Result<json::Value> startHere(const config::Store&, const json::Value&) { return pending("kestrova.start_here"); }

Result<json::Value> applyStepChange(const config::Store&, const json::Value&) { return pending("kestrova.workflow.apply_step_change"); }
Result<json::Value> applyLegacyStepChange(const config::Store&, const json::Value&) { return pending("kestrova.workflow.step with an operation"); }

}  // namespace ks::mcp
