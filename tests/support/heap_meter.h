// Peak heap bytes held during a stretch of a test, counted by the global
// operator new of any test binary that uses this meter: a bound on memory
// that does not depend on timing or on the allocator's caching.
#pragma once

#include <cstddef>

namespace ks::test {

class HeapMeter {
 public:
  HeapMeter();  // starts counting from what is live now
  // Most bytes held at once since construction, above the starting level.
  size_t peak() const;

 private:
  size_t base_;
};

}  // namespace ks::test
