/*
 * Answers each provisioning call with the same error, ignoring the arguments and touching no file.
 */
#include "mcplifecycle/provision.h"

namespace ks::mcplifecycle {

namespace {
Error notBuilt() { return errorf("server provisioning is not available in this build"); }
}  // namespace

Result<ServerBinary> ensureServerBinary(const LifecycleOptions&) { return notBuilt(); }
Result<std::string> ensureDocs(const LifecycleOptions&) { return notBuilt(); }
Result<std::string> ensureOpenAPI(const LifecycleOptions&) { return notBuilt(); }
Error writeManifest(const LifecycleOptions&, const std::string&, const std::string&, const std::string&,
                    const std::string&) {
  return notBuilt();
}
// Fails even with no legacy copy to refresh, where the definition in provision_binary.cpp returns
// an empty path; both have one signature, so a program can link only one.
Result<std::string> refreshLegacyUserBin(const LifecycleOptions&, const std::string&) { return notBuilt(); }
// The error here tells nothing about the path, which is not looked at.
Error requireExecutable(const std::string&) { return notBuilt(); }

}  // namespace ks::mcplifecycle
