// Errors are values returned beside results, never exceptions thrown across
// layers. An Error is either empty (success) or holds a shared, immutable
// detail object; typed errors are subclasses of ErrorDetail that callers find
// with as<T>(), walking the chain of wrapped causes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ks {

class Error;

class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  virtual std::string message() const = 0;
  // The wrapped cause, or nullptr.
  virtual const Error* cause() const { return nullptr; }
};

// A failure that met an errno, with the text to show for it. `Kind` keeps
// failures of different steps apart for as<T>(), so each step names its own
// alias (a tag type, never defined).
template <class Kind>
class ErrnoError : public ErrorDetail {
 public:
  ErrnoError(int err, std::string text) : errno_(err), text_(std::move(text)) {}
  std::string message() const override { return text_; }
  int code() const { return errno_; }

 private:
  int errno_;
  std::string text_;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorDetail> d) : d_(std::move(d)) {}

  explicit operator bool() const { return d_ != nullptr; }
  bool ok() const { return d_ == nullptr; }
  std::string message() const { return d_ ? d_->message() : std::string(); }
  const ErrorDetail* detail() const { return d_.get(); }

  // First error of type T in this error's chain (itself, then its causes).
  template <class T>
  const T* as() const {
    for (const Error* e = this; e && e->d_;) {
      if (auto* t = dynamic_cast<const T*>(e->d_.get())) return t;
      e = e->d_->cause();
    }
    return nullptr;
  }
  template <class T>
  bool is() const {
    return as<T>() != nullptr;
  }

 private:
  std::shared_ptr<const ErrorDetail> d_;
};

// A plain error with a fixed text.
Error errorf(std::string text);
// An error whose text is `text` and whose cause is `cause` (the cause stays
// visible to as<T>()). Use wrap() for the common "context: cause" form.
Error wrapText(std::string text, Error cause);
// "prefix" + cause.message(); e.g. wrap("parse profile x: ", err).
Error wrap(std::string_view prefix, Error cause);
// An errno value as the program's messages write it: the system's text with
// its first letter in lower case ("no such file or directory").
std::string errnoText(int err);

template <class T, class... A>
Error makeError(A&&... a) {
  return Error(std::make_shared<const T>(std::forward<A>(a)...));
}

// What a Result built from an empty Error holds instead: an assertion stops
// a checked build there; a build without assertions reports the slip as an
// internal error rather than an empty message.
Error emptyErrorOfResult();

// A value or an error. The error type is Error everywhere but in the
// command kit, whose refusals are already reported when they are returned.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T v) : v_(std::move(v)) {}  // NOLINT(implicit)
  // A failure always has a message: an empty Error here would make a result
  // that is neither a value nor a message (a caller would print
  // {"error": ""}), so it is refused (emptyErrorOfResult).
  Result(E e) : e_(std::move(e)) {  // NOLINT(implicit)
    if constexpr (std::is_same_v<E, Error>)
      if (!e_) e_ = emptyErrorOfResult();
  }
  bool ok() const { return v_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const { return e_; }
  T& value() & { return *v_; }
  const T& value() const& { return *v_; }
  T&& value() && { return std::move(*v_); }
  T* operator->() { return &*v_; }
  const T* operator->() const { return &*v_; }
  T& operator*() & { return *v_; }
  const T& operator*() const& { return *v_; }
  T&& operator*() && { return std::move(*v_); }

 private:
  std::optional<T> v_;
  E e_;
};

}  // namespace ks
