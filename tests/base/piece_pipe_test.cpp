#include "base/piece_pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/prefault.h"

namespace ks {
namespace {

// Every byte reaches the reader once and in order, whatever the pieces'
// sizes: empty ones, ones that span several blocks, one that fills a
// block exactly, and far more than all the blocks hold at once.
TEST(PiecePipe, TheReaderSeesEveryByteInOrder) {
  std::string sent;
  std::string seen;
  {
    PiecePipe pipe([&](std::string_view block) { seen.append(block); });
    const std::vector<size_t> sizes = {0, 1, 511 << 10, 1 << 10, 3 << 20, 0, 7, 512 << 10, 9 << 20};
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string piece(sizes[i], '\0');
      for (size_t j = 0; j < piece.size(); ++j) piece[j] = static_cast<char>('a' + (i * 7 + j * 13) % 26);
      sent += piece;
      pipe.push(piece);
    }
    pipe.finish();
    EXPECT_EQ(seen.size(), sent.size());
    EXPECT_TRUE(seen == sent);
    pipe.finish();  // a second time: nothing more happens
  }
  EXPECT_EQ(seen.size(), sent.size());

  // Let go of without finish(): the thread still ends.
  std::string tail;
  {
    PiecePipe pipe([&](std::string_view block) { tail.append(block); });
    pipe.push("xyz");
  }
  EXPECT_EQ(tail, "xyz");
}

// Pages made present ahead of the writer keep what the writer put there.
TEST(Prefaulter, LeavesWhatIsWrittenAsItIs) {
  const size_t n = size_t(40) << 20;
  std::string buf;
  buf.reserve(n);
  {
    Prefaulter ahead(buf.data(), buf.capacity());
    std::string piece(100000, '\0');
    for (size_t i = 0; buf.size() < n; ++i) {
      piece.assign(piece.size(), static_cast<char>(i));
      buf.append(piece, 0, std::min(piece.size(), n - buf.size()));
      ahead.filled(buf.size());
    }
  }
  ASSERT_EQ(buf.size(), n);
  for (size_t at = 0; at < n; at += 4096) ASSERT_EQ(buf[at], static_cast<char>(at / 100000 % 256)) << at;
}

}  // namespace
}  // namespace ks
