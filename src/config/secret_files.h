// Files that hold credentials: the one list of their names, which keeps them
// out of every MCP upload and every view-source archive, and the test of the
// profile file a run uses wherever KS_CONFIG put it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/env.h"

namespace ks::config {

// Whether one path component names credentials or secrets, compared without
// regard to case: the folders and files of keys and tokens (".git", ".ssh",
// ".aws", ".kestrova", ".netrc", ".npmrc", ".pypirc", ".docker", ".kube",
// ".gnupg", ".password-store", ".git-credentials"), the repository profile
// ".kestrova.json" and the temporaries of a profile save
// (".kestrova-*.tmp"), and anything beginning ".env", "id_rsa", "id_dsa",
// "id_ecdsa", "id_ed25519" or "krb5cc_" (a Kerberos ticket cache) or ending
// ".pem" or ".key".
bool isSecretName(std::string_view component);
// The first component of `path` that names credentials, as written; "" when
// none does.
std::string secretPathComponent(std::string_view path);
// Whether `st` is the file of the profile KS_CONFIG names (made absolute
// against the working folder), compared by device and inode, so that a link
// or another spelling of its path is known too. False when KS_CONFIG is
// unset or names no file.
bool isConfigOverrideFile(const Env& env, const struct stat& st);

}  // namespace ks::config
