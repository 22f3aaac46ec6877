#include "base/sha256.h"

// The one-shot block functions, not the provider layer: a digest needs no
// algorithm fetched by name, and the provider layer linked in brings tens of
// thousands of pointers the loader must relocate at every start.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace ks {

struct SHA256::State {
  SHA256_CTX ctx;
};

SHA256::SHA256() : s_(std::make_unique<State>()) { SHA256_Init(&s_->ctx); }

SHA256::~SHA256() = default;

void SHA256::update(const void* data, size_t n) {
  if (n > 0) SHA256_Update(&s_->ctx, data, n);
}

void SHA256::update(std::string_view data) { update(data.data(), data.size()); }

std::string SHA256::hexDigest() {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256_Final(md, &s_->ctx);
  SHA256_Init(&s_->ctx);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof md * 2);
  for (unsigned char b : md) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  SHA256 h;
  h.update(data);
  return h.hexDigest();
}

}  // namespace ks
