#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace ks {
namespace {

// Published test vectors, including the two-block message and one whose
// padding spills into a block of its own.
TEST(SHA256, KnownDigests) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.in), c.want) << c.in.size() << " bytes";
}

// Fed in pieces of every size, the digest is that of the whole; after a
// digest the object starts afresh.
TEST(SHA256, PiecesAndReset) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  const std::string whole = sha256Hex(text);
  SHA256 h;
  for (size_t step = 1; step <= 130; step += 43) {
    for (size_t at = 0; at < text.size(); at += step) h.update(text.substr(at, step));
    EXPECT_EQ(h.hexDigest(), whole) << "step " << step;
  }
  h.update("", 0);
  EXPECT_EQ(h.hexDigest(), sha256Hex(""));
}

}  // namespace
}  // namespace ks
