// Read-only access to the documentation tree built into the program: the
// OpenAPI descriptions of the workflow, trace and feedback services at the
// top, and the _ks-cli folder (agent guide, page, manifest, recipe and the
// rulebook bundle). Paths are "/"-separated and relative to the tree's root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ks::clidocs {

// The tree's root exists and holds at least one entry.
bool Available();

// One file's content. Invalid paths (not UTF-8, leading or trailing "/",
// empty, "." or ".." elements, "." alone) and folders are refused.
Result<std::string> ReadFile(std::string_view path);

// Writes a copy of the whole tree into the existing folder `dest`: folders
// created 0700, files replaced with mode 0644. Files of `dest` that the tree
// does not hold are left alone; on failure what was written stays.
Error ExtractTo(const std::string& dest);

// Every file of the tree, in byte order of their paths; the views point into
// the program's read-only data and live as long as the process.
struct File {
  std::string_view path;
  std::string_view data;
};
std::vector<File> Files();

// SHA-256 (64 lower-case hex digits) of the built-in rulebook manifest,
// _ks-cli/rulebook/manifest.json, as this build carries it.
std::string_view RulebookManifestSHA256();

}  // namespace ks::clidocs
