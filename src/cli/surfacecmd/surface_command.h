// `ks surface`: the builder operation catalogue the MCP server offers.
#pragma once

#include <iosfwd>

#include "cli/group.h"

namespace ks::cli {

int runSurface(const Words& args, std::ostream& out, std::ostream& err);
int writeSurfaceHelp(std::ostream& out);

}  // namespace ks::cli
