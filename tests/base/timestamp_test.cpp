// Platform timestamps read to the nanosecond and printed in whole seconds.
#include "base/timestamp.h"

#include <gtest/gtest.h>

#include <string>

namespace ks {
namespace {

TEST(Timestamps, AcceptedFormsAreReadAsUTC) {
  struct Case {
    std::string in, want;
  };
  // Offsets are taken off to reach UTC: 12:30 at +02:00 is 10:30Z, and 00:15 at -01:30 is 01:45Z.
  // A time without a zone is read as UTC, and printing cuts the fraction off.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"  2024-05-01T10:00:00.123456789Z ", "2024-05-01T10:00:00Z"},
      {"2024-05-01T12:30:00+02:00", "2024-05-01T10:30:00Z"},
      {"2024-05-01T00:15:00-01:30", "2024-05-01T01:45:00Z"},
      {"2024-05-01T10:00:00.5", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00", "2024-05-01T10:00:00Z"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
  };
  for (const Case& c : cases) {
    auto t = parseAPITimestamp(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().message();
    EXPECT_EQ(formatUTCSeconds(*t), c.want) << c.in;
  }
  // The fraction missing from the printed form is still kept in the value and counts when two are
  // compared.
  EXPECT_LT(*parseAPITimestamp("2024-05-01T10:00:00Z"), *parseAPITimestamp("2024-05-01T10:00:00.001Z"));

  EXPECT_EQ(parseAPITimestamp("  ").error().message(), "empty timestamp");
  // Each breaks the form or the calendar, such as an offset without its colon, a dot with no
  // digits, or 29 February in 2023, which is no leap year.
  for (const char* bad : {"2024-05-01", "2024-05-01 10:00:00Z", "2024-05-01T10:00Z", "2024-05-01T10:00:00.Z",
                          "2024-05-01T10:00:00+0200", "2024-13-01T10:00:00Z", "2023-02-29T10:00:00Z",
                          "2024-05-01T24:00:00Z", "2024-05-01T10:00:00Zjunk", "yesterday"}) {
    auto t = parseAPITimestamp(bad);
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_EQ(t.error().message(), "unrecognized timestamp \"" + std::string(bad) + "\"");
  }
}

TEST(Timestamps, YearsBeyondTheNanosecondRangeAreRefused) {
  // Nanoseconds since 1970 in a signed 64-bit number end in 2262, so 2261 fits and 2300 does not.
  EXPECT_EQ(parseAPITimestamp("2300-01-01T00:00:00Z").error().message(),
            "timestamp \"2300-01-01T00:00:00Z\" is out of range");
  EXPECT_EQ(formatUTCSeconds(*parseAPITimestamp("2261-01-01T00:00:00Z")), "2261-01-01T00:00:00Z");
}

}  // namespace
}  // namespace ks
