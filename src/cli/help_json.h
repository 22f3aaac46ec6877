// The machine-readable help document of `ks help --json`.
#pragma once

#include <iosfwd>

namespace ks::cli {

// Writes the help document (one entry per lifecycle-inventory row) on `out`
// and returns writeJSON's code.
int writeHelpJSON(std::ostream& out);

}  // namespace ks::cli
