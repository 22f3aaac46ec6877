/*
 * Fills a path template with a definition id and sends one GET for it; a template that cannot be
 * filled ends the call with that error before the client is used.
 */
#include "platform/workflow_reads.h"

#include <tuple>

#include "platform/path.h"

namespace ks::platform {

Result<std::string> WorkflowPath(const char* tmpl, const std::string& definitionID) {
  return FillPath(tmpl, {{"definition_id", definitionID}});
}

WorkflowRead GetWorkflowRecord(const config::Context& ctx, const Client& client, const char* tmpl,
                               const std::string& definitionID) {
  WorkflowRead read;
  auto path = WorkflowPath(tmpl, definitionID);
  if (!path) {
    read.Err = path.error();
    return read;
  }
  // Stored before the request, so the caller still has the path when the GET fails.
  read.Path = std::move(path).value();
  std::tie(read.Reply, read.Err) = client.Do(ctx, "GET", read.Path);
  return read;
}

std::pair<int, Error> GetWorkflowStatus(const config::Context& ctx, const Client& client,
                                        const std::string& definitionID) {
  auto path = WorkflowPath(kWorkflowPath, definitionID);
  if (!path) return {0, path.error()};
  return client.GetStatus(ctx, *path);
}

}  // namespace ks::platform
