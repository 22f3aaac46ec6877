// Stepping over a value of text already known to be valid, by its quotes and
// brackets alone: a reader that wants a few members of a large reply skips
// the rest at a small fraction of the cost of reading it token by token.
#include <bit>
#include <cstring>

#include "json/scan.h"

namespace ks::json::detail {
namespace {

// Where the bytes that matter for nesting sit in 64 bytes, one bit each.
struct Block {
  uint64_t quote = 0;
  uint64_t backslash = 0;
  uint64_t open = 0;   // '{' or '['
  uint64_t close = 0;  // '}' or ']'
  uint64_t comma = 0;
};

inline Block classify(const char* p) {
  Block b;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  // '[' and ']' are '{' and '}' without the 0x20 bit; no other byte is.
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const __m128i comma = _mm_set1_epi8(',');
  for (int i = 0; i < 4; ++i) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i l = _mm_or_si128(x, lower);
    const int shift = 16 * i;
    auto bits = [](__m128i m) { return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))); };
    b.quote |= bits(_mm_cmpeq_epi8(x, quote)) << shift;
    b.backslash |= bits(_mm_cmpeq_epi8(x, bslash)) << shift;
    b.open |= bits(_mm_cmpeq_epi8(l, open)) << shift;
    b.close |= bits(_mm_cmpeq_epi8(l, close)) << shift;
    b.comma |= bits(_mm_cmpeq_epi8(x, comma)) << shift;
  }
#else
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    switch (p[i]) {
      case '"': b.quote |= bit; break;
      case '\\': b.backslash |= bit; break;
      case '{':
      case '[': b.open |= bit; break;
      case '}':
      case ']': b.close |= bit; break;
      case ',': b.comma |= bit; break;
      default: break;
    }
  }
#endif
  return b;
}

// Bit i: the xor of bits 0..i (set from an opening quote up to, not
// including, its closing one).
inline uint64_t prefixXor(uint64_t m) {
  m ^= m << 1;
  m ^= m << 2;
  m ^= m << 4;
  m ^= m << 8;
  m ^= m << 16;
  m ^= m << 32;
  return m;
}

// The bytes of the block inside strings (opening quotes included), carrying
// the state from block to block. The byte after an unescaped backslash is
// escaped (escapes are rare: one step per backslash).
inline uint64_t stringBits(const Block& b, uint64_t& inString, bool& escapeCarry) {
  uint64_t escaped = escapeCarry ? 1 : 0;
  escapeCarry = false;
  uint64_t bs = b.backslash & ~escaped;
  while (bs) {
    const int i = std::countr_zero(bs);
    bs &= bs - 1;
    if (i == 63) {
      escapeCarry = true;
    } else {
      escaped |= uint64_t{2} << i;
      bs &= ~(uint64_t{2} << i);
    }
  }
  const uint64_t inside = prefixXor(b.quote & ~escaped) ^ inString;
  inString = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
  return inside;
}

// The two routines below are built twice, the processor choosing at load
// time: the bit counts are three instructions where it has one for them, a
// call each where not. The thread checker's build has one version only: the
// loader runs the choosing routine while it relocates the program, before
// that checker's runtime is up, and the program then fails before main.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KS_TSAN)
#define KS_BUILT_FOR_POPCNT [[gnu::target_clones("popcnt", "default")]]
#else
#define KS_BUILT_FOR_POPCNT
#endif

// p at '{' or '['.
KS_BUILT_FOR_POPCNT const char* skipContainer(const char* p, const char* e) {
  const char* s = p + 1;
  int64_t depth = 1;
  uint64_t inString = 0;     // all ones while a string runs on from the block before
  bool escapeCarry = false;  // the block before ended in an unescaped backslash
  char tail[64];
  while (s < e) {
    const size_t n = static_cast<size_t>(e - s);
    const char* at = s;
    if (n < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, s, n);
      at = tail;
    }
    const Block b = classify(at);
    const uint64_t inside = stringBits(b, inString, escapeCarry);
    const uint64_t opens = b.open & ~inside;
    const uint64_t closes = b.close & ~inside;
    if (std::popcount(closes) < depth) {
      depth += std::popcount(opens) - std::popcount(closes);
    } else {
      for (uint64_t all = opens | closes; all; all &= all - 1) {
        const int i = std::countr_zero(all);
        if ((opens >> i) & 1) {
          ++depth;
        } else if (--depth == 0) {
          return s + i + 1;
        }
      }
    }
    s += n < 64 ? n : 64;
  }
  return nullptr;
}

// The state of a SplitFinder, for the routine below (which must be a plain
// function to be built twice).
struct SplitState {
  const char* b;
  const char* e;
  const char*& s;
  int64_t& depth;
  uint64_t& inString;
  bool& escapeCarry;
};

// A block with the wanted comma is classified again by the next call: the
// state kept is that before it.
KS_BUILT_FOR_POPCNT std::optional<Split> nextSplit(SplitState st, size_t after) {
  char tail[64];
  for (; st.s < st.e; st.s += 64) {
    const size_t n = static_cast<size_t>(st.e - st.s);
    const char* at = st.s;
    if (n < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, st.s, n);
      at = tail;
    }
    const Block blk = classify(at);
    uint64_t inString = st.inString;
    bool escapeCarry = st.escapeCarry;
    const uint64_t inside = stringBits(blk, inString, escapeCarry);
    const uint64_t opens = blk.open & ~inside;
    const uint64_t closes = blk.close & ~inside;
    const size_t off = static_cast<size_t>(st.s - st.b);
    uint64_t commas = blk.comma & ~inside;
    if (after > off) commas = after - off < 64 ? commas & (~uint64_t{0} << (after - off)) : 0;
    if (commas) {
      const int i = std::countr_zero(commas);
      const uint64_t upTo = (uint64_t{2} << i) - 1;  // the comma's bit and those below
      return Split{off + static_cast<size_t>(i) + 1,
                   static_cast<int>(st.depth + std::popcount(opens & upTo) - std::popcount(closes & upTo))};
    }
    st.inString = inString;
    st.escapeCarry = escapeCarry;
    st.depth += std::popcount(opens) - std::popcount(closes);
  }
  return std::nullopt;
}

#undef KS_BUILT_FOR_POPCNT

}  // namespace

std::optional<Split> SplitFinder::next(size_t after) {
  return nextSplit({b_, e_, s_, depth_, inString_, escapeCarry_}, after);
}

const char* skipValidValue(const char* p, const char* e) {
  if (p >= e) return nullptr;
  switch (*p) {
    case '{':
    case '[': return skipContainer(p, e);
    case '"': {
      bool high = false;
      for (++p;;) {
        p = findStringSpecial(p, e, high);
        if (p >= e) return nullptr;
        if (*p == '"') return p + 1;
        if (*p != '\\') {
          ++p;  // a control character: not in valid text
        } else if (e - p < 2) {
          return nullptr;
        } else {
          p += 2;
        }
      }
    }
    default:
      while (p < e && !isSpace(static_cast<unsigned char>(*p)) && *p != ',' && *p != ':' && *p != '}' && *p != ']') ++p;
      return p;
  }
}

}  // namespace ks::json::detail
