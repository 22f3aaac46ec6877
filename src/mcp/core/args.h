// Readers of tool arguments, with the fixed messages agents see, and the
// encoding of a tool's result as text.
//
// Arguments are a decoded JSON object: every number is a double, and a member
// given as null is present, so readers treat null as a value of the wrong
// type (the organisation alone counts null as absent).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/json.h"

namespace ks::mcp {

// Absent: "%s is required"; not a text, or blank: "%s must be a non-empty
// string"; else the trimmed text.
Result<std::string> requiredString(const json::Value& args, std::string_view name);
// Absent or blank: the default; not a text: "%s must be a string"; else the
// trimmed text.
Result<std::string> optionalStringArgument(const json::Value& args, std::string_view name, std::string_view def);
// Absent: "%s is required"; a number truncated toward zero; anything else
// (or a number no integer can hold): "%s must be integer".
Result<int64_t> intArg(const json::Value& args, std::string_view name);
// step_number through intArg when present; else step as a number or as a
// text "stepN" / "N"; "step_number is required" or "step must be an integer
// or stepN". The range is the caller's to check.
Result<int64_t> stepArg(const json::Value& args);
// The first of workflow_ref and definition_id that is a non-blank text,
// trimmed; "" when neither is.
std::string workflowRefArg(const json::Value& args);
// The text, number and boolean members of an object as texts (numbers in
// plain decimal, never an exponent); other members and non-objects give
// nothing.
std::map<std::string, std::string> mapString(const json::Value& v);
// A number in plain decimal, shortest exact form, never an exponent (2 gives
// "2", 2.5 gives "2.5").
std::string plainDecimal(const json::Value& v);

// The value as JSON indented by two spaces, no final line feed; when it
// cannot be encoded, {"error":"<encoder's text>"}.
std::string mustJSON(const json::Value& v);
// mustJSON's text as a quoted JSON text, appended to out; encoded and quoted
// in one pass.
void appendQuotedJSONText(std::string& out, const json::Value& v);
// A tool's result as tools/call writes it, appended to out:
// {"content":[{"text":<the value's mustJSON text>,"type":"text"}]}.
void appendToolTextResult(std::string& out, const json::Value& v);

}  // namespace ks::mcp
