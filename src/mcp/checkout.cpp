/*
 * Reads a setting from one environment variable, or from a second when the first is blank.
 */
#include "mcp/checkout.h"

namespace ks::mcp {

std::string envWithFallback(const Env& env, std::string_view primary, std::string_view fallback) {
  std::string v = env.trimmed(primary);
  if (!v.empty()) return v;
  return env.trimmed(fallback);
}

}  // namespace ks::mcp
