/*
 * Checks how tool arguments are read from a JSON object and how results and errors are turned into
 * what the server answers. The readers return a value or an error whose exact text is compared,
 * and shown puts both into one string so that a single table can cover them. The later tests cover
 * the string map made from an object, the JSON text of a result, and the code, message and data
 * chosen for an error.
 */
#include "mcp/core/args.h"

#include <gtest/gtest.h>

#include "mcp/core/errors.h"

namespace ks::mcp {
namespace {

using json::Value;

// A text that does not parse is reported, and an empty object stands in for it so that the test
// can go on.
Value args(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : Value::object();
}

// Errors get the prefix "error: ", so an expected value and an expected failure can stand in the
// same column.
template <class T>
std::string shown(const Result<T>& r) {
  if (!r) return "error: " + r.error().message();
  if constexpr (std::is_same_v<T, std::string>)
    return *r;
  else
    return std::to_string(*r);
}

TEST(Args, Readers) {
  // An empty required, optional or integer means that reader is not tried for the case. step and
  // ref are always compared, so an empty ref there expects an empty result.
  struct Case {
    std::string args;
    std::string required, optional, integer, step, ref;
  } cases[] = {
      {R"({})", "error: workflow_ref is required", "dflt", "error: step_number is required",
       "error: step_number is required", ""},
      {R"({"workflow_ref":" wf ","step_number":3.9})", "wf", "wf", "3", "3", "wf"},
      {R"({"workflow_ref":5,"definition_id":" d ","step_number":-2.7})",
       "error: workflow_ref must be a non-empty string", "error: workflow_ref must be a string", "-2", "-2", "d"},
      {R"({"workflow_ref":null,"step_number":null,"step":3})", "error: workflow_ref must be a non-empty string",
       "error: workflow_ref must be a string", "error: step_number must be integer",
       "error: step_number must be integer", ""},
      {R"({"workflow_ref":"  ","step":"step3"})", "error: workflow_ref must be a non-empty string", "dflt",
       "error: step_number is required", "3", ""},
      {R"({"step":" 3 "})", "error: workflow_ref is required", "dflt", "error: step_number is required", "3", ""},
      {R"({"step":"step -4"})", "error: workflow_ref is required", "dflt", "error: step_number is required", "-4", ""},
      {R"({"step":"Step3"})", "", "", "", "error: step must be an integer or stepN", ""},
      {R"({"step":" step3"})", "", "", "", "error: step must be an integer or stepN", ""},
      {R"({"step":null})", "", "", "", "error: step must be an integer or stepN", ""},
      {R"({"step":5.5})", "", "", "", "5", ""},
      {R"({"step_number":1e300})", "", "", "9223372036854775807", "9223372036854775807", ""},
      {R"({"step_number":-1e300})", "", "", "-9223372036854775808", "-9223372036854775808", ""},
      {R"({"step_number":9223372036854775808})", "", "", "9223372036854775807", "9223372036854775807", ""},
      {R"({"step_number":-9223372036854775809})", "", "", "-9223372036854775808", "-9223372036854775808", ""},
      {R"({"step":1e300})", "", "", "", "9223372036854775807", ""},
      {R"({"step":-1e300})", "", "", "", "-9223372036854775808", ""},
      {R"({"step_number":"3"})", "", "", "error: step_number must be integer", "error: step_number must be integer",
       ""},
  };
  // Numbers are cut toward zero, 3.9 to 3 and -2.7 to -2, and those beyond 64 bits stop at the
  // nearest limit, so 1e300 gives 9223372036854775807.
  for (const auto& c : cases) {
    Value a = args(c.args);
    if (!c.required.empty()) {
      EXPECT_EQ(shown(requiredString(a, "workflow_ref")), c.required) << c.args;
    }
    if (!c.optional.empty()) {
      EXPECT_EQ(shown(optionalStringArgument(a, "workflow_ref", "dflt")), c.optional) << c.args;
    }
    if (!c.integer.empty()) {
      EXPECT_EQ(shown(intArg(a, "step_number")), c.integer) << c.args;
    }
    // step_number goes before step whenever it is present: with a null step_number and a step of 3
    // the answer is the error for step_number, not 3. A text such as "step3" is accepted under
    // step only.
    EXPECT_EQ(shown(stepArg(a)), c.step) << c.args;
    // This reader reports no errors. A workflow_ref that is no string or is blank is passed over
    // for definition_id, so 5 with " d " gives "d".
    EXPECT_EQ(workflowRefArg(a), c.ref) << c.args;
  }
}

TEST(Args, MapString) {
  // Scalars become text, while null, lists and objects are dropped. 1e21 is written out with all
  // its digits, and " x " keeps its spaces, unlike in requiredString.
  auto m = mapString(args(R"({"n":12,"f":2.5,"big":1e21,"neg":-0.000001,"b":true,"s":" x ","z":null,"l":[1],"o":{}})"));
  std::map<std::string, std::string> want{{"n", "12"},          {"f", "2.5"},  {"big", "1000000000000000000000"},
                                          {"neg", "-0.000001"}, {"b", "true"}, {"s", " x "}};
  EXPECT_EQ(m, want);
  EXPECT_TRUE(mapString(args("[1]")).empty());
}

TEST(Args, MustJSON) {
  // Keys come out sorted whatever order they were set in, < is escaped, and there is no newline at
  // the end.
  EXPECT_EQ(mustJSON(Value::object().set("b", 1).set("a", "<")), "{\n  \"a\": \"\\u003c\",\n  \"b\": 1\n}");
  // 01 is not a JSON number, so encoding fails and the text returned is an error object. rfind
  // with position 0 tests only the start, which leaves the wording of the error open.
  EXPECT_EQ(mustJSON(Value::number("01")).rfind("{\"error\":", 0), 0u);
}

TEST(Errors, ClassifyToolError) {
  struct Case {
    Error err;
    int code;
    std::string message;
    bool data;
  } cases[] = {
      {errorf("plain"), -32602, "plain", false},
      {toolError(-32603, "readiness failed"), -32603, "readiness failed", false},
      {wrap("outer: ", toolError(-32603, "inner")), -32603, "inner", false},
      {classified("UnknownRulebookRule", "nope", Value::object().set("near", 1)), -32602, "UnknownRulebookRule: nope",
       true},
      {wrap("ctx: ", classified("NotImplemented", "x")), -32602, "ctx: NotImplemented: x", false},
  };
  for (const auto& c : cases) {
    // A code set by toolError is found through a wrap, and then the inner message alone is used:
    // "outer: " is gone. Other wrapped errors keep their full text, as in "ctx: NotImplemented:
    // x".
    RPCError r = classifyToolError(c.err);
    EXPECT_EQ(r.Code, c.code) << c.message;
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(r.Data.has_value(), c.data) << c.message;
  }
}

}  // namespace
}  // namespace ks::mcp
