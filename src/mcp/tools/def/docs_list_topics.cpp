/*
 * Defines the tool that lists documentation topics. A call fails with corpusRequired's error when
 * that check rejects the corpus; otherwise the list docsListTopicsWithRulebook builds is returned
 * unchanged.
 */
#include "mcp/docs/docs_topics.h"
#include "mcp/tools/tool_def.h"

namespace ks::mcp {

const ToolDef& docsListTopicsTool() {
  static const ToolDef t{
      .name = "kestrova.docs.list_topics",
      .description = "List stable Kestrova documentation topic IDs available through the MCP server.",
      .inputSchema = toolInputSchema({}),
      .run = [](const ToolCall& c) -> Result<json::Value> {
        if (Error e = corpusRequired(c.corpus)) return e;
        return docsListTopicsWithRulebook(c.corpus);
      },
  };
  return t;
}

}  // namespace ks::mcp
