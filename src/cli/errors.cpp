/*
 * Builds the two shared command errors: each message opens with its kind and appends the detail
 * only when there is one, as in `NotFound: git branch "dev" does not exist`, and the two functions
 * wrap them as Error.
 */
#include "cli/errors.h"

#include "base/strings.h"

namespace ks::cli {

std::string NotImplementedError::message() const {
  std::string text = "NotImplemented: " + Operation;
  if (!Detail.empty()) text += ": " + Detail;
  return text;
}

std::string NotFoundError::message() const {
  std::string text = format("NotFound: %s %q does not exist", {Resource, Value});
  if (!Detail.empty()) text += ": " + Detail;
  return text;
}

Error notImplemented(std::string operation, std::string detail) {
  return makeError<NotImplementedError>(std::move(operation), std::move(detail));
}

Error notFound(std::string resource, std::string value, std::string detail) {
  return makeError<NotFoundError>(std::move(resource), std::move(value), std::move(detail));
}

}  // namespace ks::cli
