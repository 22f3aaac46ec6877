// User-facing texts in the user's language. The program carries a small
// English catalogue; when the locale is Japanese and the profile holds a
// token, the entry fetches the platform's catalogue once per run (within
// 1.5 seconds, silently falling back to English) and installs it as the
// process-wide translator before any command runs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/error.h"
#include "config/context.h"
#include "http/http.h"

namespace ks::i18n {

// Namespace -> key -> text.
using Catalog = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

class Translator {
 public:
  Translator() = default;
  explicit Translator(Catalog c) : catalog_(std::move(c)) {}
  // The catalogue's text, else the built-in English text, else "ns:key".
  std::string T(std::string_view ns, std::string_view key) const;

 private:
  Catalog catalog_;
};

Translator New(Catalog c);

// The built-in English catalogue.
const Catalog& builtinCatalog();

// "ja" when KS_LOCALE, LANG or LC_ALL (the first that does) begins with
// "ja" after trimming and lower-casing; "en" otherwise.
std::string DetectLocale(const Env& env);

// One catalogue request to <base>/api/translations/catalog?locale=<locale>,
// carrying only the bearer token. client may be nullptr (a default client).
Result<Catalog> Fetch(const config::Context& ctx, const http::Client* client, const std::string& baseURL,
                      const std::string& locale, const std::string& token);

// The translator Init would install: nullopt when the locale is English,
// the token empty, or the fetch failed in any way (all silent).
std::optional<Translator> Load(const config::Context& ctx, const http::Client* client, const std::string& baseURL,
                               const std::string& token, const Env& env);

// Installs Load's translator as the global one. Runs once per process,
// before any command; later calls change nothing.
void Init(const config::Context& ctx, const http::Client* client, const std::string& baseURL, const std::string& token,
          const Env& env);
void Init(const config::Context& ctx, const std::string& baseURL, const std::string& token, const Env& env);

// The global translator's text.
std::string T(std::string_view ns, std::string_view key);

}  // namespace ks::i18n
