// Byte pieces handed to a reader on a thread of its own, so that the reading
// of a large body (a syntax check, say) goes on while the rest of the body is
// still on the wire, not after each piece on the receiving thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace ks {

// The reader sees every byte pushed, in order, one call a block. Pieces are
// copied into a few blocks of one fixed region, so memory stays bounded
// whatever the body's size: push() waits while every block is full.
class PiecePipe {
 public:
  using Reader = std::function<void(std::string_view)>;
  // Throws std::system_error when no thread can be started.
  explicit PiecePipe(Reader reader);
  PiecePipe(const PiecePipe&) = delete;
  PiecePipe& operator=(const PiecePipe&) = delete;
  ~PiecePipe() { finish(); }

  void push(std::string_view piece);
  // Returns once the reader has seen everything pushed; the thread is gone
  // then, and no more may be pushed.
  void finish();

 private:
  static constexpr size_t kBlock = size_t(512) << 10;
  static constexpr size_t kBlocks = 4;

  struct Block {
    char* data = nullptr;
    size_t size = 0;
  };

  void hand(Block b);
  void run();

  Reader reader_;
  char* region_ = nullptr;
  Block filling_;
  std::mutex mu_;
  std::condition_variable ready_;  // a full block or the end, for the reader
  std::condition_variable freed_;  // a block to fill, for push()
  std::deque<Block> full_;
  std::vector<char*> free_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace ks
