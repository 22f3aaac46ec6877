#include "base/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace ks {

struct SHA256::State {
  EVP_MD_CTX* ctx = nullptr;
};

SHA256::SHA256() : s_(std::make_unique<State>()) {
  s_->ctx = EVP_MD_CTX_new();
  // Allocation failure of a few bytes of digest state leaves nothing sane to
  // report a digest with.
  if (!s_->ctx || EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

SHA256::~SHA256() { EVP_MD_CTX_free(s_->ctx); }

void SHA256::update(const void* data, size_t n) {
  if (n > 0) EVP_DigestUpdate(s_->ctx, data, n);
}

void SHA256::update(std::string_view data) { update(data.data(), data.size()); }

std::string SHA256::hexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(s_->ctx, md, &len);
  EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xf];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  SHA256 h;
  h.update(data);
  return h.hexDigest();
}

}  // namespace ks
