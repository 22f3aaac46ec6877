/*
 * Builds and parses the URIs of per-workflow resources, and words the errors for templates and
 * unknown URIs. Building escapes the workflow id and appends a suffix; parsing splits at the
 * slashes first, then decodes and checks the id, and last matches the remaining segments to a
 * kind. The suffixes built and the kinds matched must stay in step, or the server would hand out
 * links it cannot read.
 */
#include "mcp/resources/resources_uri.h"

#include <charconv>

#include "base/strings.h"
#include "base/url.h"
#include "mcp/core/errors.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

// A decimal integer with an optional sign, as the step segment is written.
Result<int> parseStepNumber(const std::string& text) {
  std::string_view s = text;
  // std::from_chars takes no plus sign, so one is removed first. "+3" gives 3, while "++3" is
  // still invalid.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Trailing characters count as bad syntax even after too many digits: "99999999999" is out of
  // range, "99999999999x" is invalid syntax.
  if (s.empty() || s.front() == '-' || end != s.data() + s.size() || ec == std::errc::invalid_argument)
    return errorf(format("parsing %q: invalid syntax", {text}));
  if (ec == std::errc::result_out_of_range) return errorf(format("parsing %q: value out of range", {text}));
  return n;
}

// Returns -1 for a character that is not a hex digit, which callers must test before combining
// digits.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Control bytes have no place in an id that becomes a request path and
// appears in answers: an escape that decodes to one is refused like a
// malformed escape.
Error controlByteEscape(std::string_view segment) {
  for (size_t i = 0; i + 2 < segment.size(); ++i) {
    if (segment[i] != '%') continue;
    int hi = hexDigit(segment[i + 1]), lo = hexDigit(segment[i + 2]);
    if (hi < 0 || lo < 0) continue;
    // "%0a" gives 0 * 16 + 10 = 10 and is refused; "%7F" gives 127 and is refused; "%20" gives 32
    // and passes.
    int byte = hi * 16 + lo;
    if (byte < 0x20 || byte == 0x7f) return errorf(format("invalid URL escape %q", {segment.substr(i, 3)}));
  }
  return Error();
}

}  // namespace

std::string workflowStepSlug(int step) {
  switch (step) {
    case 1: return "data-model-inputs";
    case 2: return "file-processing";
    case 3: return "validation-reconciliation";
    case 4: return "decision-policies";
    case 5: return "agent-compiler";
    case 6: return "data-trail";
    case 7: return "views";
    default: return "unknown";
  }
}

// Both placeholder spellings come out as {definition_id}, unescaped, so that the template stays
// readable. The suffix is not escaped either, because its slashes separate segments, as in
// "runs/recent".
std::string workflowResourceURI(const std::string& definitionID, const std::string& suffix) {
  if (definitionID == "{id}" || definitionID == "{definition_id}")
    return std::string(kWorkflowURIPrefix) + "{definition_id}/" + suffix;
  return std::string(kWorkflowURIPrefix) + url::PathEscape(definitionID) + "/" + suffix;
}

// Step 3 ends in "step/3-validation-reconciliation". The parser reads only the number, so changing
// a slug does not break links already handed out.
std::string workflowStepURI(const std::string& definitionID, int step) {
  return workflowResourceURI(definitionID, "step/" + std::to_string(step) + "-" + workflowStepSlug(step));
}

std::vector<std::string> workflowStepURIs(const std::string& definitionID) {
  std::vector<std::string> uris;
  for (int step = 1; step <= surface::kStepCount; ++step) uris.push_back(workflowStepURI(definitionID, step));
  return uris;
}

Error resourceTemplateRequired(const std::string& uri) {
  return classified("ResourceTemplateRequired",
                    uri +
                        " is a URI template, not a literal resource. Replace {definition_id} with a real workflow "
                        "ID or call kestrova.workflow.resolve first.");
}

Error unknownResource(const std::string& uri) {
  return classified("UnknownResource",
                    uri +
                        " is not a resource this MCP server can read. Call resources/list for "
                        "literal resources and resources/templates/list for workflow URI templates.");
}

Result<WorkflowResourceRef> parseWorkflowResourceURI(const std::string& uri) {
  std::string_view prefix = kWorkflowURIPrefix;
  if (!startsWith(uri, prefix) || uri.size() == prefix.size()) return errorf("invalid workflow resource URI: " + uri);
  // Splitting comes before decoding, so an escaped slash stays inside the id and does not start a
  // new segment.
  std::vector<std::string> parts = split(std::string_view(uri).substr(prefix.size()), "/");
  auto id = url::PathUnescape(parts[0]);
  if (!id) return wrap("decode workflow id: ", id.error());
  if (Error e = controlByteEscape(parts[0])) return wrap("decode workflow id: ", e);
  // Catches control bytes written without an escape. The unsigned type keeps bytes from 0x80 up,
  // as in UTF-8 text, from comparing as negative and being refused.
  for (unsigned char c : *id)
    if (c < 0x20 || c == 0x7f) return errorf("decode workflow id: invalid control character in workflow id");
  if (id->empty()) return errorf("workflow id is required in " + uri);
  // Tested on the decoded id, so "%7Bid%7D" is recognised as a template just like "{id}".
  if (contains(*id, "{") || contains(*id, "}")) return resourceTemplateRequired(uri);

  WorkflowResourceRef ref;
  ref.DefinitionID = std::move(id).value();
  if (parts.size() == 2) {
    const std::string& s = parts[1];
    if (s == "summary" || s == "config" || s == "steps" || s == "deploy" || s == "versions") {
      ref.Kind = s;
      return ref;
    }
  } else if (parts.size() == 3) {
    if (parts[1] == "runs" && parts[2] == "recent") {
      ref.Kind = "runs/recent";
      return ref;
    }
    if (parts[1] == "step") {
      // Cuts at the first dash: "3-validation-reconciliation" and plain "3" both give "3", and
      // "-3" gives an empty text, which is refused.
      std::string number = parts[2].substr(0, parts[2].find('-'));
      auto n = parseStepNumber(number);
      if (!n) return wrap("invalid step resource URI " + uri + ": ", n.error());
      if (!surface::IsStep(*n)) return surface::StepOutOfRange();
      ref.Kind = "step";
      ref.Step = *n;
      return ref;
    }
  }
  // Reached by an id with nothing after it, by too many segments and by unmatched names.
  return unknownResource(uri);
}

}  // namespace ks::mcp
