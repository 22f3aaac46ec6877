/*
 * Reads settings from a context and falls back to defaults for what it lacks; the functions that
 * change one return an altered copy.
 */
#include "config/context.h"

#include "config/run_profile.h"

namespace ks::config {

const Env& Context::environment() const {
  static const Env processEnv = Env::process();
  return env ? *env : processEnv;
}

Context WithStore(Context ctx, Store s) {
  // The profile is built from the store before the next line moves the store away.
  ctx.profile = std::make_shared<RunProfile>(s);
  ctx.store = std::move(s);
  return ctx;
}

Store StoreFrom(const Context& ctx) { return ctx.store ? *ctx.store : Store(); }

Result<Profile> ProfileFrom(const Context& ctx) {
  if (ctx.profile) return ctx.profile->get();
  return StoreFrom(ctx).Load();
}

Result<Profile> QuietProfileFrom(const Context& ctx) {
  if (ctx.profile) return ctx.profile->getQuietly();
  return StoreFrom(ctx).Quiet().Load();
}

Context WithTimeout(Context ctx, std::chrono::milliseconds d) {
  auto at = std::chrono::steady_clock::now() + d;
  // A new timeout can only bring the deadline forward: with 5 seconds left, asking for 30 changes
  // nothing.
  if (!ctx.deadline || at < *ctx.deadline) ctx.deadline = at;
  return ctx;
}

}  // namespace ks::config
