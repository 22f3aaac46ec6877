// The JSON parser and the syntax check must agree, and whatever parses must
// encode and parse back to the same text, lone surrogates kept or not;
// copies of a decoded tree stand on their own, also when a mutable reference
// into it was handed out first.
// The reader of a few fields of checked text must find what the token reader
// finds, and must stay inside any text.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace {

// Whether some object holds two keys that a reader without the kept escapes
// reads as one.
bool keysMerge(const ks::json::Value& v, const ks::json::EncodeOptions& keep) {
  if (v.isArray()) {
    for (const ks::json::Value& item : v.items()) {
      if (keysMerge(item, keep)) return true;
    }
    return false;
  }
  if (!v.isObject()) return false;
  std::set<std::string> plain;
  for (const ks::json::Member& m : v.members()) {
    auto escaped = ks::json::encode(ks::json::Value(std::string(m.key)), keep);
    if (!escaped) std::abort();
    auto read = ks::json::parse(*escaped);
    if (!read || !plain.insert(std::string(read->str())).second) return true;
    if (keysMerge(m.value, keep)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = ks::json::parse(text);
  const bool valid = !ks::json::validate(text);
  if (v.ok() != valid) std::abort();
  static const std::vector<std::vector<std::string>> paths = {{"a", "b"}, {"a", "c"}, {"d"}};
  auto quick = ks::json::scanValidFields(text, paths);
  if (valid) {
    auto slow = ks::json::scanFields(text, paths);
    if (quick.ok() != slow.ok()) std::abort();
    for (size_t i = 0; quick && i < paths.size(); ++i)
      if ((*quick)[i].kind != (*slow)[i].kind || (*quick)[i].text != (*slow)[i].text) std::abort();
  }
  if (!v) return 0;
  auto once = ks::json::encode(*v);
  if (!once) return 0;  // a number literal the encoder refuses
  // Lone surrogates kept on both sides: what is written back reads back the
  // same, and a reader without the option takes it as it takes the text.
  const ks::json::EncodeOptions keep{.keepLoneSurrogates = true};
  auto kept = ks::json::parse(text, {.keepLoneSurrogates = true});
  if (!kept) std::abort();
  auto keptText = ks::json::encode(*kept, keep);
  if (!keptText) std::abort();
  auto keptBack = ks::json::parse(*keptText, {.keepLoneSurrogates = true});
  if (!keptBack) std::abort();
  auto keptTwice = ks::json::encode(*keptBack, keep);
  if (!keptTwice || *keptTwice != *keptText) std::abort();
  auto plainly = ks::json::parse(*keptText);
  if (!plainly) std::abort();
  auto plainText = ks::json::encode(*plainly);
  if (!plainText) std::abort();
  // Two keys that only the kept escapes tell apart are one key to a plain
  // reader, which keeps the last; the kept text lists them sorted, so which
  // is last may differ from the original.
  if (!keysMerge(*kept, keep) && *plainText != *once) std::abort();
  auto back = ks::json::parse(*once);
  if (!back) std::abort();
  auto twice = ks::json::encode(*back);
  if (!twice || *twice != *once) std::abort();
  // A copy that changes leaves the decoded tree as it was, and a copy
  // outlives the tree it came from.
  ks::json::Value changed = *v;
  if (changed.isArray()) changed.push(nullptr);
  if (changed.isObject()) changed.set("\x01", nullptr);
  auto still = ks::json::encode(*v);
  if (!still || *still != *once) std::abort();
  ks::json::Value copy = *v;
  *v = ks::json::Value();
  auto copied = ks::json::encode(copy);
  if (!copied || *copied != *once) std::abort();
  // A change made through a mutable reference stays in the value it was
  // taken from: a copy made after the reference was handed out keeps its
  // own contents.
  ks::json::Value* first = nullptr;
  if (copy.isArray() && copy.size()) first = &copy.items()[0];
  if (copy.isObject() && copy.size()) first = &copy.members()[0].value;
  if (first) {
    const ks::json::Value after = copy;
    first->push(nullptr);
    auto same = ks::json::encode(after);
    if (!same || *same != *once) std::abort();
  }
  return 0;
}
