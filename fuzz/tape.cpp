// A document held as its tape: it is refused exactly when the parser refuses
// the text, and its compact text, with and without a joined member, is the
// encoder's for the decoded document.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"
#include "json/tape_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = ks::json::TapeDocument::fromText(text);
  auto v = ks::json::parse(text);
  if (doc.ok() != v.ok()) std::abort();
  if (!doc) return 0;
  auto want = ks::json::encodeCompact(*v);
  if (!want) return 0;  // a number literal the encoder refuses
  if (doc->compact() != *want) std::abort();
  if (!doc->isObject() || doc->has("k")) return 0;
  // The encoder's own rule for a repeated key (the later one) first, then
  // the joined member.
  auto decoded = ks::json::parse(*want);
  if (!decoded) std::abort();
  decoded->set("k", ks::json::Value::number("0"));
  auto joined = ks::json::encodeCompact(*decoded);
  if (!joined || doc->compact("k", "0") != *joined) std::abort();
  return 0;
}
