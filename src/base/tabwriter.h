// A column-aligning text writer: text goes in with cells ended by tabs and
// lines ended by newlines, and comes out with the cells of each column padded
// to a common width.
//
// The alignment is that of an elastic-tabstop writer. A column block is a run
// of consecutive lines that all have a cell in that column; the cells of a
// block are padded to the width of its widest cell (counted in code points)
// plus `padding`, but at least `minWidth`. The text after a line's last tab is
// not a cell of any column and is written as it is. A line without tabs ends
// every block it interrupts.
//
// Text is buffered until flush(); a writer is for one table at a time and is
// not shared between threads.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

class TabWriter {
 public:
  // Left-aligned cells padded with blanks; the table output of the command
  // line uses the defaults.
  explicit TabWriter(std::ostream& out, size_t minWidth = 0, size_t padding = 2);
  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  void write(std::string_view text) { buf_.append(text); }
  TabWriter& operator<<(std::string_view text) {
    write(text);
    return *this;
  }

  // Formats and writes everything buffered, then empties the buffer. False
  // when the stream is or goes bad.
  bool flush();

 private:
  struct Cell {
    std::string_view text;
    size_t width = 0;
  };
  using Line = std::vector<Cell>;

  void format(const std::vector<Line>& lines, size_t line0, size_t line1, std::vector<size_t>& widths,
              std::string& out) const;
  void writeLines(const std::vector<Line>& lines, size_t line0, size_t line1, const std::vector<size_t>& widths,
                  std::string& out) const;

  std::ostream& out_;
  size_t minWidth_;
  size_t padding_;
  std::string buf_;
};

}  // namespace ks
