#include "mcp/tools_pending.h"

#include "mcp/errors.h"

namespace ks::mcp {
namespace {

Error pending(const std::string& what) { return classified("NotImplemented", what + " is not implemented in this build"); }

}  // namespace

// Until the rulebook loads, the server starts without one.
Result<std::shared_ptr<const rulebookCorpus>> loadRulebook(const Env&) { return std::shared_ptr<const rulebookCorpus>(); }
Result<json::Value> docsListTopicsWithRulebook(const rulebookCorpus&) { return pending("kestrova.docs.list_topics"); }
Result<json::Value> docsReadTopicWithRulebook(const rulebookCorpus&, const json::Value&) { return pending("kestrova.docs.read_topic"); }
std::vector<docsTopic> docsTopics() { return {}; }

Result<json::Value> applyStepChange(const config::Store&, const json::Value&) { return pending("kestrova.workflow.apply_step_change"); }
Result<json::Value> applyLegacyStepChange(const config::Store&, const json::Value&) { return pending("kestrova.workflow.step with an operation"); }

}  // namespace ks::mcp
