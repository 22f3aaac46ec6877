/*
 * Chooses the Python interpreter; an empty KS_PYTHON counts as unset.
 */
#include "python.h"

#include <cstdlib>

namespace ks::test {

std::string python() {
  const char* p = std::getenv("KS_PYTHON");
  return p != nullptr && *p != '\0' ? p : KS_TEST_PYTHON;
}

}  // namespace ks::test
