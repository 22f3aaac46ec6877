// The arena of a decoded document, and the routines that lay its nodes out.
// Internal to the json library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace ks::json::detail {

// Memory handed out by bumping a pointer through chunks, all freed at once
// when the last value that holds the arena lets it go. What lives in it owns
// nothing, so nothing in it is ever destroyed one by one.
class Arena {
 public:
  explicit Arena(size_t firstChunk)
      : chunk_(firstChunk < kMinChunk   ? kMinChunk
               : firstChunk > kMaxChunk ? kMaxChunk
                                        : firstChunk) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (void* c : chunks_) std::free(c);
  }

  void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // n bytes at any address (texts), taken from the chunk's end so that the
  // nodes taken from its start need no padding after a text.
  char* bytes(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) return static_cast<char*>(grow(n, 1));
    end_ -= n;
    return end_;
  }
  // n bytes at an address aligned to 8 (nodes).
  void* aligned(size_t n) {
    char* p = cur_ + ((8 - reinterpret_cast<uintptr_t>(cur_)) & 7);
    if (p > end_ || static_cast<size_t>(end_ - p) < n) return grow(n, 8);
    cur_ = p + n;
    return p;
  }
  // Room for `count` nodes of `size` bytes, and the field that finds them
  // and this arena again (see Value::arenaCount, Value::arenaOf).
  void* nodes(size_t count, size_t size, uint64_t& field);
  // Takes a block from std::malloc whose nodes start after two words: it
  // is freed with the arena. Returns where the nodes start.
  void* adopt(char* block, size_t count, uint64_t& field) { return ownBlock(block, count, field); }

 private:
  static constexpr size_t kMinChunk = 512;
  static constexpr size_t kMaxChunk = size_t(16) << 20;
  // A node's distance from its chunk's start, in words, fits its field, and
  // so does the number of a container in a chunk (at most a quarter of it).
  static_assert(kMaxChunk / 8 <= Value::kOffsetMask + 1);
  static_assert(kMaxChunk / 4 / sizeof(Value) < (uint64_t(1) << (48 - Value::kOffsetBits)));

  void* grow(size_t n, size_t align);
  void* ownBlock(char* block, size_t count, uint64_t& field);

  std::atomic<size_t> refs_{1};
  std::vector<void*> chunks_;
  char* start_ = nullptr;  // the chunk being filled, whose first word names the arena
  char* cur_ = nullptr;
  char* end_ = nullptr;
  size_t chunk_;
};

// Writes nodes in place: the decoder keeps them as bytes on its stacks and
// copies them into the arena when their container closes, so no node is
// constructed, moved or destroyed on the way.
struct TreeParts {
  static constexpr size_t kValueSize = sizeof(Value);
  static constexpr size_t kMemberSize = sizeof(Member);

  static constexpr size_t kTextInline = Value::kInline;
  static constexpr size_t kKeyInline = Key::kInline;

  // A text (String or Number) of at most kTextInline bytes into node bytes at
  // `at`, held in the node.
  static void inlineText(unsigned char* at, Value::Type t, const char* p, size_t n) {
    std::memset(at, 0, kValueSize);
    at[0] = static_cast<unsigned char>(t);
    at[2] = static_cast<unsigned char>(n);
    if (n) std::memcpy(at + 3, p, n);
  }
  // A longer text, copied into the arena.
  static void arenaText(unsigned char* at, Value::Type t, const char* p, size_t n, Arena& a) {
    char* copy = a.bytes(n);
    std::memcpy(copy, p, n);
    arenaPointer(at, t, Value::kArena, n, copy);
  }
  static void literal(unsigned char* at, Value::Type t, bool truth) {
    std::memset(at, 0, kValueSize);
    at[0] = static_cast<unsigned char>(t);
    at[1] = truth ? Value::kTrue : 0;
  }
  // A container whose n nodes (each `size` bytes) are copied from `from`.
  static void container(unsigned char* at, Value::Type t, bool record, const void* from, size_t n, size_t size,
                        Arena& a) {
    uint64_t field = 0;
    void* items = a.nodes(n, size, field);
    if (n) std::memcpy(items, from, n * size);
    placeContainer(at, t, record, items, field);
  }
  // A container over nodes already in place, found by `field`.
  static void placeContainer(unsigned char* at, Value::Type t, bool record, const void* items, uint64_t field) {
    arenaPointer(at, t, static_cast<unsigned char>(Value::kArena | (record ? Value::kRecord : 0)), field, items);
  }
  // A key of at most kKeyInline bytes into key bytes at `at`.
  static void inlineKey(unsigned char* at, const char* p, size_t n) {
    std::memset(at, 0, sizeof(Key));
    at[0] = static_cast<unsigned char>((n << 1) | 1);
    if (n) std::memcpy(at + 1, p, n);
  }
  // A longer key, copied into the arena after its length.
  static void arenaKey(unsigned char* at, const char* p, size_t n, Arena& a) {
    auto* block = static_cast<char*>(a.aligned(sizeof(uint64_t) + n));
    uint64_t len = n;
    std::memcpy(block, &len, sizeof len);
    std::memcpy(block + sizeof len, p, n);
    uintptr_t w = reinterpret_cast<uintptr_t>(block) | Key::kArenaTag;
    std::memcpy(at, &w, sizeof w);
  }

  // The decoded document from its root node's bytes: a container takes the
  // arena's first reference; anything else is copied out of it.
  static Value root(const unsigned char* at) {
    Value v;
    const auto t = static_cast<Value::Type>(at[0]);
    if ((t == Value::Type::Array || t == Value::Type::Object) && (at[1] & Value::kArena)) {
      std::memcpy(v.d_, at, kValueSize);
      v.d_[1] |= Value::kHolder;
      return v;
    }
    Value node;
    std::memcpy(node.d_, at, kValueSize);
    v.copyFrom(node);
    std::memset(node.d_, 0, kValueSize);
    return v;
  }

 private:
  // The node's first word holds the type, the flags and the field; the
  // second the address.
  static void arenaPointer(unsigned char* at, Value::Type t, unsigned char flags, uint64_t field, const void* p) {
    const uint64_t w = (field << 16) | (uint64_t(flags) << 8) | static_cast<uint64_t>(t);
    std::memcpy(at, &w, sizeof w);
    std::memcpy(at + 8, &p, sizeof p);
  }
};

}  // namespace ks::json::detail
