// Error kinds of the command layer that several groups return.
#pragma once

#include <string>

#include "base/error.h"

namespace ks::cli {

// An operation that exists by name only.
class NotImplementedError : public ErrorDetail {
 public:
  NotImplementedError(std::string operation, std::string detail = {})
      : Operation(std::move(operation)), Detail(std::move(detail)) {}
  std::string message() const override;
  std::string Operation;  // e.g. "ks instance repair"
  std::string Detail;
};

// A named resource that does not exist.
class NotFoundError : public ErrorDetail {
 public:
  NotFoundError(std::string resource, std::string value, std::string detail = {})
      : Resource(std::move(resource)), Value(std::move(value)), Detail(std::move(detail)) {}
  std::string message() const override;
  std::string Resource;  // e.g. "git branch"
  std::string Value;
  std::string Detail;
};

Error notImplemented(std::string operation, std::string detail = {});
Error notFound(std::string resource, std::string value, std::string detail = {});

}  // namespace ks::cli
