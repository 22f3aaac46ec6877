// A Result is a value or a message: one built from an empty Error must not
// come out as a failure whose message is "" (printed as {"error": ""}).
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace ks {
namespace {

TEST(Result, AnEmptyErrorNeverBecomesAnEmptyMessage) {
  // A checked build stops at the slip; one without assertions reports it.
  EXPECT_DEBUG_DEATH(
      {
        Result<std::string> r{Error()};
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "internal error: a failure without a message");
      },
      "a Result built from an empty Error");
  Result<std::string> kept{errorf("boom")};
  EXPECT_EQ(kept.error().message(), "boom");
}

}  // namespace
}  // namespace ks
