/*
 * Feeds a reader on a second thread through four blocks that circulate: push() fills one, hand()
 * queues it in full_, run() reads it and returns it to free_. mu_ guards both queues and done_,
 * while filling_ is touched without it, so push() and finish() must not run at the same time.
 */
#include "base/piece_pipe.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace ks {

PiecePipe::PiecePipe(Reader reader) : reader_(std::move(reader)) {
  // One region the size of a huge page: its blocks cost one page fault, not
  // one a few kilobytes.
  constexpr size_t kRegion = kBlock * kBlocks;
  region_ = static_cast<char*>(std::aligned_alloc(kRegion, kRegion));
  if (!region_) throw std::bad_alloc();
  ::madvise(region_, kRegion, MADV_HUGEPAGE);
  for (size_t i = 1; i < kBlocks; ++i) free_.push_back(region_ + i * kBlock);
  filling_.data = region_;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the region is released here.
    std::free(region_);
    throw;
  }
}

void PiecePipe::push(std::string_view piece) {
  while (!piece.empty()) {
    const size_t take = std::min(piece.size(), kBlock - filling_.size);
    std::memcpy(filling_.data + filling_.size, piece.data(), take);
    filling_.size += take;
    piece.remove_prefix(take);
    if (filling_.size == kBlock) hand(std::exchange(filling_, Block{}));
    // A block to fill is found before the next round copies; with none free, this waits for the
    // reader.
    if (!filling_.data) {
      std::unique_lock lock(mu_);
      freed_.wait(lock, [this] { return !free_.empty(); });
      filling_.data = free_.back();
      free_.pop_back();
    }
  }
}

void PiecePipe::hand(Block b) {
  {
    std::lock_guard lock(mu_);
    full_.push_back(b);
  }
  ready_.notify_one();
}

void PiecePipe::finish() {
  // A second call, as from the destructor after an explicit finish(), ends here.
  if (!thread_.joinable()) return;
  if (filling_.size) hand(std::exchange(filling_, Block{}));
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  ready_.notify_one();
  thread_.join();
  std::free(region_);
  region_ = nullptr;
}

void PiecePipe::run() {
  for (;;) {
    Block b;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return !full_.empty() || done_; });
      // The end counts only once the queue is empty, so blocks queued before done_ are still read.
      if (full_.empty()) return;
      b = full_.front();
      full_.pop_front();
    }
    // Called without the lock, so push() can go on; the view holds only during the call, as the
    // block is then refilled.
    reader_(std::string_view(b.data, b.size));
    {
      std::lock_guard lock(mu_);
      free_.push_back(b.data);
    }
    freed_.notify_one();
  }
}

}  // namespace ks
