#include "base/tabwriter.h"

#include <algorithm>
#include <ostream>

#include "base/utf8.h"

namespace ks {
namespace {

size_t codePoints(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(std::max<size_t>(1, utf8::decode(s).second));
    ++n;
  }
  return n;
}

}  // namespace

TabWriter::TabWriter(std::ostream& out, size_t minWidth, size_t padding)
    : out_(out), minWidth_(minWidth), padding_(padding) {}

bool TabWriter::flush() {
  // Every line holds at least one cell; the last cell of a line is the text
  // after its last tab. The final line is the text after the last newline,
  // written without one.
  std::vector<Line> lines;
  std::string_view rest = buf_;
  for (;;) {
    size_t nl = rest.find('\n');
    std::string_view text = rest.substr(0, nl);
    Line line;
    for (;;) {
      size_t tab = text.find('\t');
      std::string_view cell = text.substr(0, tab);
      line.push_back(Cell{cell, codePoints(cell)});
      if (tab == std::string_view::npos) break;
      text.remove_prefix(tab + 1);
    }
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  std::string out;
  out.reserve(buf_.size() * 2);
  std::vector<size_t> widths;
  format(lines, 0, lines.size(), widths, out);
  buf_.clear();
  if (!out_) return false;
  out_.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(out_);
}

// Column widths.size() is laid out over [line0, line1): each block of lines
// that reach past this column gets its width, then the columns to its right
// are laid out within that block.
void TabWriter::format(const std::vector<Line>& lines, size_t line0, size_t line1, std::vector<size_t>& widths,
                       std::string& out) const {
  const size_t column = widths.size();
  for (size_t i = line0; i < line1; ++i) {
    if (column + 1 >= lines[i].size()) continue;
    writeLines(lines, line0, i, widths, out);
    line0 = i;
    size_t width = minWidth_;
    for (; i < line1 && column + 1 < lines[i].size(); ++i) width = std::max(width, lines[i][column].width + padding_);
    widths.push_back(width);
    format(lines, line0, i, widths, out);
    widths.pop_back();
    // Line i, which ended the block, has no cell here either, so the loop
    // may step past it.
    line0 = i;
  }
  writeLines(lines, line0, line1, widths, out);
}

void TabWriter::writeLines(const std::vector<Line>& lines, size_t line0, size_t line1,
                           const std::vector<size_t>& widths, std::string& out) const {
  for (size_t i = line0; i < line1; ++i) {
    const Line& line = lines[i];
    for (size_t j = 0; j < line.size(); ++j) {
      out.append(line[j].text);
      if (j < widths.size() && widths[j] > line[j].width) out.append(widths[j] - line[j].width, ' ');
    }
    if (i + 1 < lines.size()) out.push_back('\n');
  }
}

}  // namespace ks
