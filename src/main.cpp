#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/fixed_answers.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG, which is reported
  // and cleaned up like any failed write, instead of the signal killing the
  // run with its temporary left behind. Children get the default back.
  ::signal(SIGXFSZ, SIG_IGN);
  std::ios::sync_with_stdio(false);
  ks::cli::UseFixedAnswers(&ks::cli::BuiltFixedAnswers());
  std::vector<std::string> words(argv + 1, argv + argc);
  return ks::cli::RunWithIO(words, std::cin, std::cout, std::cerr);
}
