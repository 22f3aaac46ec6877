// What every lifecycle operation (install, register, doctor, uninstall) is
// told, and the environment it runs in.
#pragma once

#include <string>
#include <vector>

#include "base/env.h"

namespace ks::mcplifecycle {

struct LifecycleOptions {
  // Agent names; an element may also be "all" or a comma-separated list;
  // empty means all agents.
  std::vector<std::string> Agents;
  // Where the agents' configuration files and the default install folder lie;
  // empty means the user's home folder.
  std::string Home;
  // Empty means <Home>/.kestrova/mcp.
  std::string InstallDir;
  // Install: an executable to copy; register/doctor: the one to register or
  // test; empty means the default.
  std::string Server;
  // The login profile the agents' launch line selects.
  std::string ProfileName;
  bool Force = false;
  // The process environment and working folder (tests pass their own).
  Env Environment = Env::fromMap({}, "/");
};

}  // namespace ks::mcplifecycle
