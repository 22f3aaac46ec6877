// Answers whose bytes are the same in every run: `ks help --json` and
// `ks surface` alone. The build runs the code that writes them
// (cli/gen/fixed_answers.cpp) and compiles the bytes into the program, which
// then prints them with one write instead of building and encoding the
// documents at each start.
#pragma once

#include <string_view>

namespace ks::cli {

struct FixedAnswers {
  std::string_view helpJSON;  // ks help --json
  std::string_view surface;   // ks surface
};

// Makes RunWithIO print these answers where they apply; nullptr (the
// default) builds them every time.
void UseFixedAnswers(const FixedAnswers* answers);

// The answers the build produced (library ks_fixedanswers, linked by the
// program and the tests, not by the generator itself).
const FixedAnswers& BuiltFixedAnswers();

}  // namespace ks::cli
