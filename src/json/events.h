// Reading a document as a stream of tokens, for readers that want a few
// members of what can be a very large document and would throw a tree away.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "json/json.h"
#include "json/scan.h"

namespace ks::json {

using detail::Literal;

// Walks exactly one JSON value (white space around it allowed), calling the
// handler for each token in document order:
//   beginObject() beginArray() endObject() endArray()
//   key(const char* b, const char* e, bool plain)     body between the quotes
//   string(const char* b, const char* e, bool plain)
//   number(const char* b, const char* e)              the literal as written
//   literal(Literal)
// `plain` tells that a string body holds neither escapes nor bytes >= 0x80,
// so it is its own content; decodeString() gives the content of any body.
// Nesting is limited as in parse(), and faults are worded as parse() words
// them; the handler has seen the tokens before the fault.
template <class H>
Error scanDocument(std::string_view text, H& handler, int maxDepth = kMaxDepth) {
  const char* b = text.data();
  const char* e = b + text.size();
  const char* p = detail::skipSpace(b, e);
  if (p == e) return errorf("EOF");
  detail::Fault f;
  const char* q = detail::scanValue(b, p, e, maxDepth, f, handler);
  if (!q) return errorf(f.eof ? "unexpected EOF" : detail::charFaultText(f));
  if (detail::skipSpace(q, e) != e) return errorf("unexpected trailing content after the JSON value");
  return Error();
}

// The content of a string body handed to a handler, as parse() decodes it.
inline void decodeString(const char* b, const char* e, bool plain, std::string& out) {
  out.clear();
  if (plain) {
    out.assign(b, e);
  } else {
    detail::unquoteInto(b, e, out);
  }
}

}  // namespace ks::json
