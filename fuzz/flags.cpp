// The flag layer on any command line: the input is the words, split at NUL
// bytes, parsed against a set with every kind of flag.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "flags/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back() += static_cast<char>(data[i]);
  }
  std::ostringstream out;
  ks::flags::FlagSet fs("fuzz", out);
  fs.String("body", "", "a file");
  fs.Bool("yes", false, "confirm");
  fs.Int("limit", 10, "a count");
  fs.Dur("wait", ks::flags::Duration{}, "a duration");
  (void)fs.parse(words);
  for (const std::string& w : words) (void)ks::flags::parseDuration(w);
  return 0;
}
