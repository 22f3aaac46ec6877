// Build step: runs the code behind the answers that are the same in every
// run (`ks help --json`, `ks surface`) and writes their bytes as a C++
// source, which the program prints instead of building them again.
// Usage: fixed_answers OUT.cpp
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/cpp_literal.h"
#include "cli/help_json.h"
#include "cli/surfacecmd/surface_command.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fixed_answers OUT.cpp\n";
    return 2;
  }
  std::ostringstream help, surface, err;
  if (ks::cli::writeHelpJSON(help) != 0 || ks::cli::runSurface({}, surface, err) != 0) {
    std::cerr << "fixed_answers: an answer failed: " << err.str() << "\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Generated at build time by src/cli/gen/fixed_answers.cpp. Do not edit.\n"
         "#include \"cli/fixed_answers.h\"\n\n"
         "namespace ks::cli {\nnamespace {\n\n"
         "constexpr char kHelpJSON[] =\n    "
      << ks::cppLiteral(help.str()) << ";\n\nconstexpr char kSurface[] =\n    " << ks::cppLiteral(surface.str())
      << ";\n\n}  // namespace\n\n"
         "const FixedAnswers& BuiltFixedAnswers() {\n"
         "  static constexpr FixedAnswers answers{{kHelpJSON, sizeof kHelpJSON - 1}, {kSurface, sizeof kSurface - 1}};\n"
         "  return answers;\n}\n\n}  // namespace ks::cli\n";
  if (!out.flush()) {
    std::cerr << "fixed_answers: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
