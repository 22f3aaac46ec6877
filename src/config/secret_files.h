// Files that hold credentials: the one list of their names, which keeps them
// out of every MCP upload and every view-source archive, and the test of the
// profile file a run uses and of the credential files the run's variables
// place elsewhere, however they were chosen and wherever they lie.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/profile.h"

namespace ks::config {

// Whether one path component names credentials or secrets, compared without
// regard to case: the folders and files of keys and tokens (".git", ".ssh",
// ".aws", ".kestrova", ".netrc", ".npmrc", ".pypirc", ".docker", ".kube",
// ".gnupg", ".password-store", ".git-credentials", ".bash_history"), the
// repository profile ".kestrova.json" and the temporaries of a profile save
// (".kestrova-*.tmp"), and anything beginning ".env", "id_rsa", "id_dsa",
// "id_ecdsa", "id_ed25519" or "krb5cc" (a Kerberos ticket cache) or ending
// ".pem" or ".key".
bool isSecretName(std::string_view component);
// The first component of `path` that names credentials, as written; "" when
// none does.
std::string secretPathComponent(std::string_view path);
// The trailing components of `path` (absolute, clean and resolved) when they
// are one of the credential files that coding agents and other tools keep in
// a home folder, compared without regard to case (".codex/auth.json",
// ".claude/.credentials.json", ".local/share/opencode/auth.json",
// ".config/gh/hosts.yml", ".config/git/credentials"), as written; "" when
// they are not. Matched wherever the path lies, not only below the home
// folder: the home may be unknown, spelled another way or another user's,
// and a copy of one holds the same tokens.
std::string secretHomeFile(std::string_view path);

// The profile file a run reads, known by device and inode so that a hard
// link, a link's target or another spelling of its path is known too: the
// file KS_CONFIG names (made absolute against the working folder), else the
// named profile's file in the home folder (--profile, KS_PROFILE or "prod";
// --home's folder when given). Known the same way: the home folder's
// credential files, below HOME and where the run's variables put them instead
// (CODEX_HOME/auth.json, CLAUDE_CONFIG_DIR/.credentials.json,
// XDG_DATA_HOME/opencode/auth.json, GH_CONFIG_DIR/hosts.yml,
// XDG_CONFIG_HOME/gh/hosts.yml and XDG_CONFIG_HOME/git/credentials; a
// relative value taken from the working folder, as the tools take it).
// Examined once, when made; none for a file that does not exist.
class ProfileFileInUse {
 public:
  ProfileFileInUse() = default;  // no profile file
  explicit ProfileFileInUse(const Store& store);

  // Whether `st` is that file.
  bool is(const struct stat& st) const;
  // How the run chose it: "KS_CONFIG", or "profile <name>".
  const std::string& chosenBy() const { return chosenBy_; }
  // The home folder's credential file that `st` is, as "~/.codex/auth.json"
  // or, where a variable put it, "$CODEX_HOME/auth.json"; "" when it is none.
  std::string placedCredentialFile(const struct stat& st) const;

 private:
  using FileId = std::pair<dev_t, ino_t>;
  std::optional<FileId> id_;
  std::string chosenBy_;
  std::vector<std::pair<FileId, std::string>> placed_;
};

}  // namespace ks::config
