#include "config/secret_files.h"

#include <set>

#include "base/strings.h"
#include "config/files.h"
#include "config/profile.h"

namespace ks::config {

bool isSecretName(std::string_view component) {
  static const std::set<std::string, std::less<>> names = {
      ".git",    ".ssh",  ".aws",   ".kestrova",       ".netrc",           ".npmrc",         ".pypirc",
      ".docker", ".kube", ".gnupg", ".password-store", ".git-credentials", ".kestrova.json",
  };
  std::string lower = toLower(component);
  if (names.count(lower)) return true;
  for (std::string_view prefix : {".env", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "krb5cc_"})
    if (startsWith(lower, prefix)) return true;
  if (startsWith(lower, ".kestrova-") && endsWith(lower, ".tmp")) return true;
  return endsWith(lower, ".pem") || endsWith(lower, ".key");
}

std::string secretPathComponent(std::string_view path) {
  for (auto& part : split(path, "/"))
    if (isSecretName(part)) return part;
  return {};
}

bool isConfigOverrideFile(const Env& env, const struct stat& st) {
  const std::string override = configPathOverride(env);
  if (override.empty()) return false;
  const std::string path = env.cwd().empty() ? cleanPath(override) : absPath(override, env.cwd());
  struct stat profile {};
  return ::stat(path.c_str(), &profile) == 0 && profile.st_dev == st.st_dev && profile.st_ino == st.st_ino;
}

}  // namespace ks::config
