// The documentation topics the server teaches on demand, and the answers of
// kestrova.docs.list_topics and kestrova.docs.read_topic (docs mode here,
// rulebook mode through the rulebook queries).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "json/json.h"
#include "mcp/docs/rulebook.h"

namespace ks::mcp {

// One documentation topic of the catalogue.
struct DocsTopic {
  std::string ID;
  std::string Title;
  std::string Summary;
  std::string Source;
  std::vector<std::string> DetailModes;
};

// The nineteen topics, in catalogue order (built once).
const std::vector<DocsTopic>& docsTopics();

// The list answer; without a corpus every count is 0.
json::Value docsListTopicsWithRulebook(const RulebookCorpus* corpus);
// The read answer. Files of full-detail topics are found through `env`; a
// file passed over as one a repository may have planted is said on
// `warnings` (docs_roots.h).
Result<json::Value> docsReadTopicWithRulebook(const RulebookCorpus* corpus, const json::Value& args, const Env& env,
                                              std::ostream& warnings);
// The `content` of a full docs-mode answer.
Result<json::Value> docsTopicFullContent(const DocsTopic& topic, const Env& env, std::ostream& warnings);

json::Value authProfileContent();
json::Value cliBoundaryContent();
json::Value mcpBoundaryContent();

}  // namespace ks::mcp
