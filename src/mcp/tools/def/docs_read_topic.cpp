/*
 * Defines the tool that reads one documentation topic or queries its rulebook entries. The input
 * schema describes the two modes and the scope that narrows a rulebook query; the handler checks
 * only the corpus and hands the arguments on whole, so topic, mode and scope are interpreted by
 * docsReadTopicWithRulebook.
 */
#include <iostream>

#include "mcp/docs/docs_topics.h"
#include "mcp/tools/tool_def.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

// The one-member scope of a rulebook query.
json::Value readTopicScope() {
  json::Value tags =
      textList({"action", "agent", "binding", "classification", "data-trail", "decision", "determinism", "extraction",
                "intent", "platform", "policy", "rules", "schema", "silent-failure", "testing", "views", "workflow"});
  // The upper bound of step is surface::kStepCount, so the schema follows the step catalogue when
  // that changes.
  json::Value props = json::Value::object()
                          .set("rule_id", schemaOf("string").set("minLength", 1))
                          .set("step", schemaOf("integer").set("minimum", 1).set("maximum", surface::kStepCount))
                          .set("tag", schemaOf("string").set("enum", tags))
                          .set("status", schemaOf("string").set("enum", textList({"ready", "design-only"})));
  // Exactly one known member is accepted: {"step": 3} fits, while {} and {"step": 3, "tag":
  // "rules"} do not.
  return schemaOf("object")
      .set("minProperties", 1)
      .set("maxProperties", 1)
      .set("additionalProperties", false)
      .set("properties", std::move(props));
}

// Warnings met while reading go to standard error, apart from the returned JSON.
Result<json::Value> readTopicAnswer(const ToolCall& c) {
  if (Error e = corpusRequired(c.corpus)) return e;
  return docsReadTopicWithRulebook(c.corpus, c.args, c.call.env(), std::cerr);
}

}  // namespace

const ToolDef& docsReadTopicTool() {
  static const ToolDef t{
      .name = "kestrova.docs.read_topic",
      .description =
          "Read one structured Kestrova topic in docs mode (default) or query its curated rulebook entries "
          "with a closed typed scope.",
      .inputSchema = toolInputSchema(
          {{"topic_id", schemaOf("string")},
           {"detail", schemaOf("string").set("enum", textList({"summary", "full"}))},
           {"mode", schemaOf("string").set("enum", textList({"docs", "rulebook"})).set("default", "docs")},
           {"scope", readTopicScope()}}),
      .run = readTopicAnswer,
  };
  return t;
}

}  // namespace ks::mcp
