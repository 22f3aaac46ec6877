#include "json/tape_document.h"

#include <algorithm>
#include <vector>

#include "json/tape.h"

namespace ks::json {

using namespace detail::tape;

Result<TapeDocument> TapeDocument::fromText(std::string_view text) {
  TapeDocument d;
  auto built = detail::buildTape(text, d.tape_);
  if (!built) return built.error();
  return d;
}

bool TapeDocument::isObject() const { return readEntry(tape_, 0, false).kind == kObject; }

bool TapeDocument::has(std::string_view key) const {
  Entry root = readEntry(tape_, 0, false);
  if (root.kind != kObject) return false;
  for (uint64_t off = root.first; off < root.end;) {
    Entry e = readEntry(tape_, off, true);
    if (e.key == key) return true;
    off = e.end;
  }
  return false;
}

std::string TapeDocument::compact(std::string_view addKey, std::string_view addText) const {
  constexpr uint64_t kAdded = UINT64_MAX;
  struct Frame {
    bool object;
    std::vector<Slot> members;
    size_t i = 0;
    uint64_t next = 0, end = 0;
  };
  std::string out;
  out.reserve(tape_.size() + addKey.size() + addText.size() + 64);
  std::vector<Frame> frames;
  // Writes a scalar or an empty container, or opens a frame for the rest.
  auto put = [&](uint64_t off, bool keyed) {
    if (off == kAdded) {
      out += addText;
      return;
    }
    Entry e = readEntry(tape_, off, keyed);
    switch (e.kind) {
      case kNull: out += "null"; return;
      case kTrue: out += "true"; return;
      case kFalse: out += "false"; return;
      case kNumber: case kString: out += e.text; return;
      case kObject: case kArray: break;
    }
    const bool root = frames.empty() && off == 0;
    const bool adding = root && e.kind == kObject && !addKey.empty();
    if (e.first == e.end && !adding) {
      out += e.kind == kObject ? "{}" : "[]";
      return;
    }
    Frame f;
    f.object = e.kind == kObject;
    if (f.object) {
      sortedMembers(tape_, e.first, e.end, f.members);
      if (adding) {
        Slot m{kAdded, addKey.data(), static_cast<uint32_t>(addKey.size()), 0};
        auto at = std::lower_bound(f.members.begin(), f.members.end(), m,
                                   [](const Slot& a, const Slot& b) { return a.keyView() < b.keyView(); });
        f.members.insert(at, m);
      }
    }
    f.next = e.first;
    f.end = e.end;
    out += f.object ? '{' : '[';
    frames.push_back(std::move(f));
  };
  put(0, false);
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.object) {
      if (f.i == f.members.size()) {
        out += '}';
        frames.pop_back();
        continue;
      }
      if (f.i) out += ',';
      const Slot m = f.members[f.i++];
      detail::appendQuoted(out, m.keyView());
      out += ':';
      put(m.off, true);  // may grow frames: f is not used after this
    } else {
      if (f.next == f.end) {
        out += ']';
        frames.pop_back();
        continue;
      }
      if (f.i++) out += ',';
      const uint64_t off = f.next;
      f.next = readEntry(tape_, off, false).end;
      put(off, false);
    }
  }
  return out;
}

}  // namespace ks::json
