#include "cli/cli.h"

#include <iostream>

namespace ks::cli {

int RunWithIO(const std::vector<std::string>& words, std::istream& in, std::ostream& out,
              std::ostream& err, const Env& env) {
  (void)words; (void)in; (void)out; (void)err; (void)env;
  return 0;
}

int RunWithIO(const std::vector<std::string>& words, std::istream& in, std::ostream& out,
              std::ostream& err) {
  return RunWithIO(words, in, out, err, Env::process());
}

}  // namespace ks::cli
