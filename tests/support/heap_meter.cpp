#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

[[maybe_unused]] void* counted(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const size_t size = malloc_usable_size(p);
  const size_t live = gLive.fetch_add(size) + size;
  size_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

[[maybe_unused]] void uncounted(void* p) {
  if (!p) return;
  gLive.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

// The address sanitizer keeps its own operator new, which memory allocated
// inside the runtime libraries already went through: the sanitized build
// leaves it in place and measures nothing (the normal build checks bounds).
#ifndef KS_SANITIZE
void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
// The nothrow forms too (std::stable_sort's buffer uses them): every block
// the deletes below free must come from malloc.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
#endif

namespace ks::test {

HeapMeter::HeapMeter() : base_(gLive.load()) { gPeak.store(base_); }

size_t HeapMeter::peak() const {
  const size_t p = gPeak.load();
  return p > base_ ? p - base_ : 0;
}

}  // namespace ks::test
