#include "platform/path.h"

#include <gtest/gtest.h>

namespace ks::platform {
namespace {

struct FillCase {
  const char* name;
  std::string tmpl;
  PathValues values;
  std::string want;
};

class FillPathOK : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillPathOK, Fills) {
  const FillCase& c = GetParam();
  auto got = FillPath(c.tmpl, c.values);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillPathOK,
    ::testing::Values(
        FillCase{"segment_escapes_blank_and_slash",
                 "/api/workflows/{definition_id}/steps",
                 {{"definition_id", "a b/c"}},
                 "/api/workflows/a%20b%2Fc/steps"},
        FillCase{
            "query_value_after_question_mark", "/api/items?search={q}", {{"q", "a b&c"}}, "/api/items?search=a+b%26c"},
        FillCase{"same_value_before_question_mark", "/api/items/{q}?x=1", {{"q", "a b&c"}}, "/api/items/a%20b&c?x=1"},
        FillCase{"segment_keeps_sub_delims", "/x/{v}", {{"v", "$&+:=@-_.~"}}, "/x/$&+:=@-_.~"},
        FillCase{"segment_encodes_reserved", "/x/{v}", {{"v", "?#%;,\"'(){}"}}, "/x/%3F%23%25%3B%2C%22%27%28%29%7B%7D"},
        FillCase{"non_ascii_bytes_upper_hex", "/x/{v}", {{"v", "\xC3\xA9"}}, "/x/%C3%A9"},
        FillCase{"query_encodes_plus_and_slash", "/x?a={v}", {{"v", "+/=:"}}, "/x?a=%2B%2F%3D%3A"},
        FillCase{"fragment_after_query_is_path_escaped", "/x?a=1#{v}", {{"v", "a b"}}, "/x?a=1#a%20b"},
        FillCase{"question_mark_after_fragment_is_query", "/x#f?{v}", {{"v", "a b"}}, "/x#f?a+b"},
        FillCase{"no_braces_unchanged", "/api/workflows", {}, "/api/workflows"},
        FillCase{"lone_closing_brace_stays", "/api/}x/{id}", {{"id", "1"}}, "/api/}x/1"},
        FillCase{"blank_value_is_not_missing", "/x/{v}?q={w}", {{"v", "  "}, {"w", "  "}}, "/x/%20%20?q=++"},
        FillCase{"inserted_value_never_reread", "/x/{a}/{b}", {{"a", "{b}"}, {"b", "2"}}, "/x/%7Bb%7D/2"},
        FillCase{"dots_inside_a_value_are_fine", "/x/{v}", {{"v", "..."}}, "/x/..."},
        FillCase{"dot_values_allowed_in_query", "/x?a={v}&b={w}", {{"v", "."}, {"w", ".."}}, "/x?a=.&b=.."},
        FillCase{"name_may_hold_an_opening_brace", "/x/{a{b}/y", {{"a{b", "v"}}, "/x/v/y"},
        FillCase{"name_is_untrimmed", "/x/{ id }", {{" id ", "7"}}, "/x/7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FillPath, MissingValuesListedInOrderMet) {
  auto got = FillPath("/api/{a}/x/{b}/{a}", {{"b", ""}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "missing path values: a, b, a");
  // An absent map is the same as no values.
  EXPECT_EQ(FillPath("/{id}").error().message(), "missing path values: id");
}

TEST(FillPath, UnclosedWinsOverEarlierMissing) {
  auto got = FillPath("/api/{missing}/x/{open", {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "unclosed path variable in \"/api/{missing}/x/{open\"");
}

TEST(FillPath, DotSegmentsAreRefused) {
  // Escaping leaves "." and ".." unchanged and the HTTP layer would resolve
  // them away: /api/workflows/../steps is /api/steps.
  for (std::string v : {".", ".."}) {
    auto got = FillPath("/api/workflows/{id}/steps", {{"id", v}});
    ASSERT_FALSE(got.ok()) << v;
    EXPECT_EQ(got.error().message(), "invalid path segment \"" + v + "\"");
  }
  // A template fault still wins over a refused value.
  EXPECT_EQ(FillPath("/{id}/{x", {{"id", ".."}}).error().message(), "unclosed path variable in \"/{id}/{x\"");
}

TEST(FillPath, EmptyPlaceholderName) {
  EXPECT_EQ(FillPath("/x/{}", {{"", "v"}}).value(), "/x/v");
  EXPECT_EQ(FillPath("/x/{}").error().message(), "missing path values: ");
}

}  // namespace
}  // namespace ks::platform
