#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "json/json.h"

namespace ks::json {
namespace {

// The fault as parse() words it; parseType() must word it the same.
std::string parseError(std::string_view text, ParseOptions opts = {}) {
  auto r = parse(text, opts);
  EXPECT_FALSE(r.ok()) << text;
  auto typed = parseType(text, opts);
  EXPECT_FALSE(typed.ok()) << text;
  if (!r.ok() && !typed.ok()) {
    EXPECT_EQ(typed.error().message(), r.error().message()) << text;
  }
  return r.ok() ? std::string() : r.error().message();
}

TEST(Parse, ErrorTexts) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", "EOF"},
      {" \n\t\r ", "EOF"},
      {"[", "unexpected EOF"},
      {"{\"a\":", "unexpected EOF"},
      {"{\"a\"", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"\"ab\\", "unexpected EOF"},
      {"\"\\u12", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {std::string("[\x01]"), "invalid character '\\x01' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character 'ï' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"[-x]", "invalid character 'x' in numeric literal"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"[1.e5]", "invalid character 'e' after decimal point in numeric literal"},
      {"[1e+]", "invalid character ']' in exponent of numeric literal"},
      {"[tRue]", "invalid character 'R' in literal true (expecting 'r')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')"},
      // One value, then anything but white space.
      {"{\"a\":1}x", "unexpected trailing content after the JSON value"},
      {"1 2", "unexpected trailing content after the JSON value"},
      {"[] []", "unexpected trailing content after the JSON value"},
      {"01", "unexpected trailing content after the JSON value"},
      {"truex", "unexpected trailing content after the JSON value"},
      {"{} [", "unexpected trailing content after the JSON value"},
      {std::string("null\n\0", 6), "unexpected trailing content after the JSON value"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseError(c.text), c.want) << c.text;
}

TEST(Parse, ValidateWording) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"[1", "unexpected end of JSON input"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"{]", "invalid character ']' looking for beginning of object key string"},
  };
  for (const auto& c : cases) {
    Error err = validate(c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.message(), c.want);
  }
  EXPECT_FALSE(validate(" {\"a\":[1,\"x\",null]} \n"));
}

TEST(Parse, ValuesAndWhiteSpace) {
  auto r = parse(" {\"b\": [1, -2.50e+3, true, false, null, \"s\"], \"a\": {}} \n\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Value& v = *r;
  ASSERT_TRUE(v.isObject());
  EXPECT_TRUE(v.isSorted());
  EXPECT_EQ(v.members()[0].key, "b");  // stored as received
  const auto& items = v.find("b")->items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[1].numberText(), "-2.50e+3");
  EXPECT_TRUE(items[2].boolean());
  EXPECT_TRUE(items[4].isNull());
  EXPECT_EQ(items[5].str(), "s");
  EXPECT_TRUE(v.find("a")->isObject());
  EXPECT_FALSE(v.has("c"));

  auto rec = parse("{\"b\":1,\"a\":2}", {.keepOrder = true});
  ASSERT_TRUE(rec.ok());
  EXPECT_FALSE(rec->isSorted());

  auto null = parse("null");
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->isNull());
}

TEST(Parse, TypeWithoutATree) {
  struct Case {
    const char* text;
    Value::Type want;
  } cases[] = {
      {" {\"a\":[1]} ", Value::Type::Object}, {"\n[0,0,0]", Value::Type::Array},
      {"\"x\"", Value::Type::String},         {"true", Value::Type::Bool},
      {"false ", Value::Type::Bool},          {"null", Value::Type::Null},
      {"-0.5e3", Value::Type::Number},        {"7", Value::Type::Number},
  };
  for (const auto& c : cases) {
    auto t = parseType(c.text);
    ASSERT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(*t, c.want) << c.text;
    EXPECT_EQ(*t, parse(c.text)->type()) << c.text;
  }
}

TEST(Parse, StringDecoding) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"("\ud83d\ude00")", "😀"},
      {R"("\u00e9\/\"\\\b\f\n\r\t")", "é/\"\\\b\f\n\r\t"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("a\ud800x")", "a\xEF\xBF\xBDx"},  // lone high surrogate
      {R"("\udc00")", "\xEF\xBF\xBD"},      // lone low surrogate
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},  // high surrogate, then no low one
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"\"a\xFF"
       "b\xC3\"",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},  // invalid UTF-8 accepted
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"é😀\"", "é😀"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->str(), c.want) << c.text;
  }
  auto key = parse(R"({"\u0041\n":1})");
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(key->has("A\n"));
}

// What a JavaScript writer leaves in a file (half a surrogate pair as its
// escape) comes back as that escape when both sides ask for it, in the
// lower-case hex JavaScript writes; a pair is one character, as it was.
TEST(Parse, LoneSurrogatesKeptOnRequestAndWrittenBackAsTheirEscapes) {
  const ParseOptions keep{.keepLoneSurrogates = true};
  const EncodeOptions back{.keepLoneSurrogates = true};
  struct Case {
    std::string text, kept, written;
  } cases[] = {
      {R"("\ud83d\ude00")", "😀", "\"😀\""},                                     // a pair
      {R"("a\ud800x")", "a\xED\xA0\x80x", R"("a\ud800x")"},                    // lone high
      {R"("\uDBFF")", "\xED\xAF\xBF", R"("\udbff")"},                          // upper-case hex
      {R"("\udc00")", "\xED\xB0\x80", R"("\udc00")"},                          // lone low
      {R"("\uDFFF\uD800")", "\xED\xBF\xBF\xED\xA0\x80", R"("\udfff\ud800")"},  // reversed pair
      {R"("\ud800\ud800\udc00")", "\xED\xA0\x80\xF0\x90\x80\x80", "\"\\ud800\xF0\x90\x80\x80\""},
      {R"("\ud800\u0041\\udc00")",
       "\xED\xA0\x80"
       "A\\udc00",
       R"("\ud800A\\udc00")"},
      // Bytes in the text are no escape: they stay invalid UTF-8, as ever.
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text, keep);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->str(), c.kept) << c.text;
    auto w = encode(*r, back);
    ASSERT_TRUE(w.ok()) << c.text;
    EXPECT_EQ(*w, c.written + "\n") << c.text;
    // A reader without the option takes what was written back as it takes
    // the original: each lone escape is U+FFFD, as before.
    auto plain = parse(c.text);
    auto again = parse(*w);
    ASSERT_TRUE(plain.ok() && again.ok()) << c.text;
    EXPECT_EQ(*encode(*again), *encode(*plain)) << c.text;
  }

  // In a key, among other members, and through a tree changed on the way.
  auto doc = parse(R"({"b\udfffk": {"v": "\ud800"}, "a": "\u00e9"})", keep);
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE(doc->has("b\xED\xBF\xBFk"));
  doc->set("c", true);
  EXPECT_EQ(*encode(*doc, back),
            "{\n  \"a\": \"\u00e9\",\n  \"b\\udfffk\": {\n    \"v\": \"\\ud800\"\n  },\n"
            "  \"c\": true\n}\n");
  EXPECT_EQ(*encode(*parse(R"({"b\udfffk": 1})")), "{\n  \"b\xEF\xBF\xBDk\": 1\n}\n");
}

TEST(Parse, Prefix) {
  auto p = parsePrefix("  {\"a\":1}  {\"b\":2}");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->end, 9u);
  EXPECT_TRUE(p->value.has("a"));
  auto n = parsePrefix("123 ");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->end, 3u);
  EXPECT_EQ(n->value.numberText(), "123");
  auto blank = parsePrefix("   ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "EOF");
}

TEST(Parse, DepthLimit) {
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // One limit for trees, the syntax check and raw re-indenting alike.
  EXPECT_TRUE(parse(nest(kMaxDepth)).ok());
  EXPECT_EQ(parseError(nest(kMaxDepth + 1)), "invalid character '[' exceeded max depth");
  EXPECT_TRUE(parse("[[1]]", {.maxDepth = 2}).ok());
  EXPECT_EQ(parseError("[[[1]]]", {.maxDepth = 2}), "invalid character '[' exceeded max depth");
  EXPECT_EQ(parseError(R"({"a":{"b":{}}})", {.maxDepth = 2}), "invalid character '{' exceeded max depth");
  EXPECT_TRUE(parse(nest(5000), {.maxDepth = 5000}).ok());
  EXPECT_TRUE(validate(nest(kMaxDepth)).ok());
  EXPECT_TRUE(validate(nest(kMaxDepth + 1)));
}

TEST(Parse, DeepestTreeRoundTripsWithoutRecursion) {
  // Objects and arrays alternating at the deepest accepted level: parsing,
  // encoding, comparing and destroying must all stay off the call stack
  // (the sanitizer build runs with a larger frame per call).
  std::string deep;
  for (int i = 0; i < kMaxDepth; ++i) deep += i % 2 ? "{\"k\":" : "[";
  deep += "1";
  for (int i = kMaxDepth - 1; i >= 0; --i) deep += i % 2 ? "}" : "]";
  auto v = parse(deep);
  ASSERT_TRUE(v.ok()) << v.error().message();
  auto compact = encodeCompact(*v);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(*compact, deep);
  auto again = parse(*compact);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again == *v);
  auto pretty = encode(*v);
  ASSERT_TRUE(pretty.ok());
  EXPECT_TRUE(validate(*pretty).ok());
}

TEST(ScanFields, ReadsPathsWithoutATree) {
  using K = Field::Kind;
  const std::vector<std::vector<std::string>> paths = {{"data", "updated_at"}, {"data", "branch_name"}, {"top"}};
  struct Case {
    const char* doc;
    K a, b, c;
    const char* aText;
  };
  const Case cases[] = {
      {R"({"data":{"updated_at":"2024","branch_name":"main"},"top":"t"})", K::String, K::String, K::String, "2024"},
      {R"({"data":{"updated_at":"caf\u00e9"}})", K::String, K::Absent, K::Absent, "caf\xC3\xA9"},
      {R"({"data":null,"top":null})", K::Absent, K::Absent, K::Null, ""},
      {"null", K::Absent, K::Absent, K::Absent, ""},
      {R"({"data":{"updated_at":7,"branch_name":[1]},"top":{}})", K::Other, K::Other, K::Other, ""},
      // Same keys deeper or inside arrays are not on the path.
      {R"({"x":{"data":{"updated_at":"no"}},"list":[{"data":{"updated_at":"no"}}]})", K::Absent, K::Absent, K::Absent,
       ""},
      // The last duplicate wins, for leaves and for the objects above them.
      {R"({"data":{"updated_at":"one"},"data":{"branch_name":"b"}})", K::Absent, K::String, K::Absent, ""},
      {R"({"data":{"updated_at":"one","updated_at":"two"}})", K::String, K::Absent, K::Absent, "two"},
  };
  // The reader of checked text steps over what is off the paths; it must
  // give the same answers.
  for (auto scan : {&scanFields, &scanValidFields}) {
    for (const Case& c : cases) {
      auto r = scan(c.doc, paths);
      ASSERT_TRUE(r.ok()) << c.doc << ": " << r.error().message();
      EXPECT_EQ((*r)[0].kind, c.a) << c.doc;
      EXPECT_EQ((*r)[1].kind, c.b) << c.doc;
      EXPECT_EQ((*r)[2].kind, c.c) << c.doc;
      EXPECT_EQ((*r)[0].text, c.aText) << c.doc;
    }
  }
  for (const char* bad :
       {"", "[1]", "\"text\"", R"({"data":[]})", R"({"data":"x"})", R"({"data":{})", R"({"data":{}} extra)"}) {
    EXPECT_FALSE(scanFields(bad, paths).ok()) << bad;
  }
  // Valid documents whose wrong shapes the checked reader must still report.
  for (const char* bad : {"[1]", "\"text\"", R"({"data":[]})", R"({"data":"x"})", R"({"data":7,"data":{}})"})
    EXPECT_FALSE(scanValidFields(bad, paths).ok()) << bad;
}

// The skipped values hide brackets, quotes and escapes in strings, at every
// offset against the 64-byte blocks the skip reads: the fields after them
// are found exactly where the token reader finds them.
TEST(ScanFields, CheckedTextSkipsAcrossBlocks) {
  const std::vector<std::vector<std::string>> paths = {{"data", "updated_at"}, {"data", "branch_name"}};
  const char* noise[] = {
      R"(["]", "}", "[{", "\\", "\"]", "\\\"}"])",
      R"({"a":{"b":[1,2,{"c":"\\"}]},"d":"\u005d"})",
      R"("x\"y]}")",
      R"([[[[[]]]],{},[],"",-1.5e3,true,null])",
  };
  for (const char* n : noise) {
    for (size_t pad = 0; pad < 140; ++pad) {
      const std::string filler(pad, 'p');
      for (int where = 0; where < 3; ++where) {
        std::string doc;
        if (where == 0) {
          doc = R"({"skip":[")" + filler + R"(",)" + n + R"(],"data":{"updated_at":"u","other":)" + n +
                R"(,"branch_name":"b"}})";
        } else if (where == 1) {
          doc = R"({"data":{"big":{"k":")" + filler + R"(","v":)" + n + R"(},"updated_at":"u","branch_name":"b"}})";
        } else {
          doc = R"({"data":{"updated_at":"u","branch_name":"b"},"tail":")" + filler + "\\\\\\\"" + R"(","z":)" + n +
                R"(,"data":{"updated_at":"v"}})";
        }
        ASSERT_TRUE(validate(doc).ok()) << doc;
        auto want = scanFields(doc, paths);
        auto got = scanValidFields(doc, paths);
        ASSERT_TRUE(want.ok() && got.ok()) << doc;
        for (size_t i = 0; i < paths.size(); ++i) {
          EXPECT_EQ((*got)[i].kind, (*want)[i].kind) << doc;
          EXPECT_EQ((*got)[i].text, (*want)[i].text) << doc;
        }
      }
    }
  }
}

TEST(Parse, HugeAndHostileInputs) {
  EXPECT_EQ(parseError(std::string(1'000'000, '[')), "invalid character '[' exceeded max depth");
  EXPECT_EQ(parseError(std::string(1'000'000, '{')),
            "invalid character '{' looking for beginning of object key string");
  EXPECT_EQ(parseError("[" + std::string(900, '{')),
            "invalid character '{' looking for beginning of object key string");
  EXPECT_EQ(parseError("\"" + std::string(1'000'000, 'a')), "unexpected EOF");
  std::string longStr = "\"" + std::string(1'000'000, 'a') + "\\n\"";
  auto s = parse(longStr);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->str().size(), 1'000'001u);
  std::string many = "[";
  for (int i = 0; i < 50000; ++i) many += i ? ",1" : "1";
  many += "]";
  auto m = parse(many);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->size(), 50000u);
  EXPECT_EQ(parseError(many.substr(0, many.size() - 1)), "unexpected EOF");
  std::string digits(100000, '7');
  auto big = parse(digits);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->numberText(), digits);
  EXPECT_FALSE(big->asDouble());
}

// Long lists of children are handed to the tree in different ways depending on
// where they sit among their siblings; each way must give the same tree.
TEST(Parse, LongListsWhereverTheySit) {
  auto list = [](int n, const std::string& item) {
    std::string t = "[";
    for (int i = 0; i < n; ++i) t += (i ? "," : "") + item + std::to_string(i % 10);
    return t + "]";
  };
  auto members = [](int n) {
    std::string t = "{";
    for (int i = 0; i < n; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(n - i) + "\":" + std::to_string(i);
    return t + "}";
  };
  const std::string pad = "\"" + std::string(100000, 'p') + "\"";
  const std::string cases[] = {
      list(3000, ""),
      "[" + list(2000, "") + "," + list(1500, "-") + "," + list(2, "") + "]",
      "{\"a\":" + list(3000, "") + ",\"b\":[1,2,3],\"c\":[[4],[5,6]]," + "\"d\":" + list(1200, "1") + "}",
      "[" + list(1100, "") + "," + members(1500) + "," + list(5, "") + "]",
      members(2500),
      "[{\"x\":" + list(1024, "") + "},[[" + list(1030, "") + "]]," + list(1030, "") + "]",
      // Long keys and texts between the nodes, across many chunks.
      list(4000, "{\"a key longer than seven\":\"a text longer than thirteen\",\"k\":[],\"o\":{}},"),
      // Containers at the border of a quarter of the arena's chunk: within it
      // they lie in the chunk, their number in the node's field; past it
      // they get a block of their own, their number before their items.
      // The first chunk is twice the text (plus 256 bytes); the long text
      // before them takes a block of its own and leaves it empty.
      "[" + pad + "," + list(3337, "") + "]",
      "[" + pad + "," + list(3338, "") + "]",
      "[" + pad + "," + members(2797) + "]",
      "[" + pad + "," + members(2798) + "]",
  };
  for (const std::string& text : cases) {
    auto v = parse(text, {.keepOrder = true});
    ASSERT_TRUE(v.ok()) << v.error().message();
    auto back = encodeCompact(*v);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(*back == text) << text.substr(0, 80);
    // The children copied out (containers hold the arena) read the same
    // once the tree is gone.
    Value copy = v->isArray() ? Value::array() : Value::record();
    for (const Value& i : std::as_const(*v).items()) copy.push(i);
    for (const Member& m : std::as_const(*v).members()) copy.members().push_back(m);
    *v = Value();
    EXPECT_TRUE(encodeCompact(copy).value() == text) << text.substr(0, 80);
  }
  // Repeated keys of a long record are all kept, in the order received.
  std::string dup = "{";
  for (int i = 0; i < 3000; ++i) dup += (i ? ",\"k" : "\"k") + std::to_string(i % 2) + "\":" + std::to_string(i);
  dup += "}";
  auto d = parse(dup, {.keepOrder = true});
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->members().size(), 3000u);
  EXPECT_EQ(d->members()[2].key, "k0");
  EXPECT_EQ(d->members()[2].value.numberText(), "2");
  EXPECT_EQ(d->find("k1")->numberText(), "2999");
}

// A decoded tree lends its texts, keys and containers from one arena:
// whatever is copied or moved out of it must stand once the tree is gone.
TEST(Parse, PartsTakenFromADecodedTreeOutliveIt) {
  const std::string inner = R"({"list":[1,"a text of more than thirteen bytes",[],{}],"n":12345678901234567890})";
  const std::string text = R"({"a key longer than seven":)" + inner + R"(,"s":"caf\u00e9, an escaped text"})";
  Value sub, str, whole;
  Key key;
  std::optional<Member> member;
  {
    auto doc = parse(text, {.keepOrder = true});
    ASSERT_TRUE(doc.ok());
    const Value& root = *doc;
    sub = *root.find("a key longer than seven");
    str = root.find("a key longer than seven")->find("list")->items()[1];
    key = root.members()[0].key;
    member = root.members()[1];
    Value moved = std::move(*doc);  // the root moves with its arena
    whole = std::move(moved);
  }
  EXPECT_EQ(encodeCompact(sub).value(), inner);
  EXPECT_EQ(str.str(), "a text of more than thirteen bytes");
  EXPECT_EQ(key, "a key longer than seven");
  EXPECT_EQ(member->value.str(), "caf\u00e9, an escaped text");
  EXPECT_EQ(encodeCompact(*whole.find("a key longer than seven")).value(), inner);
  // Texts at the border of what a node holds in place, between neighbours,
  // copied out of the tree and built by code.
  const std::string edge =
      R"(["123456789012","1234567890123","12345678901234",123456789012,1234567890123,12345678901234,true])";
  std::vector<Value> parts;
  {
    auto doc = parse(edge);
    ASSERT_TRUE(doc.ok());
    for (const Value& v : std::as_const(*doc).items()) parts.push_back(v);
  }
  EXPECT_EQ(encodeCompact(Value::array(parts)).value(), edge);
  const Value built = Value::array(
      {"123456789012", "1234567890123", "12345678901234", 123456789012LL, 1234567890123LL, 12345678901234LL, true});
  EXPECT_TRUE(built == Value::array(parts));
  EXPECT_EQ(parts[2].str(), "12345678901234");
  // A fault deep in a large text leaves nothing behind (the sanitizer build
  // checks for leaks).
  std::string cut = "[";
  for (int i = 0; i < 5000; ++i) cut += R"({"a key longer than seven":"a text longer than thirteen"},)";
  EXPECT_EQ(parseError(cut + "}"), "invalid character '}' looking for beginning of value");
}

// Changing a decoded tree changes that value alone: a copy made before keeps
// what was decoded, and views taken into the tree before the change hold.
TEST(Parse, ChangingADecodedTreeLeavesItsCopies) {
  const std::string text = R"({"items":[{"id":"0123456789abcdef"},2],"name":"a name longer than thirteen"})";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok());
  Value copy = *doc;
  const Value* firstItem = &std::as_const(*doc).find("items")->items()[0];
  doc->set("name", "x");
  doc->find("items")->push(3);
  doc->find("items")->items()[0].set("id", 7);
  EXPECT_TRUE(doc->erase("name"));
  EXPECT_EQ(encodeCompact(*doc).value(), R"({"items":[{"id":7},2,3]})");
  EXPECT_EQ(encodeCompact(copy).value(), text);
  copy = Value();
  EXPECT_EQ(firstItem->find("id")->str(), "0123456789abcdef");
  // Empty containers side by side are told apart from their neighbours.
  auto v = parse(R"([[],[1],{},{"a":1},[],{}])");
  ASSERT_TRUE(v.ok());
  const auto items = std::as_const(*v).items();
  EXPECT_FALSE(items[0] == items[1]);
  EXPECT_FALSE(items[2] == items[3]);
  EXPECT_TRUE(items[0] == items[4]);
  EXPECT_TRUE(items[2] == items[5]);
  EXPECT_TRUE(items[0] == Value::array());
}

TEST(Parse, NumberConversions) {
  struct Case {
    const char* text;
    std::optional<double> d;
    std::optional<int64_t> i;
  } cases[] = {
      {"1.5", 1.5, std::nullopt},
      {"-0", -0.0, 0},
      {"42", 42.0, 42},
      {"1.0", 1.0, std::nullopt},
      {"1e3", 1000.0, std::nullopt},
      {"9223372036854775807", 9223372036854775807.0, INT64_MAX},
      {"-9223372036854775808", -9223372036854775808.0, INT64_MIN},
      {"9223372036854775808", 9223372036854775808.0, std::nullopt},
      {"1e400", std::nullopt, std::nullopt},
      {"-1e400", std::nullopt, std::nullopt},
      {"1e-400", 0.0, std::nullopt},
      {"0.000e999999999999", 0.0, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Value v = Value::number(c.text);
    EXPECT_EQ(v.asDouble(), c.d) << c.text;
    EXPECT_EQ(v.asInt(), c.i) << c.text;
  }
  EXPECT_GT(*Value::number("5e-324").asDouble(), 0.0);
  EXPECT_FALSE(Value("42").asInt());
  EXPECT_EQ(Value(7).asInt(), 7);
}

}  // namespace
}  // namespace ks::json
