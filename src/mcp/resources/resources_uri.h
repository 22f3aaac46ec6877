// Per-workflow resource URIs: kestrova://workflow/<escaped id>/<suffix>.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace ks::mcp {

inline constexpr const char* kWorkflowURIPrefix = "kestrova://workflow/";

// The step's slug in its URI ("data-model-inputs" ... "views"); "unknown"
// outside 1..7.
std::string workflowStepSlug(int step);

// The id "{id}" or "{definition_id}" gives the template form
// kestrova://workflow/{definition_id}/<suffix>; any other id is escaped as
// one path segment.
std::string workflowResourceURI(const std::string& definitionID, const std::string& suffix);
std::string workflowStepURI(const std::string& definitionID, int step);
// Steps 1 to 7, in order.
std::vector<std::string> workflowStepURIs(const std::string& definitionID);

struct WorkflowResourceRef {
  std::string DefinitionID;  // unescaped
  std::string Kind;          // summary, config, steps, step, runs/recent, deploy, versions
  int Step = 0;              // for "step"
};

// Fails with the reading's own texts, ResourceTemplateRequired for an id
// holding a brace and UnknownResource for any other shape.
Result<WorkflowResourceRef> parseWorkflowResourceURI(const std::string& uri);

// The classified errors of resource reads.
Error resourceTemplateRequired(const std::string& uri);
Error unknownResource(const std::string& uri);

}  // namespace ks::mcp
