// `ks api-resources`: the resource nouns the tool can address, and those it cannot.
#pragma once

#include <iosfwd>

#include "cli/group.h"

namespace ks::cli {

int runAPIResources(const Words& args, std::ostream& out, std::ostream& err);
int writeAPIResourcesHelp(std::ostream& out);

}  // namespace ks::cli
