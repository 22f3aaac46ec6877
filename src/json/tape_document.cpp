#include "json/tape_document.h"

#include <algorithm>
#include <vector>

#include "base/huge_pages.h"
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

namespace {

// True when the members spanning [first, end) come in strictly increasing
// byte order of their keys: already the output's order, with no key twice.
bool inKeyOrder(const std::string& t, uint64_t first, uint64_t end) {
  std::string_view last;
  for (uint64_t off = first; off < end;) {
    Entry e = readEntry(t, off, true);
    if (off != first && !(last < e.key)) return false;
    last = e.key;
    off = e.end;
  }
  return true;
}

}  // namespace

std::string TapeDocument::compact(std::string_view addKey, std::string_view addText) const {
  std::string out;
  compactInto(out, addKey, addText);
  return out;
}

void TapeDocument::compactInto(std::string& out, std::string_view addKey, std::string_view addText) const {
  constexpr uint64_t kAdded = UINT64_MAX;
  // An object whose members are in key order is written straight off the
  // tape (next, end); any other through its sorted member list.
  struct Frame {
    bool object = false;
    bool listed = false;
    bool adding = false;  // the added member is still to be written
    std::vector<Slot> members;
    size_t i = 0;
    uint64_t next = 0, end = 0;
  };
  // The text is a little longer than the tape (quotes, colons and commas
  // against kind bytes and lengths): room for a quarter more is reserved
  // once, and pages never written cost nothing.
  const size_t room = tape_.size() + tape_.size() / 4 + addKey.size() + addText.size() + 64;
  out.clear();
  if (out.capacity() < room) {
    out.reserve(room);
    adviseHugePages(out.data(), room);
  }
  // Frames stay allocated as the depth goes down and up again, so a list of
  // members is allocated once per level, not once per object.
  std::vector<Frame> frames;
  size_t depth = 0;
  auto member = [&](std::string_view key) {
    detail::appendQuoted(out, key);
    out += ':';
  };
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
      case kNumber:
      case kString: out += e.text; return;
      case kObject:
      case kArray: break;
    }
    const bool root = depth == 0 && off == 0;
    const bool adding = root && e.kind == kObject && !addKey.empty();
    if (e.first == e.end && !adding) {
      out += e.kind == kObject ? "{}" : "[]";
      return;
    }
    if (depth == frames.size()) frames.emplace_back();
    Frame& f = frames[depth++];
    f.object = e.kind == kObject;
    f.listed = f.object && !inKeyOrder(tape_, e.first, e.end);
    f.adding = false;
    f.i = 0;
    f.next = e.first;
    f.end = e.end;
    if (f.listed) {
      sortedMembers(tape_, e.first, e.end, f.members, adding ? 1 : 0);
      if (adding) {
        Slot m{kAdded, addKey.data(), static_cast<uint32_t>(addKey.size()), 0};
        auto at = std::lower_bound(f.members.begin(), f.members.end(), m,
                                   [](const Slot& a, const Slot& b) { return a.keyView() < b.keyView(); });
        f.members.insert(at, m);
      }
    } else {
      f.adding = adding;
    }
    out += f.object ? '{' : '[';
  };
  put(0, false);
  while (depth > 0) {
    Frame& f = frames[depth - 1];
    if (f.listed) {
      if (f.i == f.members.size()) {
        out += '}';
        --depth;
        continue;
      }
      if (f.i) out += ',';
      const Slot m = f.members[f.i++];
      member(m.keyView());
      put(m.off, true);  // may grow frames: f is not used after this
      continue;
    }
    if (f.next == f.end) {
      if (f.adding) {
        if (f.i++) out += ',';
        member(addKey);
        out += addText;
      }
      out += f.object ? '}' : ']';
      --depth;
      continue;
    }
    if (f.i++) out += ',';
    const uint64_t off = f.next;
    Entry e = readEntry(tape_, off, f.object);
    if (f.adding && addKey < e.key) {
      f.adding = false;
      member(addKey);
      out += addText;
      out += ',';
    }
    f.next = e.end;
    if (f.object) member(e.key);
    put(off, f.object);  // may grow frames: f is not used after this
  }
}

}  // namespace ks::json
