// What the mcp group's files share with its tests.
#pragma once

#include <iosfwd>

#include "cli/group.h"

namespace ks::cli {

// A management word of `ks mcp` (args[0]: install, register, status,
// doctor, update, uninstall) and its flags, dispatched from the table of
// those words; any other word is refused with nothing done, exit 1.
int runManagementVerb(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);

}  // namespace ks::cli
