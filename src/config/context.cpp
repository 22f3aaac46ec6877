#include "config/context.h"

namespace ks::config {

const Env& Context::environment() const {
  static const Env processEnv = Env::process();
  return env ? *env : processEnv;
}

Context WithStore(Context ctx, Store s) {
  ctx.store = std::move(s);
  return ctx;
}

Store StoreFrom(const Context& ctx) { return ctx.store ? *ctx.store : Store(); }

Context WithTimeout(Context ctx, std::chrono::milliseconds d) {
  auto at = std::chrono::steady_clock::now() + d;
  if (!ctx.deadline || at < *ctx.deadline) ctx.deadline = at;
  return ctx;
}

}  // namespace ks::config
