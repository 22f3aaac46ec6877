#include "json/tape.h"

#include <algorithm>

#include "base/huge_pages.h"
#include "json/json.h"

namespace ks::json::detail {

namespace tape {

void sortedMembers(const std::string& t, uint64_t first, uint64_t end, std::vector<Slot>& out, size_t spare) {
  out.clear();
  // Counted first, so the list of a large object is allocated once instead
  // of being copied as it grows.
  size_t n = 0;
  for (uint64_t off = first; off < end; ++n) off = readEntry(t, off, true).end;
  out.reserve(n + spare);
  for (uint64_t off = first; off < end;) {
    Entry e = readEntry(t, off, true);
    char cont = (e.kind == kObject || e.kind == kArray) && e.first != e.end ? (e.kind == kObject ? '.' : '[') : 0;
    out.push_back(Slot{off, e.key.data(), static_cast<uint32_t>(e.key.size()), cont});
    off = e.end;
  }
  // Key order, and of a repeated key the later one (offsets grow with the
  // position in the text).
  // Documents written by programs often come in key order already.
  auto before = [](const Slot& a, const Slot& b) {
    int c = a.keyView().compare(b.keyView());
    return c != 0 ? c < 0 : a.off < b.off;
  };
  if (!std::is_sorted(out.begin(), out.end(), before)) std::sort(out.begin(), out.end(), before);
  size_t kept = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1].keyView() == out[i].keyView()) continue;
    out[kept++] = out[i];
  }
  out.resize(kept);
}

}  // namespace tape

Result<bool> buildTape(std::string_view text, std::string& t) {
  const char* b = text.data();
  const char* e = b + text.size();
  const char* p = skipSpace(b, e);
  if (p == e) return errorf("EOF");
  // Keys and leaf texts are about the size of the text: reserved once, the
  // tape is not copied while it grows (untouched room costs no memory).
  const size_t room = text.size() + text.size() / 2 + 64;
  t.clear();
  t.reserve(room);
  adviseHugePages(t.data(), room);
  Fault f;
  tape::TapeBuilder builder(t);
  const char* q = scanValue(b, p, e, json::kMaxDepth, f, builder);
  if (!q) return errorf(f.eof ? "unexpected EOF" : charFaultText(f));
  if (skipSpace(q, e) != e) return errorf("unexpected trailing content after the JSON value");
  return builder.meets();
}

}  // namespace ks::json::detail
