#pragma once
// The one error value of the system: a message over a chain of causes.
//
// Its one-line form is "A: B: C" (the message, then each cause, outermost first); its
// report form puts the causes under "Caused by:" one a line. Components mark errors
// that callers must recognise (a page that is not found, a database failure) with a
// kind; `has_kind` looks through the whole chain, so wrapping never hides it.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace base {

class Error {
 public:
  struct Frame {
    std::string message;
    std::string_view kind;  // empty for a plain message; points at static text
  };

  explicit Error(std::string message, std::string_view kind = {});

  // A new error whose message is `message` and whose causes are this error's frames.
  [[nodiscard]] Error context(std::string message, std::string_view kind = {}) const&;
  [[nodiscard]] Error context(std::string message, std::string_view kind = {}) &&;
  // Adds `cause` (with its own causes) below this error's frames.
  [[nodiscard]] Error caused_by(const Error& cause) &&;

  const std::string& message() const { return frames_.front().message; }
  std::string_view kind() const { return frames_.front().kind; }
  const std::vector<Frame>& frames() const { return frames_; }
  bool has_kind(std::string_view kind) const;

  // "message: cause: cause".
  std::string one_line() const;
  // "message", then "\n\nCaused by:\n    cause" lines when there are causes.
  std::string report() const;

 private:
  std::vector<Frame> frames_;
};

// A value or an error (base::Error unless a component has an error type of its own).
// Callers must look at it: the type is [[nodiscard]].
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, E> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  // Wraps the error, if any, in a new message.
  Result context(std::string message, std::string_view kind = {}) &&
    requires std::is_same_v<E, Error>
  {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(message), kind);
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

  Result context(std::string message, std::string_view kind = {}) &&
    requires std::is_same_v<E, Error>
  {
    if (ok()) return {};
    return std::move(*error_).context(std::move(message), kind);
  }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace base

// Propagates an error out of the enclosing function; otherwise yields the value.
// Uses a statement expression (a GNU extension g++ and clang both take). Do not use it
// inside a braced initialiser (`T{KIV_TRY(a), KIV_TRY(b)}`): when it returns early, g++
// does not destroy the members already built. Take each value in its own statement.
// Each use names its result afresh, so a KIV_TRY inside another's expression does not
// shadow the outer one's.
#define KIV_TRY(expr) KIV_TRY_WITH_(expr, return, KIV_TRY_NAME_(__COUNTER__))

// The same inside a coroutine.
#define KIV_CO_TRY(expr) KIV_TRY_WITH_(expr, co_return, KIV_TRY_NAME_(__COUNTER__))

#define KIV_TRY_NAME_(n) KIV_TRY_CAT_(kiv_try_result_, n)
#define KIV_TRY_CAT_(a, b) a##b
#define KIV_TRY_WITH_(expr, leave, result)                \
  ({                                                      \
    auto result = (expr);                                 \
    if (!result.ok()) leave std::move(result).error();    \
    std::move(result).value();                            \
  })
