// The enterprise-wide production release, shared by `ks deploy release --all`
// and `ks release tag create <tag> --all`.
#pragma once

#include <iosfwd>
#include <string>

#include "config/context.h"

namespace ks::cli {

// Lists the release targets on standard error (informative only), then
// publishes the release of every deployable workflow, with the trimmed tag
// when it is not blank. The exit code of the release call.
int releaseAllDeployableWorkflows(const config::Context& ctx, std::ostream& out, std::ostream& err,
                                  const std::string& tag);

// "Releasing %d deployable workflow(s):" and one line per workflow, or the
// line saying the listing failed; never stops the release.
void printReleaseTargets(const config::Context& ctx, std::ostream& err);

}  // namespace ks::cli
