/*
 * Holds the built-in English texts, built once on the first call.
 */
#include "i18n/i18n.h"

namespace ks::i18n {

const Catalog& builtinCatalog() {
  static const Catalog catalog = {
      {"cli", {{"workflow.refRequired", "workflow reference is required"}}},
  };
  return catalog;
}

}  // namespace ks::i18n
