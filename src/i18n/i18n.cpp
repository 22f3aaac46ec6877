/*
 * Looks texts up in a translator's own catalogue, then the built-in one, and picks the locale from
 * the environment.
 */
#include "i18n/i18n.h"

#include "base/strings.h"

namespace ks::i18n {
namespace {

const std::string* lookup(const Catalog& c, std::string_view ns, std::string_view key) {
  auto n = c.find(ns);
  if (n == c.end()) return nullptr;
  auto k = n->second.find(key);
  // An empty text counts as missing, so T moves on to its next fallback.
  if (k == n->second.end() || k->second.empty()) return nullptr;
  return &k->second;
}

}  // namespace

std::string Translator::T(std::string_view ns, std::string_view key) const {
  if (const std::string* s = lookup(catalog_, ns, key)) return *s;
  if (const std::string* s = lookup(builtinCatalog(), ns, key)) return *s;
  std::string joined(ns);
  joined += ':';
  joined += key;
  return joined;
}

Translator New(Catalog c) { return Translator(std::move(c)); }

std::string DetectLocale(const Env& env) {
  // A non-Japanese value does not end the search: KS_LOCALE=en with LANG=ja_JP.UTF-8 still gives
  // "ja".
  for (const char* name : {"KS_LOCALE", "LANG", "LC_ALL"})
    if (startsWith(toLower(trim(env.get(name))), "ja")) return "ja";
  return "en";
}

}  // namespace ks::i18n
