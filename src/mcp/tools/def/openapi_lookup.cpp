/*
 * Defines the OpenAPI lookup tool as a thin wrapper around openAPILookup, which gets the
 * environment, the raw arguments and standard error for warnings. The schema lists method, path
 * and operation_id side by side; that an operation_id replaces the other two is decided in
 * openAPILookup.
 */
#include <iostream>

#include "mcp/tools/openapi.h"
#include "mcp/tools/tool_def.h"

namespace ks::mcp {

const ToolDef& openapiLookupTool() {
  static const ToolDef t{
      .name = "kestrova.openapi.lookup",
      .description =
          "Look up generated OpenAPI metadata by method/path or operation_id, for workflow (default), "
          "trace, or feedback service.",
      .inputSchema =
          toolInputSchema({{"method", schemaOf("string")},
                           {"path", schemaOf("string")},
                           {"operation_id", schemaOf("string")},
                           {"service", schemaOf("string")
                                           .set("enum", textList({"workflow", "trace", "feedback"}))
                                           .set("description", "Which spec to search. Defaults to workflow.")}}),
      .run = [](const ToolCall& c) { return openAPILookup(c.call.env(), c.args, std::cerr); },
  };
  return t;
}

}  // namespace ks::mcp
