// The environment contract reader and renderer: any input is read or refused
// without a crash, and what is read holds no control character, anchor or
// alias; whatever reads renders either to a refusal or to a file that reads
// back as the same contract, every name and release as it was; the CI-file
// quoting always yields one line of valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "cli/environment/contract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string quoted = ks::cli::yamlDoubleQuoted(text);
  if (!ks::utf8::valid(quoted) || quoted.find_first_of("\n\r\t") != std::string::npos) std::abort();

  auto parsed = ks::cli::parseEnvFile(text);
  if (!parsed) {
    if (parsed.error().message().rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  // What is read holds no control byte and no anchor or alias: such input
  // lies outside the subset.
  auto outside = [](const std::string& t) {
    for (unsigned char c : t)
      if (c < 0x20 || c == 0x7f) return true;
    return t[0] == '&' || t[0] == '*';
  };
  int line = 0;
  for (const auto& e : parsed->entries) {
    if (e.Line <= line || e.Workflow.empty() || e.Environment.empty() || e.Release.empty()) std::abort();
    if (outside(e.Workflow) || outside(e.Environment) || outside(e.Release)) std::abort();
    line = e.Line;
  }
  auto rendered = ks::cli::renderEnvContract(parsed->contract);
  if (!rendered) return 0;
  auto back = ks::cli::parseEnvFile(*rendered);
  if (!back || back->entries.size() != parsed->entries.size() || back->contract != parsed->contract) std::abort();
  return 0;
}
