// The readers of the agents' files and of --agent on any text: the managed
// Codex block is found, removed and written again consistently, and an agent
// list is refused or gives known agents once each.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/lifecycle.h"

using namespace ks::mcplifecycle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string rest = removeManagedBlock(text);
  if (!hasManagedBlock(text) && rest != text) std::abort();
  if (hasManagedBlock(text) && managedBlock(text).empty()) std::abort();
  // Once no block is left, what registration writes holds a complete block
  // with our table (a stray begin marker only widens it).
  if (!hasManagedBlock(rest)) {
    const std::string written = rest + "\n" + codexBlock("/opt/ks", serverArgsFor("dev"));
    if (!hasManagedBlock(written) || managedBlock(written).find(kCodexTableHeader) == std::string::npos) std::abort();
    if (!codexTableExists(written)) std::abort();
  }

  auto agents = ParseAgents(text);
  if (agents) {
    const auto& all = allAgents();
    if (agents->empty() || agents->size() > all.size()) std::abort();
    for (size_t i = 0; i < agents->size(); ++i) {
      if (std::find(all.begin(), all.end(), (*agents)[i]) == all.end()) std::abort();
      if (std::find(agents->begin(), agents->begin() + long(i), (*agents)[i]) != agents->begin() + long(i))
        std::abort();
    }
  }
  return 0;
}
