// Error values: a Russian message for people, an optional cause, and an
// optional typed detail (such as a controller refusal) that callers can find
// anywhere in the cause chain. Immutable once built; safe to copy across threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace util {

// Base of typed details carried by an Error (the controller refusal, say).
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A new error whose message already includes the cause's text (the %w
  // spelling); the cause stays reachable for predicates.
  static Error Wrap(std::string message, const Error& cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  static Error WithDetail(std::string message, std::shared_ptr<const ErrorDetail> detail) {
    Error e(std::move(message));
    e.detail_ = std::move(detail);
    return e;
  }

  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }

  // The first detail of type D in this error or its causes, or null.
  template <class D>
  const D* Find() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (auto* d = dynamic_cast<const D*>(e->detail_.get())) return d;
    }
    return nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

// A value or the error that kept it from being made. A type of its own
// rather than an alias of std::expected so that it can be [[nodiscard]]: a
// dropped error does not compile. Deliberately ignored ones say so with a
// commented (void).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
// A failure reading "context: cause", with the cause kept for the predicates.
inline std::unexpected<Error> Fail(std::string_view context, const Error& cause) {
  return Fail(Error::Wrap(std::string(context) + ": " + cause.Message(), cause));
}

}  // namespace util

// Propagate a failure of an expected-returning expression to the caller.
#define TRY(expr)                                                             \
  do {                                                                        \
    auto&& try_result_ = (expr);                                              \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
  } while (0)

#define TRY_CONCAT_INNER(a, b) a##b
#define TRY_CONCAT(a, b) TRY_CONCAT_INNER(a, b)
// Declare var from the value of expr, or propagate its failure.
// var may be a declaration (auto x), which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TRY_ASSIGN(var, expr)                                                     \
  auto&& TRY_CONCAT(try_assign_, __LINE__) = (expr);                              \
  if (!TRY_CONCAT(try_assign_, __LINE__))                                         \
    return std::unexpected(std::move(TRY_CONCAT(try_assign_, __LINE__)).error()); \
  var = std::move(*TRY_CONCAT(try_assign_, __LINE__))
// NOLINTEND(bugprone-macro-parentheses)
