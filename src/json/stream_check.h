// A syntax check fed in pieces, for a body that is still arriving: it says
// what validate() would say of the pieces joined (valid or not; the reason
// is left to validate()), so a reply is checked while its rest is on the
// wire instead of in a second pass once it is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace ks::json {

class StreamCheck {
 public:
  explicit StreamCheck(int maxDepth = kMaxDepth) : maxDepth_(maxDepth) {}

  // Starts over, for a new document.
  void reset();
  // The next bytes of the document. Once a fault is found the rest is
  // skipped.
  void feed(std::string_view bytes);
  // True when everything fed is exactly one JSON value with optional white
  // space around it.
  bool valid() const;
  // A fault was found (more bytes cannot mend it).
  bool failed() const { return state_ == State::Fail; }

 private:
  enum class State : uint8_t {
    Value,        // a value must come (white space first)
    ArrayFirst,   // after '[': a value or ']'
    ObjectFirst,  // after '{': a key or '}'
    Key,          // after ',' in an object: a key
    Colon,        // after a key
    After,        // after a value: ',' or a closing bracket, or the end
    String,       // inside a string
    Escape,       // after a backslash in a string
    Hex,          // inside \uXXXX (hexLeft_ digits to go)
    Minus,        // after '-': a digit must come
    Zero,         // a number's leading 0
    Int,          // digits of the integer part
    Point,        // after '.': a digit must come
    Frac,         // fraction digits
    Exp,          // after 'e': a sign or a digit
    ExpSign,      // after the exponent's sign: a digit must come
    ExpDigits,    // exponent digits
    Literal,      // inside true, false or null
    Fail,
  };

  static bool stringRun(const char*& p, const char* e, State& st);
  // After a key's closing quote: the colon is taken at once when it follows.
  static State afterKey(const char*& p, const char* e) {
    if (p < e && *p == ':') {
      ++p;
      return State::Value;
    }
    return State::Colon;
  }
  bool push(bool object);
  void pop() { --depth_; }
  bool topIsObject() const;

  int maxDepth_;
  State state_ = State::Value;
  bool inKey_ = false;
  int hexLeft_ = 0;
  const char* literal_ = nullptr;  // rest of the literal's word
  int depth_ = 0;
  std::vector<uint64_t> stack_;  // one bit per open container: 1 = object
};

}  // namespace ks::json
