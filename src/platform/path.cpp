#include "platform/path.h"

#include <optional>

#include "base/strings.h"
#include "base/url.h"

namespace ks::platform {
namespace {

// In the query when the text before the placeholder has a "?" that is not
// followed by a "#" (a fragment after the query puts us back outside it).
bool templateVariableIsInQuery(std::string_view path, size_t open) {
  std::string_view before = path.substr(0, open);
  size_t q = before.rfind('?');
  if (q == std::string_view::npos) return false;
  size_t h = before.rfind('#');
  return h == std::string_view::npos || h < q;
}

std::string escapeTemplateValue(std::string_view path, size_t open, std::string_view value) {
  return templateVariableIsInQuery(path, open) ? url::QueryEscape(value) : url::PathEscape(value);
}

}  // namespace

Result<std::string> FillPath(const std::string& tmpl, const PathValues& values) {
  std::string path = tmpl;
  std::vector<std::string> missing;
  std::optional<std::string> invalid;
  for (;;) {
    size_t open = path.find('{');
    if (open == std::string::npos) break;
    size_t close = path.find('}', open);
    if (close == std::string::npos) return errorf(format("unclosed path variable in %q", {tmpl}));
    std::string name = path.substr(open + 1, close - open - 1);
    auto it = values.find(name);
    if (it == values.end() || it->second.empty()) {
      missing.push_back(name);
      path.erase(open, close - open + 1);
      continue;
    }
    const std::string& value = it->second;
    bool inQuery = templateVariableIsInQuery(path, open);
    // Escaping leaves "." and ".." as they are, and a segment of either would
    // be resolved away by the HTTP layer, sending the call somewhere else.
    if (!inQuery && (value == "." || value == "..")) {
      if (!invalid) invalid = value;
      path.erase(open, close - open + 1);
      continue;
    }
    path.replace(open, close - open + 1, escapeTemplateValue(path, open, value));
  }
  if (invalid) return errorf(format("invalid path segment %q", {*invalid}));
  if (!missing.empty()) return errorf(format("missing path values: %s", {join(missing, ", ")}));
  return path;
}

}  // namespace ks::platform
