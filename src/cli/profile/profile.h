// `ks profile`: a workflow's lender-profile revisions.
#pragma once

#include <iosfwd>

namespace ks::cli {

int writeProfileHelp(std::ostream& out);

}  // namespace ks::cli
