// A JSON document that is only passed on, held as its compact tape (keys
// and scalar texts, about the size of the text) instead of a tree.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ks::json {

class TapeDocument {
 public:
  // Errors use the parser's wording ("EOF", "unexpected EOF", ...).
  static Result<TapeDocument> fromText(std::string_view text);

  bool isObject() const;
  // Whether the document is an object with this member.
  bool has(std::string_view key) const;
  // The compact text encodeCompact writes for the decoded document (keys in
  // byte order, the later of a repeated key). A non-empty addKey, which the
  // object must not have, joins its members with addText, a compact JSON
  // value.
  std::string compact(std::string_view addKey = {}, std::string_view addText = {}) const;
  // The same text written into `out`, whose memory is reused when it has
  // room (the document's own text, once the tape is built, is a buffer
  // already paid for).
  void compactInto(std::string& out, std::string_view addKey = {}, std::string_view addText = {}) const;

 private:
  std::string tape_;
};

}  // namespace ks::json
