/*
 * Advises the kernel to use huge pages for large buffers, ignoring a refusal.
 */
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace ks {

void adviseHugePages(void* data, size_t len) {
  constexpr size_t kHuge = size_t(2) << 20;
  if (len < 2 * kHuge) return;
  // Rounded inwards: 5 MiB starting at 1 MiB gives 2 to 6 MiB.
  auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<uintptr_t>(data) + len) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace ks
