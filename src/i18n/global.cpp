#include "i18n/i18n.h"

namespace ks::i18n {
namespace {

// The process-wide translator: written at most once, by Init, on the
// entry's thread before any command runs; only read afterwards.
struct Global {
  Translator translator;
  bool installed = false;
};

Global& global() {
  static Global g;
  return g;
}

}  // namespace

void Init(const config::Context& ctx, const http::Client* client, const std::string& baseURL, const std::string& token,
          const Env& env) {
  Global& g = global();
  if (g.installed) return;
  if (auto t = Load(ctx, client, baseURL, token, env)) {
    g.translator = std::move(*t);
    g.installed = true;
  }
}

void Init(const config::Context& ctx, const std::string& baseURL, const std::string& token, const Env& env) {
  Init(ctx, nullptr, baseURL, token, env);
}

std::string T(std::string_view ns, std::string_view key) { return global().translator.T(ns, key); }

}  // namespace ks::i18n
