#include "base/error.h"

namespace ks {
namespace {

class TextError : public ErrorDetail {
 public:
  explicit TextError(std::string t) : text_(std::move(t)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError : public ErrorDetail {
 public:
  WrappedError(std::string t, Error c) : text_(std::move(t)), cause_(std::move(c)) {}
  std::string message() const override { return text_; }
  const Error* cause() const override { return &cause_; }

 private:
  std::string text_;
  Error cause_;
};

}  // namespace

Error errorf(std::string text) { return makeError<TextError>(std::move(text)); }

Error wrapText(std::string text, Error cause) { return makeError<WrappedError>(std::move(text), std::move(cause)); }

Error wrap(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += cause.message();
  return wrapText(std::move(text), std::move(cause));
}

}  // namespace ks
