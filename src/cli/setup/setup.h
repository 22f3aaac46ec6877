// `ks setup`: one step from nothing to an agent-ready machine: the browser
// device login, then the MCP server installed and registered with every
// supported agent under the same profile.
#pragma once

#include <iosfwd>

#include "cli/group.h"

namespace ks::cli {

// Words after "setup" are the login's flags; the login's progress and report
// go to standard error, the install report to standard output.
int runSetup(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int writeSetupHelp(std::ostream& out);

}  // namespace ks::cli
