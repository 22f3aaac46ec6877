// Files that hold credentials: the one list of their names and the one test
// of what never leaves (WithheldFiles), which keeps them out of every MCP
// upload, every view-source archive and what workflow diff's walk reads,
// however they were chosen, whatever they are called and wherever they lie.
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
// ".gnupg", ".password-store", ".git-credentials"), the shells' histories
// (".bash_history", ".zsh_history", ".histfile", "fish_history"), the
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
// ".config/gh/hosts.yml", ".config/git/credentials", and the shells'
// histories, ".bash_history" and the like), as written; "" when
// they are not. Matched wherever the path lies, not only below the home
// folder: the home may be unknown, spelled another way or another user's,
// and a copy of one holds the same tokens.
std::string secretHomeFile(std::string_view path);

// Why a file never leaves the machine, for the refusal or warning that names
// it; none when it may.
struct Withheld {
  enum class Kind {
    None,
    // Named like credentials, one of the home folder's credential files, or
    // one the tools' variables place (`what`: the component, the file as
    // written, or "$CODEX_HOME/auth.json" and the like).
    CredentialName,
    // The profile file the run uses (`what`: how the run chose it,
    // "KS_CONFIG" or "profile <name>").
    ProfileInUse,
    // Another of the user's profile files (`what`: its path, "~/" for HOME).
    Profile,
    // A process's environment, /proc/<pid>/environ (`what`: that path),
    // which holds KS_TOKEN and whatever else the process was given.
    ProcessEnvironment,
  };
  Kind kind = Kind::None;
  std::string what;
  explicit operator bool() const { return kind != Kind::None; }
};

// Why the file never leaves, as a refusal or warning puts it after the
// file's name: "named like a credential file", "the profile file in use; it
// holds a token", "the profile file <file>; it holds a token", "a process's
// environment, which holds its credentials"; "" for none.
std::string withheldReason(const Withheld& w);

// What never leaves: the one test that every MCP upload, every view-source
// archive and the files workflow diff's walk reads go through. By name, the
// credential names above; by device and inode, so that a hard link, a link's
// target or another spelling of the path is known too:
// - the profile file the run reads: the file KS_CONFIG names (made absolute
//   against the working folder), else the named profile's file in the home
//   folder (--profile, KS_PROFILE or "prod"; --home's folder when given);
// - every other profile file the user has: each file of the profiles folder
//   and the legacy config.json of the home in use and of HOME, and the
//   repository's .kestrova.json that a named profile would import;
// - the home folder's credential files, below HOME and where the run's
//   variables put them instead (CODEX_HOME/auth.json,
//   CLAUDE_CONFIG_DIR/.credentials.json, XDG_DATA_HOME/opencode/auth.json,
//   GH_CONFIG_DIR/hosts.yml, XDG_CONFIG_HOME/gh/hosts.yml and
//   XDG_CONFIG_HOME/git/credentials; a relative value taken from the working
//   folder, as the tools take it), the shells' histories among them (below
//   the homes, HISTFILE, XDG_DATA_HOME/fish/fish_history);
// - each home's files of a credential name and the files of its folders of
//   one (~/.npmrc, ~/.aws/credentials, ~/.ssh/id_ed25519), and, where the
//   caller knows the file's resolved path, every file below such a folder or
//   a profiles folder however deep, named through wherever a link put it;
// - a process's environment (/proc/<pid>/environ, by where it leads).
// Examined once, when made; a file that does not exist then is not known.
class WithheldFiles {
 public:
  WithheldFiles() = default;  // names only
  explicit WithheldFiles(const Store& store);

  // The verdict on the file `st` found at `relPath` below the folder a caller
  // walks or takes files from (each component judged by name) whose whole
  // path, absolute with links resolved, is `resolved` (its trailing
  // components judged as the home folder's credential files, and its folders
  // as withholdsFolder knows them by device and inode; "" to skip).
  Withheld judge(std::string_view relPath, std::string_view resolved, const struct stat& st) const;

  // Whether `st` is the profile file in use.
  bool isProfileInUse(const struct stat& st) const;
  // Whether the folder `resolved` (absolute, clean, links resolved) holds
  // only what never leaves, so that no file is ever taken from it: a
  // credential name on its path, or it is, or lies below, one of the homes'
  // folders of a credential name (~/.ssh, ~/.aws) or their profiles folders,
  // known by device and inode wherever a link put them.
  bool withholdsFolder(std::string_view resolved) const;
  // How the run chose it: "KS_CONFIG", or "profile <name>".
  const std::string& chosenBy() const { return chosenBy_; }

 private:
  // The folder of folders_ (as a message shows it) that `folder` (absolute,
  // resolved) is or lies below, "" for none.
  std::string heldFolderAbove(std::string_view folder) const;

  using FileId = std::pair<dev_t, ino_t>;
  std::optional<FileId> id_;
  std::string chosenBy_;
  std::vector<std::pair<FileId, std::string>> placed_;    // credential files by where they lie
  std::vector<std::pair<FileId, std::string>> profiles_;  // the other profile files
  std::vector<std::pair<FileId, std::string>> folders_;   // the folders withholdsFolder knows
};

}  // namespace ks::config
