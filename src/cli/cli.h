// The command shell: the program's one entry.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"

namespace ks::cli {

// Runs one command line (the words after the program name) and returns the
// exit code. Reads the environment and working folder through `env`.
int RunWithIO(const std::vector<std::string>& words, std::istream& in, std::ostream& out, std::ostream& err,
              const Env& env);
// The same with the process environment.
int RunWithIO(const std::vector<std::string>& words, std::istream& in, std::ostream& out, std::ostream& err);

// The dispatch table's words (and "version"), for checks that a command path
// names a known group.
const std::vector<std::string_view>& dispatchWords();

}  // namespace ks::cli
