#include "base/prefault.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace ks {
namespace {

constexpr size_t kStep = size_t(2) << 20;

}  // namespace

Prefaulter::Prefaulter(char* data, size_t len) : data_(data), len_(len) {
  try {
    for (auto& t : threads_) t = std::thread([this] { run(); });
  } catch (...) {
    stop();
    throw;
  }
}

Prefaulter::~Prefaulter() { stop(); }

void Prefaulter::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void Prefaulter::filled(size_t n) {
  // Told once a step, not once a piece: the thread stays a step ahead.
  if (n < told_ + kStep) return;
  told_ = n;
  {
    std::lock_guard lock(mu_);
    filled_ = n;
  }
  cv_.notify_all();
}

void Prefaulter::run() {
  // Whole pages inside the buffer only: the pages at its two ends may hold
  // other data, and the writer faults those in itself. Steps end at huge
  // page boundaries, so that each thread clears huge pages of its own.
  constexpr uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<uintptr_t>(data_);
  const uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (begin + len_) & ~(kPage - 1);
  const uintptr_t base = first & ~(kStep - 1);
  for (;;) {
    uintptr_t at, until;
    {
      std::unique_lock lock(mu_);
      auto step = [&] { return std::max(first, base + next_ * kStep); };
      cv_.wait(lock, [&] { return stop_ || step() < std::min(end, begin + filled_ + kAhead); });
      if (stop_) return;
      at = step();
      until = std::min(end, base + (next_ + 1) * kStep);
      ++next_;
    }
    // Making pages present never changes what they hold, so the writer may
    // be filling the same pages meanwhile. A kernel without this advice
    // leaves the faults to the writer, as before.
    if (::madvise(reinterpret_cast<void*>(at), until - at, MADV_POPULATE_WRITE) != 0) return;
  }
}

}  // namespace ks
