// SHA-256 digests, fed in pieces (libcrypto underneath).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ks {

class SHA256 {
 public:
  SHA256();
  ~SHA256();
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;

  void update(std::string_view data);
  void update(const void* data, size_t n);
  // The digest of everything fed so far as 64 lower-case hexadecimal digits.
  // The object is then reset for a new digest.
  std::string hexDigest();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The digest of one text, in hexadecimal.
std::string sha256Hex(std::string_view data);

}  // namespace ks
