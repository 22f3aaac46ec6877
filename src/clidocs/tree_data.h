// The generated table of the embedded docs tree (clidocs_tree.cpp, written by
// gen/build_tree.py at build time). Only clidocs.cpp reads it.
#pragma once

#include <cstddef>

namespace ks::clidocs::data {

struct TreeFile {
  const char* path;  // relative to the tree's root, "/"-separated
  const char* bytes;
  std::size_t size;
};

// Sorted by path in byte order.
extern const TreeFile kFiles[];
extern const std::size_t kFileCount;
// SHA-256 (lower-case hex) of _ks-cli/rulebook/manifest.json as built.
extern const char kRulebookManifestSHA256[];

}  // namespace ks::clidocs::data
