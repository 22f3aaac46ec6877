// `ks workflow inspect` once the reference is resolved: the details, with the
// staleness warning read off them before they are printed.
#include "cli/workflow/workflow.h"

#include <ostream>

#include "base/strings.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "config/context.h"
#include "platform/path.h"

namespace ks::cli {

int runWorkflowInspectWithStaleness(const Context& ctx, const std::string& definitionID, std::ostream& out,
                                    std::ostream& err, std::chrono::milliseconds budget) {
  auto path = platform::FillPath("/api/workflows/{definition_id}", {{"definition_id", definitionID}});
  if (!path) return writeError(err, path.error());
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  platform::Client client = platform::Client::New(std::move(*profile));

  auto [resp, e] = client.Do(ctx, "GET", *path);
  if (e) return writePlatformCallResult(out, err, e, resp);

  platform::StalenessWarning w = platform::stalenessWarningFromDetails(ctx, client, definitionID, resp, budget);
  if (w.checked && !w.text.empty()) err << escapeControls(w.text) << "\n";
  return writePlatformCallResult(out, err, Error(), std::move(resp));
}

}  // namespace ks::cli
