// The build's version record, fixed when the program is built.
#pragma once

#include <string>

namespace ks::buildinfo {

struct Record {
  std::string version;
  std::string commit;
  std::string build_date;
  std::string docs_version;
};

// The record; docs_version already falls back to version.
Record Info();
// The docs version set at build time, or the version when the build left it empty.
std::string DocsVersionValue();

}  // namespace ks::buildinfo
