#include "base/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ks {
namespace {

std::string aligned(std::string_view text, size_t minWidth = 0, size_t padding = 2) {
  std::ostringstream out;
  TabWriter tw(out, minWidth, padding);
  tw << text;
  EXPECT_TRUE(tw.flush());
  return out.str();
}

TEST(TabWriter, Alignment) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"no tabs\n", "no tabs\n"},
      // Each column is its widest cell plus two; the last cell is not padded.
      {"SURFACE\tRESOURCE\tOPS\nnone\tpartitions\t0\ncli\tks --version\t1\n",
       "SURFACE  RESOURCE      OPS\n"
       "none     partitions    0\n"
       "cli      ks --version  1\n"},
      // Text after the final newline is written without one.
      {"a\tb\nlonger\tc", "a       b\nlonger  c"},
      // A trailing tab makes an empty last cell and pads the cell before it.
      {"a\t\nbbb\t\n", "a    \nbbb  \n"},
      // A line without a tab ends the column block: the lines after it are
      // aligned among themselves.
      {"aaaaaa\tx\n\nb\ty\n", "aaaaaa  x\n\nb  y\n"},
      {"aaaaaa\tx\nplain\nb\ty\n", "aaaaaa  x\nplain\nb  y\n"},
      // A column's block is the run of lines that have a cell in it, so the
      // second column's width restarts after a line with fewer cells.
      {"a\tbbbbbb\tc\nd\te\nf\tg\th\n", "a  bbbbbb  c\nd  e\nf  g  h\n"},
      // Widths count code points, not bytes.
      {"\xc3\xa9t\xc3\xa9\tx\nab\ty\n", "\xc3\xa9t\xc3\xa9  x\nab   y\n"},
      // Empty cells are padded like any other.
      {"\ta\nxyz\tb\n", "     a\nxyz  b\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(aligned(c.in), c.want) << c.in;
}

TEST(TabWriter, MinWidthAndPadding) {
  EXPECT_EQ(aligned("a\tb\nccc\td\n", 6, 1), "a     b\nccc   d\n");
  EXPECT_EQ(aligned("a\tb\nccc\td\n", 0, 0), "a  b\ncccd\n");
}

TEST(TabWriter, FlushEmptiesTheBufferAndWritesPiecewise) {
  std::ostringstream out;
  TabWriter tw(out);
  tw << "x\t"
     << "1"
     << "\n"
     << "yyyy\t2\n";
  ASSERT_TRUE(tw.flush());
  EXPECT_EQ(out.str(), "x     1\nyyyy  2\n");
  tw << "z\t3\n";
  ASSERT_TRUE(tw.flush());
  EXPECT_EQ(out.str(), "x     1\nyyyy  2\nz  3\n");
}

TEST(TabWriter, FailedStream) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  TabWriter tw(out);
  tw << "a\tb\n";
  EXPECT_FALSE(tw.flush());
}

}  // namespace
}  // namespace ks
