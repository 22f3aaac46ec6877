/*
 * Answers a documentation request given as a topic_id or as a query, trying the most specific form
 * first: the topic_id, then a query equal to a known topic ID, then the plain topic list when
 * there is no query. A query that matches no topic gets a structured answer that tells the agent
 * how to choose one.
 */
#include <iostream>

#include "base/strings.h"
#include "mcp/docs/docs_topics.h"
#include "mcp/tools/tool_def.h"

namespace ks::mcp {
namespace {

Result<json::Value> docsLookup(const ToolCall& c) {
  if (Error e = corpusRequired(c.corpus)) return e;
  const Env& env = c.call.env();
  // A non-blank topic_id wins over query, and the caller's arguments are passed on whole.
  if (const json::Value* t = c.args.find("topic_id"); t && t->isString() && !isBlank(t->str()))
    return docsReadTopicWithRulebook(c.corpus, c.args, env, std::cerr);
  const json::Value* q = c.args.find("query");
  std::string query = q && q->isString() ? trim(q->str()) : "";
  if (query.empty()) return docsListTopicsWithRulebook(c.corpus);
  for (const DocsTopic& topic : docsTopics()) {
    // The match is exact and case-sensitive; only the blanks around the query were trimmed.
    if (topic.ID != query) continue;
    // The caller sent no usable topic_id, so the reader gets a fresh argument object holding the
    // matched ID and, if given, detail.
    json::Value read = json::Value::object().set("topic_id", topic.ID);
    if (const json::Value* d = c.args.find("detail")) read.set("detail", *d);
    return docsReadTopicWithRulebook(c.corpus, read, env, std::cerr);
  }
  json::Value list = docsListTopicsWithRulebook(c.corpus);
  // Points into `list`, which must stay alive until the topics are copied into the answer.
  const json::Value* topics = list.find("topics");
  return json::Value::object()
      .set("status", "structured_topic_required")
      .set("query", query)
      .set("next", "Call kestrova.docs.list_topics, choose a topic_id, then call kestrova.docs.read_topic.")
      .set("topics", topics ? *topics : json::Value());
}

}  // namespace

const ToolDef& docsLookupTool() {
  static const ToolDef t{
      .name = "kestrova.docs.lookup",
      .description =
          "Compatibility docs gateway. Prefer kestrova.docs.list_topics and kestrova.docs.read_topic for "
          "structured documentation queries.",
      .inputSchema = toolInputSchema(
          {{"query", schemaOf("string")}, {"topic_id", schemaOf("string")}, {"detail", schemaOf("string")}}),
      .run = docsLookup,
  };
  return t;
}

}  // namespace ks::mcp
