// A document held as its tape writes the same compact text the encoder
// writes for the decoded document, with and without a joined member,
// whether its objects come in key order or not.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "json/tape_document.h"

namespace ks::json {
namespace {

std::string viaTree(std::string_view text, std::string_view addKey = {}, std::string_view addText = {}) {
  auto v = parse(text);
  EXPECT_TRUE(v.ok()) << text;
  if (!v) return "";
  // The encoder's own rule for a repeated key: the later one.
  Value doc = parse(encodeCompact(*v).value()).value();
  if (!addKey.empty()) doc.set(std::string(addKey), parse(addText).value());
  return encodeCompact(doc).value();
}

TEST(TapeDocument, CompactMatchesTheEncoder) {
  const char* docs[] = {
      "{}",
      "[]",
      R"({"a":1})",
      R"({"a":1,"b":{"c":[1,2,{"z":null,"y":true}],"d":"<x>&"},"zz":false})",  // in key order
      R"({"b":2,"a":{"n":1.0}})",                                              // not
      R"({"a":1,"c":3,"a":2})",                                                // a key twice
      R"({"a":1,"a":2,"b":{"x":1,"x":[2]}})",                                  // in a row
      R"({"k":{"b":1,"a":2},"l":{"a":1,"b":2}})",                              // inner order differs
      R"({"\u0062":1,"a":2,"\u00e9":"\u2028"})",                               // escaped keys
      R"( { "x" : [ ] , "y" : { } , "w" : [ { } , [ ] ] } )",
      R"({"f":"e","expected_updatez":1,"expected_updated":0})",
      R"([{"b":1,"a":2},{"a":1,"b":2},"s",1e5,-0.0])",
      R"({"a":{"a":{"a":{"b":1,"a":0}}},"b":[[[{"d":1,"c":2}]]]})",
  };
  for (const char* text : docs) {
    auto doc = TapeDocument::fromText(text);
    ASSERT_TRUE(doc.ok()) << text;
    EXPECT_EQ(doc->compact(), viaTree(text)) << text;
    if (!doc->isObject()) continue;
    EXPECT_EQ(doc->compact("expected_updated_at", R"("2024-05-01T10:00:00Z")"),
              viaTree(text, "expected_updated_at", R"("2024-05-01T10:00:00Z")"))
        << text;
  }
}

TEST(TapeDocument, JoinedMemberTakesItsPlaceInKeyOrder) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"{}", R"({"m":0})"},
      {R"({"a":1})", R"({"a":1,"m":0})"},
      {R"({"z":1})", R"({"m":0,"z":1})"},
      {R"({"a":1,"z":2})", R"({"a":1,"m":0,"z":2})"},
      {R"({"z":2,"a":1})", R"({"a":1,"m":0,"z":2})"},
      {R"({"a":{"z":1},"n":[{"b":1}]})", R"({"a":{"z":1},"m":0,"n":[{"b":1}]})"},
  };
  for (const Case& c : cases) {
    auto doc = TapeDocument::fromText(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    EXPECT_EQ(doc->compact("m", "0"), c.want) << c.text;
  }
}

}  // namespace
}  // namespace ks::json
