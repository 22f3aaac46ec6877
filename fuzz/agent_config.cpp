// The readers of the agents' files and of --agent on any text: the managed
// Codex block is found, removed and written again consistently, a table the
// scan finds is one TOML finds too, and an agent list is refused or gives
// known agents once each.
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

  const std::string server = "/opt/ks";
  const std::vector<std::string> args = serverArgsFor("dev");
  const std::string block = codexBlock(server, args);
  ks::Result<std::string> written = codexRegistration(text, "config.toml", server, args);
  if (written) {
    // The rest of the file first, byte for byte, then the block, which is
    // found again with our table (a stray begin marker only widens it).
    const std::string& w = *written;
    if (w.compare(0, rest.size(), rest) != 0) std::abort();
    if (w.size() < block.size() || w.compare(w.size() - block.size(), block.size(), block) != 0) std::abort();
    const std::string found = managedBlock(w);
    if (found.empty() || found.find(kCodexTableHeader) == std::string::npos) std::abort();
    if (!codexTableExists(w)) std::abort();
  } else if (codexTableExists(rest)) {
    // What the scan takes for a second table, a TOML reader must refuse too.
    if (!checkCodexConfig("config.toml", text, rest + "\n" + block, server, args)) std::abort();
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
