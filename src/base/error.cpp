/*
 * Builds the two private kinds of error detail behind the factory functions: a plain text, and a
 * text that also keeps its cause. Both are handed out as Error, so callers see the message and the
 * chain of causes, not these classes.
 */
#include "base/error.h"

#include <cassert>
#include <cstring>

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

Error emptyErrorOfResult() {
  assert(false && "a Result built from an empty Error");
  return errorf("internal error: a failure without a message");
}

Error errorf(std::string text) { return makeError<TextError>(std::move(text)); }

Error wrapText(std::string text, Error cause) { return makeError<WrappedError>(std::move(text), std::move(cause)); }

Error wrap(std::string_view prefix, Error cause) {
  std::string text(prefix);
  // The cause's text is copied first, because the next call moves the cause away. The wrapped
  // message is thus complete in itself, and reading it does not walk the chain.
  text += cause.message();
  return wrapText(std::move(text), std::move(cause));
}

std::string errnoText(int err) {
  char buf[256];
  // The GNU strerror_r: it may return a static text rather than fill buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace ks
