// The test of a file read to a coding agent as the platform's word (a docs
// root's files, a playbook page, a repository document, an OpenAPI
// description), for the MCP server's readers and for the installer, which
// copies docs into the install folder for the server to read later.
#pragma once

#include <iosfwd>
#include <string>

namespace ks::config {

// Whether such a file may be read: a regular file that no one but this user
// and root could change (judgePath: the file, every folder and link on the
// way), and, for one that a walk up from the working folder found below
// `folder`, reached without a symbolic link that leads out of `folder` (the
// checkout, the folder of the walk; an empty `folder` confines nothing: a
// file a variable names). When it may not, one line on `warnings` says why
// ("ks-cli: warning: ignoring <path>: <why>"); a missing file says nothing.
bool plantedFileUsable(const std::string& path, const std::string& folder, std::ostream& warnings);

}  // namespace ks::config
