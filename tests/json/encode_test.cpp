#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/reindent.h"
#include "json/side_by_side_reindent.h"
#include "json/sink.h"

namespace ks::json {
namespace {

std::string enc(const Value& v) {
  auto r = encode(v);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::string();
}

std::string compact(const Value& v) {
  auto r = encodeCompact(v);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::string();
}

std::string encodeError(const Value& v) {
  auto r = encode(v);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : r.error().message();
}

TEST(Encode, ByteForm) {
  Value inner = Value::record();
  inner.set("z", 1).set("y", Value::array()).set("x", Value::object());
  Value doc = Value::object();
  doc.set("b", Value::array({1, Value::object(), Value::array({Value(), true, false})}));
  doc.set("a", inner);
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {Value(), "null\n"},
      {Value(true), "true\n"},
      {Value(-42), "-42\n"},
      {Value(18446744073709551615ull), "18446744073709551615\n"},
      {Value("hi"), "\"hi\"\n"},
      {Value::object(), "{}\n"},
      {Value::record(), "{}\n"},
      {Value::array(), "[]\n"},
      {doc,
       "{\n"
       "  \"a\": {\n"
       "    \"z\": 1,\n"
       "    \"y\": [],\n"
       "    \"x\": {}\n"
       "  },\n"
       "  \"b\": [\n"
       "    1,\n"
       "    {},\n"
       "    [\n"
       "      null,\n"
       "      true,\n"
       "      false\n"
       "    ]\n"
       "  ]\n"
       "}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(enc(c.v), c.want);
  EXPECT_EQ(compact(doc), R"({"a":{"z":1,"y":[],"x":{}},"b":[1,{},[null,true,false]]})");
}

TEST(Encode, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {std::string("\x00\x01\b\f\n\r\t\x1f\x7f", 9), R"("\u0000\u0001\u0008\u000c\n\r\t\u001f)"
                                                     "\x7f\""},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA", "\"\\u2028|\\u2029|\xE2\x80\xAA\""},
      {"é 😀 \xEF\xBF\xBD", "\"é 😀 \xEF\xBF\xBD\""},
      // invalid UTF-8: each bad byte becomes U+FFFD
      {"a\xFF"
       "b\xC3",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xE2\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // truncated
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteString(c.in), c.want) << c.in;
    EXPECT_EQ(enc(Value(c.in)), c.want + "\n");
  }
  // Keys are escaped like values.
  Value m = Value::object();
  m.set("<k>", 1);
  EXPECT_EQ(compact(m), R"({"\u003ck\u003e":1})");
}

TEST(Encode, EscapesAtEveryOffsetOfALongString) {
  // The plain stretches of a string are skipped in blocks: each byte that
  // needs care is placed at every position of the first blocks.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\x7f", "\x7f"},
      {" ", " "},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    for (size_t at = 0; at < 40; ++at) {
      const std::string before(at, 'a'), after(40 - at, 'b');
      ASSERT_EQ(quoteString(before + c.in + after), "\"" + before + c.want + after + "\"") << at << " " << c.want;
    }
  }
}

// The text of a tool's answer, the slow way: the output form, its newline
// dropped, quoted.
std::string quotedOutput(const Value& v) {
  std::string text = enc(v);
  if (!text.empty()) text.pop_back();
  return quoteString(text);
}

// A bound on the output holds at every size, the last stretch after the
// buffer's last growth included, and a document that would pass it is not
// written out whole first.
TEST(Encode, BoundedOutputIsRefusedJustPastItsBound) {
  Value deep = Value::array();
  for (int i = 0; i < 6000; ++i) deep = Value::array({deep});
  Value small = Value::object();
  small.set("a", "b");
  Value wide = Value::array();
  for (int i = 0; i < 5000; ++i) wide.push(std::string(40, 'x'));
  for (const Value* v : {&small, &wide, &deep}) {
    const std::string full = enc(*v);
    for (size_t most : {full.size(), full.size() - 1, full.size() / 2, size_t(1)}) {
      auto r = encode(*v, EncodeOptions{.maxBytes = most});
      if (most >= full.size()) {
        ASSERT_TRUE(r.ok()) << most;
        EXPECT_EQ(*r, full);
      } else {
        ASSERT_FALSE(r.ok()) << most << " of " << full.size();
        const OutputTooLong* t = r.error().as<OutputTooLong>();
        ASSERT_NE(t, nullptr) << r.error().message();
        EXPECT_EQ(t->most(), most);
      }
    }
  }
  // The refusal of what cannot be written comes first, as ever.
  Value bad = Value::array({Value::number("01"), std::string(1000, 'x')});
  auto r = encode(bad, EncodeOptions{.maxBytes = 10});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), R"(json: invalid number literal "01")");
}

TEST(Encode, QuotedEncodingIsTheQuotedOutputForm) {
  Value deep = Value("leaf <&>");
  for (int i = 0; i < 80; ++i) deep = Value::array({Value::object().set("k\"" + std::to_string(i), deep), i});
  Value strings = Value::record();
  for (const char* s : {"q\"b\\s/", "line\nnext\r\ttab", "\x01\x1f<>&", "\xE2\x80\xA8 \xE2\x80\xA9", "é 😀 \xEF\xBF\xBD",
                        "bad \xFF\xC3 \xED\xA0\x80 \xE2\x80", "\\u0041 \\n"})
    strings.set(s, Value::array({s, Value::object().set(s, s)}));
  Value mixed = Value::object();
  mixed.set("n", Value::number("-1.5e+3")).set("t", true).set("f", false).set("z", Value());
  mixed.set("e", Value::object()).set("a", Value::array()).set("r", Value::record());
  // Raw text keeps invalid UTF-8 inside its strings, so the quoting of the
  // whole must turn it into U+FFFD, also next to the bytes raw text escapes.
  mixed.set("raw",
            Value::raw("{\"b\":[1, 2.50, \"\xFF<\", \"\xE2\x80\xA8\", \"\xC3>\xE2\"], \"a\" : {\"k\\\"\\n\":{}}}"));
  mixed.set("rawScalar", Value::raw("\"\\u00e9 \xF0\x9F\""));
  mixed.set("rawEmpty", Value::raw(""));
  Value cases[] = {Value(), Value(7), Value("top \"string\"\n"),     Value::object(), Value::array(), deep,
                   strings, mixed,    Value::array({mixed, strings})};
  for (const Value& v : cases) {
    std::string out = "prefix";
    ASSERT_FALSE(appendQuotedEncoding(out, v));
    EXPECT_EQ(out, "prefix" + quotedOutput(v)) << enc(v);
  }
}

TEST(Encode, AppendingFailsWithoutWriting) {
  Value bad = Value::object().set("ok", 1).set("n", Value::number("01"));
  Value badRaw = Value::array({1, Value::raw("{\"a\":}")});
  for (const Value& v : {bad, badRaw}) {
    std::string out = "kept";
    Error e = appendQuotedEncoding(out, v);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), encodeError(v));
    EXPECT_EQ(out, "kept");
    e = appendCompact(out, v);
    ASSERT_TRUE(e);
    EXPECT_EQ(out, "kept");
  }
  std::string out = "{\"a\":";
  ASSERT_FALSE(appendCompact(out, Value::record().set("z", Value::raw(" [ 1 , \"<\" ] ")).set("a", "é")));
  EXPECT_EQ(out, R"({"a":{"z":[1,"\u003c"],"a":"é"})");
}

TEST(Encode, AppendingKeepsTheBuffersRoom) {
  // A buffer reused for one answer after another keeps its room.
  std::string buf;
  buf.reserve(1 << 16);
  const size_t room = buf.capacity();
  ASSERT_FALSE(appendCompact(buf, Value(1)));
  ASSERT_FALSE(appendQuotedEncoding(buf, Value("x")));
  EXPECT_EQ(buf, "1\"\\\"x\\\"\"");
  EXPECT_EQ(buf.capacity(), room);
}

TEST(Encode, MapsSortByBytesRecordsKeepOrder) {
  Value m = Value::object();
  Value r = Value::record();
  for (const char* k : {"b", "é", "a", "B", "_", "a1"}) {
    m.set(k, 0);
    r.set(k, 0);
  }
  EXPECT_EQ(compact(m), R"({"B":0,"_":0,"a":0,"a1":0,"b":0,"é":0})");
  EXPECT_EQ(compact(r), R"({"b":0,"é":0,"a":0,"B":0,"_":0,"a1":0})");
}

TEST(Encode, DuplicateKeys) {
  auto text = R"({"b":1,"a":2,"b":3})";
  auto asMap = parse(text);
  ASSERT_TRUE(asMap.ok());
  EXPECT_EQ(asMap->members().size(), 3u);
  EXPECT_EQ(*asMap->find("b"), Value::number("3"));
  EXPECT_EQ(enc(*asMap), "{\n  \"a\": 2,\n  \"b\": 3\n}\n");
  auto asRecord = parse(text, {.keepOrder = true});
  ASSERT_TRUE(asRecord.ok());
  EXPECT_EQ(compact(*asRecord), text);
  // set() leaves one value for the key.
  Value v = *asMap;
  v.set("b", 9);
  EXPECT_EQ(v.members().size(), 2u);
  EXPECT_EQ(compact(v), R"({"a":2,"b":9})");
  EXPECT_TRUE(v.erase("b"));
  EXPECT_FALSE(v.erase("b"));
  EXPECT_EQ(compact(v), R"({"a":2})");
}

TEST(Encode, Doubles) {
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {1.5, "1.5"},
      {0, "0"},
      {-0.0, "-0"},
      {123456789, "123456789"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.2345e-10, "1.2345e-10"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value(c.d).numberText(), c.want);
    EXPECT_EQ(enc(Value(c.d)), std::string(c.want) + "\n");
  }
  EXPECT_EQ(encodeError(Value(std::nan(""))), "json: unsupported value: NaN");
  EXPECT_EQ(encodeError(Value(HUGE_VAL)), "json: unsupported value: +Inf");
  EXPECT_EQ(encodeError(Value(-HUGE_VAL)), "json: unsupported value: -Inf");
}

TEST(Encode, NumberLiterals) {
  auto doc = parse("[1.500, 123456789012345678901234567890, 1e400, -0.0, 1E+2, 0.1e-999]");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(compact(*doc), "[1.500,123456789012345678901234567890,1e400,-0.0,1E+2,0.1e-999]");
  EXPECT_EQ(compact(Value::number("")), "0");
  for (const char* bad : {"01", "1.", "+1", " 1", "0x10", "abc", "1e", "--1", "NaNa"}) {
    Value arr = Value::array({1, Value::number(bad)});
    EXPECT_EQ(encodeError(arr), "json: invalid number literal \"" + std::string(bad) + "\"");
  }
}

TEST(Encode, RawReindentKeepsOrderEscapesNumbersDuplicates) {
  std::string body =
      "{\"z\": 1, \"a\" :[1.10 ,{\"dup\":1,\"dup\":2}], \"e\": { }, \"f\": [\n ],\r\n"
      "\t\"s\": \"x\\u0041<\\n>&\\\"\xE2\x80\xA8\\u2028\", \"bad\": \"\xFF\", \"n\": -0.0e+00}";
  Value env = Value::record();
  env.set("status_code", 200).set("body", Value::raw(body));
  EXPECT_EQ(enc(env),
            "{\n"
            "  \"status_code\": 200,\n"
            "  \"body\": {\n"
            "    \"z\": 1,\n"
            "    \"a\": [\n"
            "      1.10,\n"
            "      {\n"
            "        \"dup\": 1,\n"
            "        \"dup\": 2\n"
            "      }\n"
            "    ],\n"
            "    \"e\": {},\n"
            "    \"f\": [],\n"
            "    \"s\": \"x\\u0041\\u003c\\n\\u003e\\u0026\\\"\\u2028\\u2028\",\n"
            "    \"bad\": \"\xFF\",\n"
            "    \"n\": -0.0e+00\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(compact(env),
            "{\"status_code\":200,\"body\":{\"z\":1,\"a\":[1.10,{\"dup\":1,\"dup\":2}],\"e\":{},"
            "\"f\":[],\"s\":\"x\\u0041\\u003c\\n\\u003e\\u0026\\\"\\u2028\\u2028\",\"bad\":\"\xFF\","
            "\"n\":-0.0e+00}}");

  std::string out = "x";
  reindentRaw(" [1,[2, {}]] ", 1, out);
  EXPECT_EQ(out, "x[\n    1,\n    [\n      2,\n      {}\n    ]\n  ]");
  out.clear();
  compactRaw(" { \"a\" : [ 1 , true ] } ", out);
  EXPECT_EQ(out, R"({"a":[1,true]})");

  EXPECT_EQ(enc(Value::raw(" 42 ")), "42\n");
  EXPECT_EQ(enc(Value::raw("\"<\"")), "\"\\u003c\"\n");
  EXPECT_EQ(enc(Value::raw("")), "null\n");
}

TEST(Encode, InvalidRawFailsAndWritesNothing) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"[1,2", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"1 2", "invalid character '2' after top-level value"},
      {"{\"a\":1}}", "invalid character '}' after top-level value"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
  };
  for (const auto& c : cases) {
    Value env = Value::record();
    env.set("status_code", 500).set("body", Value::raw(c.raw));
    std::ostringstream os;
    Error err = encodeTo(os, env);
    ASSERT_TRUE(err) << c.raw;
    EXPECT_EQ(err.message(), std::string("json: error calling MarshalJSON for type json.RawMessage: ") + c.want);
    EXPECT_EQ(os.str(), "");
    EXPECT_FALSE(encodeCompact(env).ok());
  }
}

TEST(Encode, DeepRaw) {
  std::string deep = std::string(9000, '[') + std::string(9000, ']');
  auto r = encodeCompact(Value::raw(deep));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, deep);
  std::string tooDeep = std::string(200000, '[');
  EXPECT_EQ(encodeError(Value::raw(tooDeep)),
            "json: error calling MarshalJSON for type json.RawMessage: invalid character '[' exceeded max depth");
}

TEST(Encode, UncheckedRawTextStaysInBounds) {
  // reindentRaw's input is meant to be valid; garbage must still not read
  // past the text or loop.
  for (const char* junk : {"}}]]", "\"abc\\", "[\"\xE2", "\\", "{\"a\":[1,", ",,,::", "\"\xE2\x80"}) {
    std::string out;
    reindentRaw(junk, 0, out);
    compactRaw(junk, out);
    EXPECT_LT(out.size(), 64u) << junk;
  }
}

// A document of random shape and spacing, without string escapes (so the
// parsed tree and the raw text must print the same bytes).
std::string randomDocument(std::mt19937& rng, int depth) {
  auto ws = [&] {
    static const char* kSpace[] = {"", "", " ", "\n  ", "\t", "\r\n"};
    return std::string(kSpace[rng() % 6]);
  };
  int kind = depth > 6 ? static_cast<int>(rng() % 4) : static_cast<int>(rng() % 6);
  switch (kind) {
    case 0: return std::to_string(static_cast<int>(rng() % 2000) - 1000) + (rng() % 2 ? ".50" : "");
    case 1: return "\"s" + std::string(rng() % 40, 'x') + "<&é\"";
    case 2: return rng() % 2 ? "true" : "null";
    case 3: return "1e400";
    case 4: {
      std::string s = "[" + ws();
      int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) s += (i ? "," + ws() : "") + randomDocument(rng, depth + 1) + ws();
      return s + "]";
    }
    default: {
      std::string s = "{" + ws();
      int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) {
        s += (i ? "," + ws() : "") + "\"k" + std::to_string(rng() % 4) + "\"" + ws() + ":" + ws() +
             randomDocument(rng, depth + 1) + ws();
      }
      return s + "}";
    }
  }
}

TEST(Encode, RawMatchesParsedTree) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string text = randomDocument(rng, 0);
    auto tree = parse(text, {.keepOrder = true});
    ASSERT_TRUE(tree.ok()) << text << ": " << tree.error().message();
    for (int level : {0, 3}) {
      Value wrapped = Value::array({Value::raw(text)});
      Value viaTree = Value::array({*tree});
      for (int k = 0; k < level; ++k) {
        wrapped = Value::array({wrapped});
        viaTree = Value::array({viaTree});
      }
      ASSERT_EQ(enc(wrapped), enc(viaTree)) << text;
      ASSERT_EQ(compact(wrapped), compact(viaTree)) << text;
    }
  }
}

TEST(Encode, StreamMatchesString) {
  // Over several output chunks, with long strings crossing chunk borders.
  std::string body = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i) body += ",";
    body += "{\"id\":" + std::to_string(i) + ",\"text\":\"" + std::string(i % 300, 'a') + "<\\n>\",\"v\":[1.0,2e5,{}]}";
  }
  body += "]";
  Value env = Value::record();
  env.set("status_code", 200).set("body", Value::raw(body)).set("text", std::string(200000, 'z'));
  std::ostringstream os;
  ASSERT_FALSE(encodeTo(os, env));
  EXPECT_EQ(os.str(), enc(env));
  EXPECT_GT(os.str().size(), 256u * 1024);
}

TEST(Encode, StreamedRawCrossesChunkBordersAnywhere) {
  // Every piece the re-indenter writes (an escape, a key with its quotes, a
  // comma with its indentation) is placed across the stream's 64 KiB chunk
  // border at each byte position. The expected text comes from a short
  // document that crosses no border, its padding then widened.
  const std::string pieces = "\"<\\u2028>\",\"\xE2\x80\xA8&\",{\"key\":[true,-1.5e3]},\"a\\\"b\"";
  auto envelope = [&](size_t pad) {
    std::string body = "[\"" + std::string(pad, 'p') + "\"";
    for (int i = 0; i < 4; ++i) body += "," + pieces;
    body += "]";
    Value env = Value::record();
    env.set("status_code", 200).set("body", Value::validatedRaw(body));
    return env;
  };
  const std::string shortText = enc(envelope(1));
  const size_t padAt = shortText.find("\"p\"") + 1;
  for (size_t shift = 0; shift < 40; ++shift) {
    // The envelope puts 30 bytes before the padding.
    const size_t pad = 64 * 1024 - 40 + shift;
    std::string want = shortText;
    want.replace(padAt, 1, std::string(pad, 'p'));
    std::ostringstream os;
    ASSERT_FALSE(encodeTo(os, envelope(pad)));
    ASSERT_EQ(os.str(), want) << shift;
    ASSERT_EQ(enc(envelope(pad)), want) << shift;
  }
}

// A raw text cut into segments re-indented side by side, and what it must
// come out as: each element of a long list, re-indented on its own, is what
// the whole list holds between its commas. The elements put cuts at every
// depth, and commas, quotes and backslashes inside strings where a cut must
// not fall. Once, midway: a string `longString` bytes long and a list
// nested `deep` times whose short text is much indentation (segments the
// writer takes itself, past the thresholds).
struct SideBySideText {
  std::string raw, pretty, flat;
};

SideBySideText sideBySideText(int level, size_t size, size_t longString, int deep) {
  const std::vector<std::string> elements = {
      R"({"id":"a,b","n":[1,2.50,-3e+2],"deep":[[[{"k":[",",",\"",{"z":null}]}]]],"t":true})",
      R"("back\\slash\\\",quote,")",
      R"([{}, [], {"":[]} , [ [ ] ]])",
      "\"\xE2\x80\xA8 <&> \\u2029\"",
      R"({"a":{"b":{"c":{"d":[0,1,2,3,4,5,6,7,8,9]}}},"e":"}]"})",
      "-0.0",
  };
  const std::string gap = "\n" + std::string(2 * (level + 1), ' ');
  std::string unitRaw, unitPretty, unitFlat;
  for (size_t k = 0; k < elements.size(); ++k) {
    std::string o;
    reindentRaw(elements[k], level + 1, o);
    unitRaw += (k % 3 ? "," : " ,\n ") + elements[k];
    unitPretty += "," + gap + o;
    o.clear();
    compactRaw(elements[k], o);
    unitFlat += "," + o;
  }
  SideBySideText t{"[0", "[" + gap + "0", "[0"};
  const size_t rounds = size / unitRaw.size() + 1;
  t.raw.reserve(rounds * unitRaw.size() + 2);
  t.pretty.reserve(rounds * unitPretty.size() + 64);
  t.flat.reserve(rounds * unitFlat.size() + 2);
  for (size_t i = 0; i < rounds; ++i) {
    t.raw += unitRaw;
    t.pretty += unitPretty;
    t.flat += unitFlat;
    if (i != rounds / 2) continue;
    std::string ones;
    for (int k = 0; k < 3000; ++k) ones += ",1";
    const std::string longText = "\"" + std::string(longString, 'w') + ",\"";
    const std::string nested = std::string(size_t(deep), '[') + "1" + ones + std::string(size_t(deep), ']');
    for (const std::string& e : {longText, nested}) {
      std::string o;
      t.raw += "," + e;
      reindentRaw(e, level + 1, o);
      t.pretty += "," + gap + o;
      o.clear();
      compactRaw(e, o);
      t.flat += "," + o;
    }
  }
  t.raw += "]";
  t.pretty += "\n" + std::string(2 * level, ' ') + "]";
  t.flat += "]";
  return t;
}

size_t firstDifference(const std::string& a, const std::string& b) {
  return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

// Side by side, whatever the segment size and the number of workers, a raw
// text comes out as the calling thread alone writes it, pretty and compact,
// into a string (after what it holds) and into a stream (across its output
// chunks), and as the text it must be.
TEST(Encode, RawReindentedSideBySideIsTheOneThreadText) {
  using detail::SideBySideOptions;
  struct Case {
    const char* name;
    SideBySideOptions opts;
  } cases[] = {
      {"one worker, one-byte segments", {.fromSize = 0, .segment = 1, .workers = 1}},
      {"one worker, 64-byte segments", {.fromSize = 0, .segment = 64, .workers = 1}},
      {"two workers, 300-byte segments", {.fromSize = 0, .segment = 300, .workers = 2}},
      {"three workers, one-byte segments", {.fromSize = 0, .segment = 1, .workers = 3}},
      {"four workers, 4 KiB segments", {.fromSize = 0, .segment = 4096, .workers = 4}},
      {"the machine's workers, 1 KiB segments", {.fromSize = 0, .segment = 1024, .workers = 0}},
  };
  auto oneThread = [](std::string_view raw, int level, bool pretty) {
    std::string out = "x";
    detail::Sink s(out);
    detail::putRawRun(s, raw, level, pretty);
    s.finish();
    return out;
  };
  auto sideBySide = [](std::string_view raw, int level, bool pretty, const SideBySideOptions& opts, bool& ran) {
    std::string out = "x";
    detail::Sink s(out);
    ran = detail::SideBySideReindent(raw, level, pretty, opts).writeTo(s) && ran;
    s.finish();
    return out;
  };
  auto sideBySideStream = [](std::string_view raw, int level, bool pretty, const SideBySideOptions& opts, bool& ran) {
    std::ostringstream os;
    os << 'x';
    detail::Sink s(os);
    ran = detail::SideBySideReindent(raw, level, pretty, opts).writeTo(s) && ran;
    s.finish();
    return os.str();
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    // Small texts, the segments' edge cases and random ones, then one of
    // many segments with the writer's own among them (a string past four
    // segments, nesting whose output passes sixteen).
    std::vector<std::string> texts = {"", "1", "[]", " [ ] ", "[1]", "[1,2]", " [ 1 , 2 ] ", R"({"a":1,"b":[1,{},2]})"};
    for (int i = 0; i < 20; ++i) texts.push_back(randomDocument(rng, 0));
    const size_t seg = std::max<size_t>(c.opts.segment, 16);
    for (int level : {0, 3}) {
      for (const std::string& raw : texts) {
        for (bool pretty : {true, false}) {
          bool ran = true;
          const std::string want = oneThread(raw, level, pretty);
          ASSERT_EQ(sideBySide(raw, level, pretty, c.opts, ran), want) << c.name << ": " << raw;
          ASSERT_EQ(sideBySideStream(raw, level, pretty, c.opts, ran), want) << c.name << ": " << raw;
          ASSERT_TRUE(ran) << c.name;
        }
      }
      const SideBySideText t = sideBySideText(level, 300 * seg, 6 * seg, 40);
      for (bool pretty : {true, false}) {
        const std::string& want = pretty ? t.pretty : t.flat;
        bool ran = true;
        ASSERT_EQ(oneThread(t.raw, level, pretty), "x" + want) << c.name;
        const std::string viaString = sideBySide(t.raw, level, pretty, c.opts, ran);
        EXPECT_TRUE(viaString == "x" + want) << c.name << ", level " << level << ", pretty " << pretty
                                             << ", first difference at " << firstDifference(viaString, "x" + want);
        const std::string viaStream = sideBySideStream(t.raw, level, pretty, c.opts, ran);
        EXPECT_TRUE(viaStream == "x" + want) << c.name << ", level " << level << ", pretty " << pretty
                                             << ", first difference at " << firstDifference(viaStream, "x" + want);
        EXPECT_TRUE(ran) << c.name;
      }
    }
  }
}

// With the program's own thresholds: a text past the size where threads
// join, through the public calls.
TEST(Encode, LargeRawReindentedSideBySideIsTheSameText) {
  for (int level : {0, 2}) {
    const SideBySideText t = sideBySideText(level, size_t(17) << 20, size_t(3) << 19, 3000);
    std::string out;
    reindentRaw(t.raw, level, out);
    EXPECT_TRUE(out == t.pretty) << "level " << level << ", first difference at " << firstDifference(out, t.pretty);
    if (level == 0) {
      out.clear();
      compactRaw(t.raw, out);
      EXPECT_TRUE(out == t.flat);
      Value env = Value::record();
      env.set("body", Value::validatedRaw(t.raw));
      std::ostringstream os;
      ASSERT_FALSE(encodeTo(os, env));
      EXPECT_TRUE(os.str() == enc(env));
    }
  }
}

TEST(Value, CopiesAreIndependent) {
  Value a = Value::object();
  a.set("x", 1).set("list", Value::array({1}));
  Value b = a;
  b.set("x", 2);
  b.find("list")->push(2);
  EXPECT_EQ(compact(a), R"({"list":[1],"x":1})");
  EXPECT_EQ(compact(b), R"({"list":[1,2],"x":2})");
  Value raw = Value::raw("[1]");
  Value rawCopy = raw;
  EXPECT_EQ(raw.str().data(), rawCopy.str().data());  // shared, not copied
  // Copies of a container nobody changed share its items, decoded or built.
  auto doc = parse(R"([[1],{"a":2}])");
  ASSERT_TRUE(doc.ok());
  const Value docCopy = *doc;
  EXPECT_EQ(docCopy.items().data(), std::as_const(*doc).items().data());
  const Value aCopy = a;
  EXPECT_EQ(aCopy.members().data(), std::as_const(a).members().data());

  // A change made through a mutable reference reaches the value it was taken
  // from alone: copies made before the reference was handed out, after it,
  // and inside another container keep what they held.
  struct Lent {
    const char* name;
    const char* text;
    // Takes the reference; returns the change later made through it.
    std::function<std::function<void()>(Value&)> take;
    const char* changed;
    const char* taken = nullptr;  // the value once the reference is taken, when not text
  };
  const Lent lent[] = {
      {"items", "[1,[2]]",
       [](Value& v) -> std::function<void()> {
         std::vector<Value>& r = v.items();
         return [&r] { r.push_back(3); };
       },
       "[1,[2],3]"},
      {"an item through items", "[1,[2]]",
       [](Value& v) -> std::function<void()> {
         Value& r = v.items()[1];
         return [&r] { r.push(3); };
       },
       "[1,[2,3]]"},
      {"the item push gives", "[1]",
       [](Value& v) -> std::function<void()> {
         Value& r = v.push(Value::array());
         return [&r] { r.push(2); };
       },
       "[1,[2]]", "[1,[]]"},
      {"members", R"({"a":1})",
       [](Value& v) -> std::function<void()> {
         std::vector<Member>& r = v.members();
         return [&r] { r.push_back({"b", 2}); };
       },
       R"({"a":1,"b":2})"},
      {"a value through members", R"({"a":{"b":1}})",
       [](Value& v) -> std::function<void()> {
         Value& r = v.members()[0].value;
         return [&r] { r.set("c", 2); };
       },
       R"({"a":{"b":1,"c":2}})"},
      {"find, a container", R"({"a":[1],"b":2})",
       [](Value& v) -> std::function<void()> {
         Value* r = v.find("a");
         return [r] { r->push(2); };
       },
       R"({"a":[1,2],"b":2})"},
      {"find, replaced", R"({"a":[1],"b":2})",
       [](Value& v) -> std::function<void()> {
         Value* r = v.find("b");
         return [r] { *r = "x"; };
       },
       R"({"a":[1],"b":"x"})"},
  };
  // The same value built by code, each container in a block of its own.
  std::function<Value(const Value&)> built = [&built](const Value& v) {
    if (v.isArray()) {
      std::vector<Value> items;
      for (const Value& i : v.items()) items.push_back(built(i));
      return Value::array(std::move(items));
    }
    if (!v.isObject()) return v;
    Value o = Value::object();
    for (const Member& m : v.members()) o.set(m.key, built(m.value));
    return o;
  };
  for (const Lent& row : lent) {
    for (bool decoded : {true, false}) {
      auto parsed = parse(row.text);
      ASSERT_TRUE(parsed.ok()) << row.text;
      Value v = decoded ? std::move(*parsed) : built(*parsed);
      const Value before = v;
      const std::function<void()> change = row.take(v);
      const Value after = v;
      Value moved = v;
      const Value later = std::move(moved);
      const Value inside = Value::array({v});
      change();
      const std::string how = std::string(row.name) + (decoded ? ", decoded" : ", built");
      EXPECT_EQ(compact(v), row.changed) << how;
      EXPECT_EQ(compact(before), row.text) << how;
      const std::string taken = row.taken ? row.taken : row.text;
      EXPECT_EQ(compact(after), taken) << how;
      EXPECT_EQ(compact(later), taken) << how;
      EXPECT_EQ(compact(inside), "[" + taken + "]") << how;
    }
  }
}

TEST(Value, EmptinessAndAccessors) {
  Value r = Value::record();
  for (Value v : {Value(), Value(false), Value(0), Value(0.0), Value::number("0.000"), Value(""), Value::array(),
                  Value::object(), Value::raw("")}) {
    r.setIfNotEmpty("k", v);
  }
  EXPECT_EQ(r.size(), 0u);
  for (Value v : {Value(true), Value(1), Value("x"), Value::array({Value()}), Value::raw("null")}) {
    Value one = Value::record();
    one.setIfNotEmpty("k", v);
    EXPECT_EQ(one.size(), 1u);
  }
  Value m = Value::object();
  m.set("s", "text").set("n", 3);
  EXPECT_EQ(m.getString("s"), "text");
  EXPECT_EQ(m.getString("n"), "");
  EXPECT_EQ(m.getString("missing"), "");
  Value grown;
  grown.push(1);
  EXPECT_EQ(compact(grown), "[1]");
  // Maps compare by content, records by order.
  Value m2 = Value::object();
  m2.set("n", 3).set("s", "text");
  EXPECT_EQ(m, m2);
  Value r1 = Value::record(), r2 = Value::record();
  r1.set("a", 1).set("b", 2);
  r2.set("b", 2).set("a", 1);
  EXPECT_FALSE(r1 == r2);
}

TEST(Value, LargeObjectsKeepSetSemantics) {
  // Past the size where set() switches to its index, replacing, adding,
  // erasing and copying must behave exactly as on a small object.
  Value rec = Value::record();
  for (int i = 0; i < 100; ++i) rec.set("k" + std::to_string(i), i);
  rec.set("k7", "seven").set("new", true);
  EXPECT_EQ(rec.size(), 101u);
  EXPECT_EQ(rec.members()[7].value.str(), "seven");
  EXPECT_EQ(rec.members().back().key, "new");
  EXPECT_TRUE(rec.erase("k8"));
  rec.set("k8", 8);  // after an erase the index is rebuilt, not stale
  EXPECT_EQ(rec.members().back().key, "k8");
  Value copy = rec;
  copy.set("k0", "changed");
  EXPECT_EQ(rec.find("k0")->numberText(), "0");
  EXPECT_EQ(copy.find("k0")->str(), "changed");
  EXPECT_EQ(copy.size(), rec.size());

  // A parsed object with duplicate keys: set() still collapses them.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"d\":" + std::to_string(i) + ",";
  text += "\"z\":0}";
  auto dup = parse(text, {.keepOrder = true});
  ASSERT_TRUE(dup.ok());
  dup->set("d", "one");
  EXPECT_EQ(compact(*dup), R"({"d":"one","z":0})");
}

TEST(Encode, SmallOutputsKeepNoSlack) {
  // Callers hold one compact text per leaf; each must cost about its size.
  for (const Value& v : {Value(1), Value("short"), Value::array({1, 2})}) {
    auto r = encodeCompact(v);
    ASSERT_TRUE(r.ok());
    EXPECT_LE(r->capacity(), r->size() + 64) << *r;
  }
  std::string big(100000, 'x');
  auto r = encodeCompact(Value(big));
  ASSERT_TRUE(r.ok());
  EXPECT_LE(r->capacity(), 2 * r->size());
}

}  // namespace
}  // namespace ks::json
