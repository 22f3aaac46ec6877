#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/fixed_answers.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  ks::cli::UseFixedAnswers(&ks::cli::BuiltFixedAnswers());
  std::vector<std::string> words(argv + 1, argv + argc);
  return ks::cli::RunWithIO(words, std::cin, std::cout, std::cerr);
}
