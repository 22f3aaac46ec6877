/*
 * Each routine ignores its store and arguments and answers at once with a NotImplemented error
 * naming the tool, so a call reads and changes nothing.
 */
#include "mcp/tools_pending.h"

#include "mcp/errors.h"

namespace ks::mcp {
namespace {

Error pending(const std::string& what) { return classified("NotImplemented", what + " is not implemented in this build"); }

}  // namespace


Result<json::Value> applyStepChange(const config::Store&, const json::Value&) { return pending("kestrova.workflow.apply_step_change"); }
Result<json::Value> applyLegacyStepChange(const config::Store&, const json::Value&) { return pending("kestrova.workflow.step with an operation"); }

}  // namespace ks::mcp
