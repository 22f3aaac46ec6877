#pragma once

#include <string>

namespace ks::test {

// The Python interpreter the tests check our files with (tomllib, tarfile):
// KS_PYTHON when set, else the one the build found, as its own executable.
// A version manager's shim first in PATH costs seconds of shell scripts at
// every start, and the tests start Python hundreds of times.
std::string python();

}  // namespace ks::test
