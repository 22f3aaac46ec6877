#include "config/secret_files.h"

#include <set>

#include "base/strings.h"
#include "config/files.h"

namespace ks::config {

bool isSecretName(std::string_view component) {
  static const std::set<std::string, std::less<>> names = {
      ".git",    ".ssh",  ".aws",   ".kestrova",       ".netrc",           ".npmrc",         ".pypirc",
      ".docker", ".kube", ".gnupg", ".password-store", ".git-credentials", ".kestrova.json", ".bash_history",
  };
  std::string lower = toLower(component);
  if (names.count(lower)) return true;
  for (std::string_view prefix : {".env", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "krb5cc"})
    if (startsWith(lower, prefix)) return true;
  if (startsWith(lower, ".kestrova-") && endsWith(lower, ".tmp")) return true;
  return endsWith(lower, ".pem") || endsWith(lower, ".key");
}

std::string secretPathComponent(std::string_view path) {
  for (auto& part : split(path, "/"))
    if (isSecretName(part)) return part;
  return {};
}

std::string secretHomeFile(std::string_view path) {
  static constexpr std::string_view kHomeFiles[] = {
      ".codex/auth.json",     ".claude/.credentials.json", ".local/share/opencode/auth.json",
      ".config/gh/hosts.yml", ".config/git/credentials",
  };
  for (std::string_view file : kHomeFiles) {
    if (path.size() < file.size()) continue;
    const size_t start = path.size() - file.size();
    // Whole components only: "x.codex/auth.json" is no such file.
    if (start > 0 && path[start - 1] != '/') continue;
    const std::string_view tail = path.substr(start);
    if (toLower(tail) == file) return std::string(tail);
  }
  return {};
}

ProfileFileInUse::ProfileFileInUse(const Store& store) {
  const bool override = !configPathOverride(store.env()).empty();
  chosenBy_ = override ? std::string("KS_CONFIG") : "profile " + store.Name();
  auto path = store.Path();
  if (!path) return;
  const std::string& cwd = store.env().cwd();
  const std::string abs = cwd.empty() ? cleanPath(*path) : absPath(*path, cwd);
  struct stat st {};
  if (::stat(abs.c_str(), &st) == 0) id_ = std::make_pair(st.st_dev, st.st_ino);
}

bool ProfileFileInUse::is(const struct stat& st) const {
  return id_ && id_->first == st.st_dev && id_->second == st.st_ino;
}

}  // namespace ks::config
