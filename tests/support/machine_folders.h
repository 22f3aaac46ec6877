// The folders an administrator's files for Claude Code and Codex are read
// from, moved below `root` for as long as it lives, so that no test reads
// the machine's own. For the tests of mcplifecycle, which link it.
#pragma once

#include <string>
#include <utility>

#include "mcplifecycle/agent_places.h"

namespace ks::mcplifecycle {

class MachineFolders {
 public:
  explicit MachineFolders(const std::string& root)
      : claudeWas_(std::exchange(claudeManagedFolder(), root + "/claude-managed")),
        codexWas_(std::exchange(codexSystemFolder(), root + "/codex-system")) {}
  MachineFolders(const MachineFolders&) = delete;
  MachineFolders& operator=(const MachineFolders&) = delete;
  ~MachineFolders() {
    claudeManagedFolder() = claudeWas_;
    codexSystemFolder() = codexWas_;
  }

 private:
  std::string claudeWas_;
  std::string codexWas_;
};

}  // namespace ks::mcplifecycle
