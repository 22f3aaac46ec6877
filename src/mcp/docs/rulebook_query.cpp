/*
 * Answers requests on a loaded rulebook with either one complete entry or a bounded list of
 * summaries. The scope argument is first parsed and checked by parseRulebookScope; readTopic then
 * applies the result to the entries mapped to the topic. The corpus is only read, so summaries
 * come in the order the load gave its entries. A request that names an unknown rule or matches too
 * much gets a classified error with data that helps to narrow or correct it.
 */
#include "mcp/docs/rulebook_query.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/strings.h"
#include "json/texts.h"
#include "mcp/core/errors.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

using json::texts;
using json::Value;

// An absent list contains nothing, so an entry without steps, tags or topics simply doesn't match.
bool containsString(const std::optional<std::vector<std::string>>& list, const std::string& s) {
  return list && std::find(list->begin(), list->end(), s) != list->end();
}

bool rulebookScopeMatches(const RulebookEntry& e, const std::optional<RulebookScope>& scope) {
  if (!scope) return true;
  if (scope->Kind == "tag") return containsString(e.tags, scope->String);
  if (scope->Kind == "step")
    return e.steps && std::find(e.steps->begin(), e.steps->end(), scope->Step) != e.steps->end();
  if (scope->Kind == "status") return e.status == scope->String;
  // What remains is rule_id: parseRulebookScope lets through only the four kinds, so a new kind
  // needs its own branch above.
  return e.ref == scope->String;
}

// The short form leaves out why, verification, stop_condition, derivation and the digest. Absent
// lists are [] here, while the full form writes absent steps as null.
Value summaryEntry(const RulebookEntry& e) {
  Value v = Value::object();
  v.set("ref", e.ref);
  v.set("title", e.title);
  v.set("statement", e.statement);
  v.set("reason", e.reason);
  v.set("topics", e.topics ? texts(*e.topics) : Value::array());
  Value steps = Value::array();
  if (e.steps) {
    for (int64_t s : *e.steps) steps.push(static_cast<long long>(s));
  }
  v.set("steps", steps);
  v.set("tags", e.tags ? texts(*e.tags) : Value::array());
  v.set("priority", static_cast<long long>(e.priority));
  v.set("status", e.status);
  v.set("source_coordinates", e.source_coordinates ? texts(*e.source_coordinates) : Value::array());
  return v;
}

std::string tagList() { return join(rulebookTags(), ", "); }

}  // namespace

// Accepts any spelling of a whole number. Plain digits are read directly; 3.0 or 3e0 goes through
// a double, is cut to 3 and compares equal. 2.5 is cut to 2, differs and is refused.
Result<int64_t> exactInt(const Value& v) {
  if (v.isNumber()) {
    const std::string& t = v.numberText();
    if (t.find_first_of(".eE") == std::string::npos) {
      if (auto n = v.asInt()) return *n;
    }
    auto d = v.asDouble();
    // The bounds lie just inside the int64_t range of about 9.22e18, since converting a double
    // outside that range is undefined.
    if (d && std::isfinite(*d) && *d >= -9.2e18 && *d <= 9.2e18) {
      auto n = static_cast<int64_t>(*d);
      if (static_cast<double>(n) == *d) return n;
    }
  }
  return errorf("not an integer");
}

// No scope gives an empty optional, which matches all entries of a topic. An empty object and one
// with two properties are both refused.
Result<std::optional<RulebookScope>> parseRulebookScope(const Value& args) {
  const Value* scope = args.find("scope");
  if (!scope) return std::optional<RulebookScope>{};
  if (!scope->isObject() || scope->size() != 1) {
    return errorf("scope must be a closed object containing exactly one of rule_id, step, tag, or status");
  }
  const auto& m = scope->members().front();
  RulebookScope s;
  s.Kind = m.key;
  if (m.key == "rule_id") {
    if (!m.value.isString() || isBlank(m.value.str())) return errorf("scope.rule_id must be a non-empty string");
    // Outer white space is dropped only for rule_id; a tag or status has to match exactly.
    s.String = trim(m.value.str());
  } else if (m.key == "step") {
    auto n = exactInt(m.value);
    if (!n.ok() || !surface::IsStep(*n)) return errorf("scope.step must be an integer from 1 through 7");
    s.Step = *n;
  } else if (m.key == "tag") {
    const auto& tags = rulebookTags();
    if (!m.value.isString() || std::find(tags.begin(), tags.end(), m.value.str()) == tags.end()) {
      return classified("UnknownRulebookTag", "scope.tag must be one of: " + tagList());
    }
    s.String = m.value.str();
  } else if (m.key == "status") {
    if (!m.value.isString() || (m.value.str() != "ready" && m.value.str() != "design-only")) {
      return errorf("scope.status must be ready or design-only");
    }
    s.String = m.value.str();
  } else {
    return errorf("scope is closed; valid properties are rule_id, step, tag, and status");
  }
  return std::optional<RulebookScope>(s);
}

// Builds the error for a ref that is not mapped to the topic, with up to five of the topic's refs
// from around the place where the wanted one would sort.
Error unknownRule(const RulebookCorpus& corpus, const std::string& topicID, const std::string& ref) {
  std::vector<std::string> refs;
  for (const auto& e : corpus.entries) {
    if (containsString(e.topics, topicID)) refs.push_back(e.ref);
  }
  // The corpus is ordered by step and priority, while lower_bound needs the refs in their own
  // order.
  std::sort(refs.begin(), refs.end());
  std::vector<std::string> nearby = refs;
  if (refs.size() > 5) {
    auto pos = static_cast<size_t>(std::lower_bound(refs.begin(), refs.end(), ref) - refs.begin());
    // The window starts two before that place and is pushed back at the end of the list. With 8
    // refs, place 4 gives refs 2 to 6; place 7 gives start 5, and as 5 + 5 exceeds 8 the start
    // becomes 3.
    size_t start = pos >= 2 ? pos - 2 : 0;
    if (start + 5 > refs.size()) start = refs.size() - 5;
    nearby.assign(refs.begin() + static_cast<long>(start), refs.begin() + static_cast<long>(start + 5));
  }
  Value near = Value::array();
  for (const auto& r : nearby) near.push(r);
  Value data = Value::object();
  data.set("topic_id", topicID);
  data.set("requested_ref", ref);
  data.set("nearby_refs", near);
  return classified("UnknownRulebookRule",
                    format("%s is not a rulebook ref mapped to %s; exact stable refs only", {ref, topicID}), data);
}

Result<Value> readTopic(const RulebookCorpus& corpus, const RulebookTopic& topic, const std::string& detail,
                        const std::optional<RulebookScope>& scope) {
  const RulebookEntry* byRule = nullptr;
  if (scope && scope->Kind == "rule_id") {
    auto it = corpus.byRef.find(scope->String);
    // A ref that exists but belongs to another topic counts as unknown here. This runs before
    // detail is looked at, so summary and full requests fail alike.
    if (it == corpus.byRef.end() || !containsString(it->second->topics, topic.ID)) {
      return unknownRule(corpus, topic.ID, scope->String);
    }
    byRule = it->second;
  }
  if (detail == "full") {
    // Full detail needs a rule: a scope by step, tag or status ends here too, even if it would
    // match a single entry.
    if (!byRule) {
      return classified("RulebookRuleRequired", "rulebook full detail requires scope={\"rule_id\":\"<stable-ref>\"}");
    }
    Value full = Value::object();
    full.set("topic_id", topic.ID);
    full.set("title", topic.Title);
    full.set("mode", "rulebook");
    full.set("detail", "full");
    full.set("entry", rulebookEntryJSON(*byRule));
    return full;
  }

  Value entries = Value::array();
  size_t count = 0;
  for (const auto& e : corpus.entries) {
    if (containsString(e.topics, topic.ID) && rulebookScopeMatches(e, scope)) {
      entries.push(summaryEntry(e));
      count++;
    }
  }
  Value answer = Value::object();
  answer.set("topic_id", topic.ID);
  answer.set("title", topic.Title);
  answer.set("mode", "rulebook");
  answer.set("detail", "summary");
  answer.set("count", static_cast<long long>(count));
  answer.set("entries", entries);
  answer.set(
      "next",
      "Call kestrova.docs.read_topic with mode=rulebook, detail=full, and scope.rule_id for one complete entry.");
  // The size is that of the whole answer, with its title and "next" text, not of the entries
  // alone.
  auto encoded = json::encodeCompact(answer);
  if (!encoded.ok()) return encoded.error();
  size_t bytes = encoded->size();
  // Both limits are inclusive. Beyond either one no shortened list is returned; the error gives
  // the measured numbers and the limits.
  if (count <= kRulebookSummaryEntryLimit && bytes <= kRulebookSummaryByteLimit) return answer;
  Value data = Value::object();
  data.set("matched_count", static_cast<long long>(count));
  data.set("serialized_bytes", static_cast<long long>(bytes));
  data.set("entry_limit", static_cast<long long>(kRulebookSummaryEntryLimit));
  data.set("byte_limit", static_cast<long long>(kRulebookSummaryByteLimit));
  data.set("refinement_fields", Value::array({Value("rule_id"), Value("step"), Value("tag"), Value("status")}));
  return classified("RulebookScopeTooBroad",
                    format("scope matched %d entries and %d serialized bytes; refine with exactly one of rule_id, "
                           "step, tag, or status",
                           {count, bytes}),
                    data);
}

// Design-only entries are counted in rules as well, so the ready ones are the difference of the
// two.
RulebookTopicCounts topicCounts(const RulebookCorpus& corpus, const std::string& topicID) {
  RulebookTopicCounts c;
  for (const auto& e : corpus.entries) {
    if (!containsString(e.topics, topicID)) continue;
    c.rules++;
    if (e.status == "design-only") c.designOnly++;
  }
  return c;
}

}  // namespace ks::mcp
