#include "json/leaves.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

#include "json/tape.h"

namespace ks::json {

using namespace detail::tape;

namespace {

// Compares two member paths: key, then the character the member's own paths
// continue with (none for a leaf, which sorts first).
bool pathBefore(std::string_view ka, char ca, std::string_view kb, char cb) {
  size_t n = std::min(ka.size(), kb.size());
  int c = std::memcmp(ka.data(), kb.data(), n);
  if (c != 0) return c < 0;
  auto at = [](std::string_view k, char cont, size_t i) -> int {
    if (i < k.size()) return static_cast<unsigned char>(k[i]);
    if (i == k.size() && cont) return static_cast<unsigned char>(cont);
    return -1;
  };
  for (size_t i = n;; ++i) {
    int x = at(ka, ca, i), y = at(kb, cb, i);
    if (x != y) return x < y;
    if (x < 0) return false;
  }
}

void appendIndex(std::string& path, uint64_t i) {
  char buf[24];
  buf[0] = '[';
  auto r = std::to_chars(buf + 1, buf + sizeof buf - 1, i);
  *r.ptr = ']';
  path.append(buf, static_cast<size_t>(r.ptr + 1 - buf));
}

// Flattens a decoded tree into a map, members in key order, so that where
// two paths meet the later member's leaf stays.
void flattenTree(const Value& root, std::map<std::string, std::string>& leaves) {
  struct Frame {
    const Value* v;
    std::vector<const Member*> members;
    size_t i = 0;
    size_t base = 0;
  };
  std::string path = "$";
  std::vector<Frame> frames;
  auto visit = [&](const Value& v) {
    if (v.isObject() && !v.members().empty()) {
      Frame f{&v, {}, 0, path.size()};
      for (const Member& m : v.members()) f.members.push_back(&m);
      std::stable_sort(f.members.begin(), f.members.end(),
                       [](const Member* a, const Member* b) { return a->key < b->key; });
      // Of a repeated key only the later value counts.
      std::vector<const Member*> kept;
      for (size_t i = 0; i < f.members.size(); ++i)
        if (i + 1 == f.members.size() || f.members[i + 1]->key != f.members[i]->key) kept.push_back(f.members[i]);
      f.members = std::move(kept);
      frames.push_back(std::move(f));
    } else if (v.isArray() && !v.items().empty()) {
      frames.push_back(Frame{&v, {}, 0, path.size()});
    } else if (v.isObject()) {
      leaves[path] = "{}";
    } else if (v.isArray()) {
      leaves[path] = "[]";
    } else {
      auto text = encodeCompact(v);
      leaves[path] = text ? std::move(*text) : std::string("null");
    }
  };
  visit(root);
  while (!frames.empty()) {
    Frame& f = frames.back();
    size_t n = f.v->isArray() ? f.v->items().size() : f.members.size();
    if (f.i == n) {
      frames.pop_back();
      continue;
    }
    path.resize(f.base);
    const Value* child;
    if (f.v->isArray()) {
      appendIndex(path, f.i);
      child = &f.v->items()[f.i];
    } else {
      path += '.';
      path += f.members[f.i]->key;
      child = &f.members[f.i]->value;
    }
    ++f.i;
    visit(*child);  // may grow frames: f is not used after this
  }
}

}  // namespace

Result<Leaves> Leaves::fromText(std::string_view text) {
  Leaves l;
  auto meets = detail::buildTape(text, l.tape_);
  if (!meets) return meets.error();
  if (*meets) {
    l.tape_ = std::string();
    auto doc = parse(text);
    if (!doc) return doc.error();
    return fromValue(*doc);
  }
  return l;
}

Leaves Leaves::fromValue(const Value& v) {
  Leaves l;
  l.tree_ = true;
  flattenTree(v, l.map_);
  return l;
}

Leaves::Cursor::Cursor(const Leaves& l) : leaves_(&l) {
  if (l.tree_) it_ = l.map_.begin();
}

void Leaves::Cursor::openObject(Frame& f, uint64_t first, uint64_t end) {
  f.object = true;
  sortedMembers(leaves_->tape_, first, end, f.members);
  auto key = [](const Child& c) { return c.keyView(); };
  const size_t kept = f.members.size();
  bool reorder = false;
  // A container's paths continue its key with "." or "[": a sibling whose
  // key extends this one may sort between them ("a[0]" after "a2").
  for (size_t i = 0; i + 1 < kept && !reorder; ++i)
    reorder = f.members[i].cont && key(f.members[i + 1]).substr(0, f.members[i].keyLen) == key(f.members[i]);
  if (reorder)
    std::sort(f.members.begin(), f.members.end(),
              [&](const Child& a, const Child& b) { return pathBefore(key(a), a.cont, key(b), b.cont); });
  f.count = kept;
  f.index = 0;
}

void Leaves::Cursor::openArray(Frame& f, uint64_t first, uint64_t end) {
  const std::string& tape = leaves_->tape_;
  f.object = false;
  f.indexed = false;
  uint64_t n = 0;
  for (uint64_t off = first; off < end && n <= 10; ++n) off = readEntry(tape, off, false).end;
  if (n > 10) {
    // Paths order items by the text of their index (see nextItem). Their
    // offsets are kept from the array's start: half the room of a full one.
    const bool near = end - first <= UINT32_MAX;
    f.nearItems.clear();
    f.farItems.clear();
    n = 0;
    for (uint64_t off = first; off < end; ++n) {
      if (near)
        f.nearItems.push_back(static_cast<uint32_t>(off - first));
      else
        f.farItems.push_back(off);
      off = readEntry(tape, off, false).end;
    }
  }
  f.indexed = n > 10;
  f.next = first;
  f.count = n;
  f.index = 0;
  f.lexical = 0;
}

// The index of the next item in path order. "[10]" sorts before "[1]" (its
// "]" comes after every digit), so after 0 the indexes run as a walk of
// their decimal digits that gives a number after all its extensions:
// 0, 10, 100, 101, ..., 10, 11, ..., 1, 2, ...
uint64_t Leaves::Cursor::nextItem(Frame& f) {
  uint64_t i = f.index++;
  if (!f.indexed || i == 0) return i;
  const uint64_t last = f.count - 1;
  uint64_t cur = f.lexical;
  if (i == 1) {
    cur = 1;
  } else if (cur % 10 != 9 && cur + 1 <= last) {
    cur = cur + 1;  // the next sibling, entered at its deepest first extension
  } else {
    return f.lexical = cur / 10;  // the parent, after all its extensions
  }
  while (cur <= last / 10) cur *= 10;
  return f.lexical = cur;
}

bool Leaves::Cursor::visit(uint64_t off, bool keyed) {
  Entry e = readEntry(leaves_->tape_, off, keyed);
  switch (e.kind) {
    case kNull: value_ = "null"; return true;
    case kTrue: value_ = "true"; return true;
    case kFalse: value_ = "false"; return true;
    case kNumber:
    case kString: value_ = e.text; return true;
    case kObject:
    case kArray:
      if (e.first == e.end) {
        value_ = e.kind == kObject ? "{}" : "[]";
        return true;
      }
      break;
  }
  if (frames_.size() == depth_) frames_.emplace_back();
  Frame& f = frames_[depth_++];
  f.base = path_.size();
  if (e.kind == kObject)
    openObject(f, e.first, e.end);
  else
    openArray(f, e.first, e.end);
  return false;
}

bool Leaves::Cursor::next() {
  if (leaves_->tree_) {
    if (started_) ++it_;
    started_ = true;
    if (it_ == leaves_->map_.end()) return false;
    path_ = it_->first;
    value_ = it_->second;
    return true;
  }
  if (!started_) {
    started_ = true;
    path_ = "$";
    if (visit(0, false)) return true;
  }
  while (depth_ > 0) {
    Frame& f = frames_[depth_ - 1];
    if (f.index == f.count) {
      --depth_;
      continue;
    }
    path_.resize(f.base);
    uint64_t off;
    if (f.object) {
      const Child& c = f.members[f.index++];
      path_ += '.';
      path_.append(c.key, c.keyLen);
      off = c.off;
    } else {
      uint64_t i = nextItem(f);
      appendIndex(path_, i);
      if (!f.indexed) {
        off = f.next;
        f.next = readEntry(leaves_->tape_, off, false).end;
      } else {
        off = f.farItems.empty() ? f.next + f.nearItems[i] : f.farItems[i];
      }
    }
    if (visit(off, f.object)) return true;
  }
  return false;
}

}  // namespace ks::json
