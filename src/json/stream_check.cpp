/*
 * Checks JSON text that arrives in pieces cut anywhere, without keeping the text. feed() steps a
 * state machine over each piece and carries over what the next one needs: the state, a bit per
 * open container, whether a string is a key, and how much of an escape or literal is still due.
 * stringRun() sweeps through strings, and one that is cut resumes from State::String or
 * State::Escape. A fault leaves State::Fail, which lasts until reset(); valid() tells whether the
 * bytes so far make one complete value.
 */
#include "json/stream_check.h"

#include "json/scan.h"

namespace ks::json {

void StreamCheck::reset() {
  state_ = State::Value;
  inKey_ = false;
  hexLeft_ = 0;
  literal_ = nullptr;
  depth_ = 0;
  stack_.clear();
}

// The new container gets bit depth_ % 64 of word depth_ / 64: the 65th one open has bit 0 of word
// 1. The bit is written for an array as well, so what an earlier container at this depth left
// there does not matter. At maxDepth_ it returns false, which feed() turns into State::Fail.
inline bool StreamCheck::push(bool object) {
  if (depth_ >= maxDepth_) return false;
  size_t w = static_cast<size_t>(depth_) / 64;
  if (stack_.size() <= w) stack_.resize(w + 1, 0);
  uint64_t bit = uint64_t{1} << (depth_ % 64);
  if (object)
    stack_[w] |= bit;
  else
    stack_[w] &= ~bit;
  ++depth_;
  return true;
}

// Needs an open container: at depth 0 the index would wrap. feed() tests depth_ == 0 before it
// asks.
inline bool StreamCheck::topIsObject() const {
  size_t i = static_cast<size_t>(depth_ - 1);
  return (stack_[i / 64] >> (i % 64)) & 1;
}

// A top-level number has no byte that ends it, so the states where one could stop count as
// complete: 12 ends in State::Int and passes, while 1. ends in State::Point and does not.
bool StreamCheck::valid() const {
  if (depth_ != 0) return false;
  switch (state_) {
    case State::After:
    case State::Zero:
    case State::Int:
    case State::Frac:
    case State::ExpDigits: return true;
    default: return false;
  }
}

// Scans string bytes from p, escapes included while the piece holds them
// whole. True at the closing quote (p after it); false when the piece ends
// inside the string or at a fault, with st saying which.
inline bool StreamCheck::stringRun(const char*& p, const char* e, State& st) {
  for (;;) {
    bool high = false;
    const char* q = detail::findStringSpecial(p, e, high);
    if (q == e) {
      p = e;
      st = State::String;
      return false;
    }
    if (*q == '"') {
      p = q + 1;
      return true;
    }
    if (*q != '\\') {  // a control character
      p = e;
      st = State::Fail;
      return false;
    }
    if (e - q < 6) {
      p = q + 1;
      st = State::Escape;
      return false;
    }
    if (detail::isShortEscape(static_cast<unsigned char>(q[1]))) {
      p = q + 2;
      continue;
    }
    if (q[1] == 'u') {
      bool hex = true;
      for (int i = 2; i < 6; ++i) hex = hex && detail::isHex(static_cast<unsigned char>(q[i]));
      if (hex) {
        p = q + 6;
        continue;
      }
    }
    p = e;
    st = State::Fail;
    return false;
  }
}

// One loop with the state in locals (written back at the end of the piece):
// the check runs at the speed of the whole-text one.
void StreamCheck::feed(std::string_view bytes) {
  using detail::isDigit;
  using detail::isHex;
  using detail::isSpace;
  const char* p = bytes.data();
  const char* const e = p + bytes.size();
  State st = state_;
  while (p < e) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (st) {
      case State::Value:
      case State::ArrayFirst:
        if (isSpace(c)) {
          p = detail::skipSpace(p + 1, e);
          continue;
        }
        ++p;
        switch (c) {
          case '{': st = push(true) ? State::ObjectFirst : State::Fail; break;
          case '[': st = push(false) ? State::ArrayFirst : State::Fail; break;
          case '"':
            // Set before the scan, as the string may end in a later piece, where State::String
            // must know whether it was a key.
            inKey_ = false;
            if (stringRun(p, e, st)) st = State::After;
            break;
          case '-': st = State::Minus; break;
          case '0': st = State::Zero; break;
          case 't':
            // Points at the letters still due, so a literal cut after tr goes on with u in the
            // next piece.
            literal_ = "rue";
            st = State::Literal;
            break;
          case 'f':
            literal_ = "alse";
            st = State::Literal;
            break;
          case 'n':
            literal_ = "ull";
            st = State::Literal;
            break;
          case ']':
            // The one difference between the two states: [] closes here, but after a comma the
            // state is Value, so [1,] fails.
            if (st == State::ArrayFirst) {
              pop();
              st = State::After;
            } else {
              st = State::Fail;
            }
            break;
          default: st = c >= '1' && c <= '9' ? State::Int : State::Fail; break;
        }
        break;
      case State::ObjectFirst:
      case State::Key:
        if (isSpace(c)) {
          p = detail::skipSpace(p + 1, e);
          continue;
        }
        ++p;
        if (c == '"') {
          inKey_ = true;
          if (stringRun(p, e, st)) st = afterKey(p, e);
        } else if (c == '}' && st == State::ObjectFirst) {
          pop();
          st = State::After;
        } else {
          st = State::Fail;
        }
        break;
      case State::Colon:
        if (isSpace(c)) {
          p = detail::skipSpace(p + 1, e);
          continue;
        }
        ++p;
        st = c == ':' ? State::Value : State::Fail;
        break;
      case State::After:
        if (isSpace(c)) {
          p = detail::skipSpace(p + 1, e);
          continue;
        }
        ++p;
        if (depth_ == 0) {
          st = State::Fail;  // content after the top-level value
        } else if (c == ',') {
          if (!topIsObject()) {
            st = State::Value;
          } else if (p < e && *p == '"') {  // the next key, without a round
            ++p;
            inKey_ = true;
            st = stringRun(p, e, st) ? afterKey(p, e) : st;
          } else {
            st = State::Key;
          }
        } else if (c == (topIsObject() ? '}' : ']')) {
          pop();
        } else {
          st = State::Fail;
        }
        break;
      case State::String:
        if (stringRun(p, e, st)) st = inKey_ ? afterKey(p, e) : State::After;
        break;
      case State::Escape:
        ++p;
        if (detail::isShortEscape(c)) {
          st = State::String;
        } else if (c == 'u') {
          hexLeft_ = 4;
          st = State::Hex;
        } else {
          st = State::Fail;
        }
        break;
      case State::Hex:
        ++p;
        if (!isHex(c))
          st = State::Fail;
        else if (--hexLeft_ == 0)
          st = State::String;
        break;
      case State::Minus:
        ++p;
        st = !isDigit(c) ? State::Fail : c == '0' ? State::Zero : State::Int;
        break;
      case State::Int:
      case State::Frac:
      case State::ExpDigits:
        if (isDigit(c)) {
          while (p < e && isDigit(static_cast<unsigned char>(*p))) ++p;
          continue;
        }
        // An exponent ends at the first byte that is no digit, a fraction too unless that byte is
        // e or E; the next branch can therefore take State::Frac without testing c again.
        if (st == State::ExpDigits || (st == State::Frac && c != 'e' && c != 'E')) {
          st = State::After;  // the byte belongs to what follows the number
        } else if (st == State::Frac || c == 'e' || c == 'E') {
          ++p;
          st = State::Exp;
        } else if (c == '.') {
          ++p;
          st = State::Point;
        } else {
          st = State::After;
        }
        break;
      // A digit after a leading 0 is left to State::After, which accepts none: 01 fails on the 1.
      case State::Zero:
        if (c == '.') {
          ++p;
          st = State::Point;
        } else if (c == 'e' || c == 'E') {
          ++p;
          st = State::Exp;
        } else {
          st = State::After;
        }
        break;
      case State::Point:
        ++p;
        st = isDigit(c) ? State::Frac : State::Fail;
        break;
      case State::Exp:
        ++p;
        if (c == '+' || c == '-')
          st = State::ExpSign;
        else
          st = isDigit(c) ? State::ExpDigits : State::Fail;
        break;
      case State::ExpSign:
        ++p;
        st = isDigit(c) ? State::ExpDigits : State::Fail;
        break;
      case State::Literal:
        ++p;
        if (static_cast<char>(c) != *literal_)
          st = State::Fail;
        else if (*++literal_ == '\0')
          st = State::After;
        break;
      case State::Fail: p = e; break;
    }
  }
  // The loop has no return of its own; one added there would lose the state.
  state_ = st;
}

}  // namespace ks::json
