// Queries of the verified rulebook through kestrova.docs.read_topic with
// mode=rulebook: a closed typed scope, bounded summaries and single entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "json/json.h"
#include "mcp/docs/rulebook.h"

namespace ks::mcp {

// Summary answers above either limit are refused with RulebookScopeTooBroad.
inline constexpr size_t kRulebookSummaryEntryLimit = 20;
inline constexpr size_t kRulebookSummaryByteLimit = 16384;

struct RulebookScope {
  std::string Kind;    // "rule_id", "step", "tag" or "status"
  std::string String;  // the ref, tag or status
  int64_t Step = 0;
};

// The topic a query is about (its id and title).
struct RulebookTopic {
  std::string ID;
  std::string Title;
};

// The scope member of the tool arguments; nullopt when there is none.
Result<std::optional<RulebookScope>> parseRulebookScope(const json::Value& args);
// A whole number from a decoded JSON value, or "not an integer".
Result<int64_t> exactInt(const json::Value& v);

// The summary or full answer for one topic; `detail` is "summary" or "full".
Result<json::Value> readTopic(const RulebookCorpus& corpus, const RulebookTopic& topic, const std::string& detail,
                              const std::optional<RulebookScope>& scope);
// UnknownRulebookRule with up to five nearby refs of the topic.
Error unknownRule(const RulebookCorpus& corpus, const std::string& topicID, const std::string& ref);

// Entries of the corpus under a topic, and how many of them are design-only.
struct RulebookTopicCounts {
  int64_t rules = 0;
  int64_t designOnly = 0;
};
RulebookTopicCounts topicCounts(const RulebookCorpus& corpus, const std::string& topicID);

}  // namespace ks::mcp
