#pragma once
// The template engine's one error type: a kind that carries the data of the failure,
// over an optional source, the error that caused it.
//
// The parser raises only `Msg` errors; the other kinds serve the registry, the renderer
// and the template service. The display text of an error is its kind's text alone:
// callers that show a chain walk `source()` themselves.

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace vellet::errors {

// Any error that can stand below an engine error: an engine `Error`, an I/O error, a
// JSON error, a UTF-8 conversion error, or an error of another library wrapped in a
// subclass.
class SourceError {
 public:
  virtual ~SourceError() = default;
  virtual std::string display() const = 0;
  virtual std::string debug() const = 0;
  virtual const SourceError* source() const { return nullptr; }
  virtual std::unique_ptr<SourceError> clone() const = 0;
};

// The category of an I/O error, named as the debug text prints it ("NotFound").
enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};
std::string_view io_kind_name(IoKind kind);
IoKind io_kind_of(std::error_code code);

// An I/O failure as a source error: the code, and what was being done when it failed.
class IoError final : public SourceError {
 public:
  explicit IoError(std::error_code code, std::string what = {});
  std::error_code code() const { return code_; }
  IoKind kind() const { return io_kind_of(code_); }
  std::string display() const override;
  std::string debug() const override;
  std::unique_ptr<SourceError> clone() const override;

 private:
  std::error_code code_;
  std::string what_;
};

// A JSON conversion failure: the JSON library's exception id and text.
class JsonError final : public SourceError {
 public:
  JsonError(int id, std::string message);
  explicit JsonError(const nlohmann::json::exception& e);
  int id() const { return id_; }
  std::string display() const override { return message_; }
  std::string debug() const override;
  std::unique_ptr<SourceError> clone() const override;

 private:
  int id_;
  std::string message_;
};

// Bytes that are not valid UTF-8: where the valid prefix ends.
class Utf8Error final : public SourceError {
 public:
  explicit Utf8Error(std::size_t valid_up_to) : valid_up_to_(valid_up_to) {}
  std::size_t valid_up_to() const { return valid_up_to_; }
  std::string display() const override;
  std::string debug() const override;
  std::unique_ptr<SourceError> clone() const override;

 private:
  std::size_t valid_up_to_;
};

namespace kind {
struct Msg {
  std::string text;
};
struct CircularExtend {
  std::string tpl;
  std::vector<std::string> inheritance_chain;
};
struct MissingParent {
  std::string current;
  std::string parent;
};
struct TemplateNotFound {
  std::string name;
};
struct FilterNotFound {
  std::string name;
};
struct TestNotFound {
  std::string name;
};
struct InvalidMacroDefinition {
  std::string name;
};
struct FunctionNotFound {
  std::string name;
};
struct Json {
  JsonError error;
};
struct CallFunction {
  std::string name;
};
struct CallFilter {
  std::string name;
};
struct CallTest {
  std::string name;
};
struct Io {
  IoKind kind;
};
struct Utf8Conversion {
  std::string context;
};
// Reserves room for further kinds; nothing constructs it, and every visit over
// `ErrorKind` needs a fallback for kinds it does not name.
struct Nonexhaustive {};
}  // namespace kind

// The fifteen kinds, in this order.
using ErrorKind =
    std::variant<kind::Msg, kind::CircularExtend, kind::MissingParent, kind::TemplateNotFound,
                 kind::FilterNotFound, kind::TestNotFound, kind::InvalidMacroDefinition,
                 kind::FunctionNotFound, kind::Json, kind::CallFunction, kind::CallFilter,
                 kind::CallTest, kind::Io, kind::Utf8Conversion, kind::Nonexhaustive>;

// The display text of a value that may become part of a message: texts as they are,
// errors by their display text, anything else through fmt.
template <class T>
std::string display_text(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_base_of_v<SourceError, T>) {
    return value.display();
  } else {
    return fmt::format("{}", value);
  }
}

class Error final : public SourceError {
 public:
  explicit Error(ErrorKind kind, std::unique_ptr<SourceError> source = nullptr);
  // A text becomes a `Msg` error, as by `msg`.
  Error(std::string text);       // NOLINT(google-explicit-constructor)
  Error(std::string_view text);  // NOLINT(google-explicit-constructor)
  Error(const char* text);       // NOLINT(google-explicit-constructor)
  // An I/O error becomes an `Io` error, as by `io_error`.
  Error(const IoError& io);  // NOLINT(google-explicit-constructor)

  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  ~Error() override = default;

  // Kind `Msg` holding the display text of `value`; no source. An `Error` passed in
  // gives only its kind's text.
  template <class T>
  static Error msg(const T& value) {
    return Error(kind::Msg{display_text(value)});
  }
  // Kind `Msg` with the display text of `value`, over `source`.
  template <class T, class S>
  requires std::derived_from<S, SourceError>
  static Error chain(const T& value, S source) {
    return Error(kind::Msg{display_text(value)}, std::make_unique<S>(std::move(source)));
  }
  static Error circular_extend(std::string_view tpl, std::vector<std::string> inheritance_chain);
  static Error missing_parent(std::string_view current, std::string_view parent);
  static Error template_not_found(std::string_view tpl);
  static Error call_function(std::string_view name, Error source);
  static Error call_filter(std::string_view name, Error source);
  static Error call_test(std::string_view name, Error source);
  static Error json(JsonError error);
  static Error io_error(IoError io);
  static Error utf8_conversion_error(Utf8Error error, std::string_view context);

  const ErrorKind& kind() const { return kind_; }
  // The source given to the constructor, or null; a `Json` kind reports none.
  const SourceError* source() const override { return source_.get(); }

  // The kind's text (the message itself for `Msg`).
  std::string display() const override;
  // "Error { kind: K, source: None | Some(S) }".
  std::string debug() const override;
  std::unique_ptr<SourceError> clone() const override;

 private:
  ErrorKind kind_;
  std::unique_ptr<SourceError> source_;
};

// A value or an engine `Error`. Callers must look at it.
template <class T>
using Result = base::Result<T, Error>;

}  // namespace vellet::errors
