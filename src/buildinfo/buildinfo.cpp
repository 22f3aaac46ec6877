/*
 * Turns four build-time macros into the version record; each has a fallback for a build that does
 * not define it, and an empty docs version is replaced by the build version.
 */
#include "buildinfo/buildinfo.h"

#ifndef KS_BUILD_VERSION
#define KS_BUILD_VERSION "dev"
#endif
#ifndef KS_BUILD_COMMIT
#define KS_BUILD_COMMIT "unknown"
#endif
#ifndef KS_BUILD_DATE
#define KS_BUILD_DATE "1970-01-01T00:00:00Z"
#endif
#ifndef KS_BUILD_DOCS_VERSION
#define KS_BUILD_DOCS_VERSION ""
#endif

namespace ks::buildinfo {

std::string DocsVersionValue() {
  std::string docs = KS_BUILD_DOCS_VERSION;
  return docs.empty() ? std::string(KS_BUILD_VERSION) : docs;
}

Record Info() { return Record{KS_BUILD_VERSION, KS_BUILD_COMMIT, KS_BUILD_DATE, DocsVersionValue()}; }

}  // namespace ks::buildinfo
