/*
 * Builds the engine's errors, copies them and turns them into text. The factory functions put the
 * data of a failure into a kind and, where another error caused it, move that error to the heap as
 * the source. Each error owns its source, so errors form a singly owned chain, and copying one
 * clones the chain below it. The display text comes from the kind alone, while the debug text
 * walks down the chain. System error codes are first sorted into an IoKind, which is what the
 * texts of I/O errors name.
 */
#include "template-engine/errors.hpp"

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "template-engine/debug_text.hpp"

namespace vellet::errors {

namespace {

using base::Overloaded;

// Gives a deep copy through the virtual clone, so the concrete type of the source is kept; a null
// source stays null.
std::unique_ptr<SourceError> clone_of(const std::unique_ptr<SourceError>& source) {
  return source ? source->clone() : nullptr;
}

}  // namespace

// The views point at string literals and stay valid for the whole run. The switch has no default,
// so a compiler can warn when an enumerator is added without a name; the return after it covers
// values outside the enum.
std::string_view io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound:
      return "NotFound";
    case IoKind::PermissionDenied:
      return "PermissionDenied";
    case IoKind::ConnectionRefused:
      return "ConnectionRefused";
    case IoKind::ConnectionReset:
      return "ConnectionReset";
    case IoKind::ConnectionAborted:
      return "ConnectionAborted";
    case IoKind::NotConnected:
      return "NotConnected";
    case IoKind::AddrInUse:
      return "AddrInUse";
    case IoKind::AddrNotAvailable:
      return "AddrNotAvailable";
    case IoKind::BrokenPipe:
      return "BrokenPipe";
    case IoKind::AlreadyExists:
      return "AlreadyExists";
    case IoKind::WouldBlock:
      return "WouldBlock";
    case IoKind::InvalidInput:
      return "InvalidInput";
    case IoKind::InvalidData:
      return "InvalidData";
    case IoKind::TimedOut:
      return "TimedOut";
    case IoKind::WriteZero:
      return "WriteZero";
    case IoKind::Interrupted:
      return "Interrupted";
    case IoKind::Unsupported:
      return "Unsupported";
    case IoKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoKind::OutOfMemory:
      return "OutOfMemory";
    case IoKind::Other:
      return "Other";
  }
  return "Other";
}

// Takes the first table row that matches, and several codes may share a kind: both
// permission_denied and operation_not_permitted give PermissionDenied. A code without a row, a
// zero code included, gives Other. WriteZero and UnexpectedEof have no row, so they are not
// results of this function.
IoKind io_kind_of(std::error_code code) {
  using std::errc;
  struct Entry {
    errc code;
    IoKind kind;
  };
  static constexpr Entry kTable[] = {
      {errc::no_such_file_or_directory, IoKind::NotFound},
      {errc::permission_denied, IoKind::PermissionDenied},
      {errc::operation_not_permitted, IoKind::PermissionDenied},
      {errc::connection_refused, IoKind::ConnectionRefused},
      {errc::connection_reset, IoKind::ConnectionReset},
      {errc::connection_aborted, IoKind::ConnectionAborted},
      {errc::not_connected, IoKind::NotConnected},
      {errc::address_in_use, IoKind::AddrInUse},
      {errc::address_not_available, IoKind::AddrNotAvailable},
      {errc::broken_pipe, IoKind::BrokenPipe},
      {errc::file_exists, IoKind::AlreadyExists},
      {errc::operation_would_block, IoKind::WouldBlock},
      {errc::resource_unavailable_try_again, IoKind::WouldBlock},
      {errc::invalid_argument, IoKind::InvalidInput},
      {errc::illegal_byte_sequence, IoKind::InvalidData},
      {errc::timed_out, IoKind::TimedOut},
      {errc::interrupted, IoKind::Interrupted},
      {errc::not_supported, IoKind::Unsupported},
      {errc::operation_not_supported, IoKind::Unsupported},
      {errc::not_enough_memory, IoKind::OutOfMemory},
  };
  for (const Entry& e : kTable) {
    // Comparing an error_code with an errc goes through the category's mapping to portable
    // conditions, so a code of the system category can match too, not just one of the generic
    // category.
    if (code == e.code) return e.kind;
  }
  return IoKind::Other;
}

IoError::IoError(std::error_code code, std::string what) : code_(code), what_(std::move(what)) {}

std::string IoError::display() const {
  // Without a note on the action, the leading colon is left out and the system's message stands
  // alone.
  if (what_.empty()) return code_.message();
  return fmt::format("{}: {}", what_, code_.message());
}

// The message field quotes the whole display text, so the note in what_ appears there and not as a
// field of its own. The kind is worked out afresh from the code.
std::string IoError::debug() const {
  return fmt::format("IoError {{ kind: {}, code: {}, message: {} }}", io_kind_name(kind()),
                     code_.value(), debug_quote(display()));
}

std::unique_ptr<SourceError> IoError::clone() const { return std::make_unique<IoError>(*this); }

JsonError::JsonError(int id, std::string message) : id_(id), message_(std::move(message)) {}
// The exception's text is copied, so this error can outlive the exception it was made from.
JsonError::JsonError(const nlohmann::json::exception& e) : id_(e.id), message_(e.what()) {}

std::string JsonError::debug() const {
  return fmt::format("JsonError {{ id: {}, message: {} }}", id_, debug_quote(message_));
}

std::unique_ptr<SourceError> JsonError::clone() const { return std::make_unique<JsonError>(*this); }

std::string Utf8Error::display() const {
  return fmt::format("invalid utf-8 sequence from index {}", valid_up_to_);
}

std::string Utf8Error::debug() const {
  return fmt::format("Utf8Error {{ valid_up_to: {} }}", valid_up_to_);
}

std::unique_ptr<SourceError> Utf8Error::clone() const { return std::make_unique<Utf8Error>(*this); }

// The other constructors that take a text or an IoError end up here, as do the factories below.
// Both arguments are moved in, and the error becomes the sole owner of the source.
Error::Error(ErrorKind kind, std::unique_ptr<SourceError> source)
    : kind_(std::move(kind)), source_(std::move(source)) {}
Error::Error(std::string text) : Error(kind::Msg{std::move(text)}) {}
Error::Error(std::string_view text) : Error(kind::Msg{std::string(text)}) {}
// Without this overload a string literal would be ambiguous, since it converts equally well to
// std::string and to std::string_view.
Error::Error(const char* text) : Error(kind::Msg{std::string(text)}) {}
Error::Error(const IoError& io) : Error(io_error(io)) {}

// A unique_ptr cannot be copied, so the source is cloned and the two errors can be changed or
// destroyed independently.
Error::Error(const Error& other) : kind_(other.kind_), source_(clone_of(other.source_)) {}

Error& Error::operator=(const Error& other) {
  // Self-assignment would only clone the chain for nothing.
  if (this != &other) {
    kind_ = other.kind_;
    // The clone is complete before the old source is released, so other may itself be an error
    // inside this one's chain.
    source_ = clone_of(other.source_);
  }
  return *this;
}

Error Error::circular_extend(std::string_view tpl, std::vector<std::string> inheritance_chain) {
  return Error(kind::CircularExtend{std::string(tpl), std::move(inheritance_chain)});
}

Error Error::missing_parent(std::string_view current, std::string_view parent) {
  return Error(kind::MissingParent{std::string(current), std::string(parent)});
}

Error Error::template_not_found(std::string_view tpl) {
  return Error(kind::TemplateNotFound{std::string(tpl)});
}

// The reason for the failure is kept in the source and not in the display text: a caller that
// prints display alone sees the function's name but not why the call failed. The filter and test
// variants work the same way.
Error Error::call_function(std::string_view name, Error source) {
  return Error(kind::CallFunction{std::string(name)}, std::make_unique<Error>(std::move(source)));
}

Error Error::call_filter(std::string_view name, Error source) {
  return Error(kind::CallFilter{std::string(name)}, std::make_unique<Error>(std::move(source)));
}

Error Error::call_test(std::string_view name, Error source) {
  return Error(kind::CallTest{std::string(name)}, std::make_unique<Error>(std::move(source)));
}

// The JSON error lives inside the kind, so source() is null and the library's message is reached
// through display.
Error Error::json(JsonError error) { return Error(kind::Json{std::move(error)}); }

Error Error::io_error(IoError io) {
  // The kind is read before io is moved into the source, so the kind and the source describe the
  // same code.
  IoKind k = io.kind();
  return Error(kind::Io{k}, std::make_unique<IoError>(std::move(io)));
}

// The context goes into the kind and so into the display text; the byte offset is found only in
// the source.
Error Error::utf8_conversion_error(Utf8Error error, std::string_view context) {
  return Error(kind::Utf8Conversion{std::string(context)}, std::make_unique<Utf8Error>(error));
}

std::string Error::display() const {
  // Overloaded has one handler per alternative and no generic one, so adding a kind to the variant
  // stops this from compiling until it gets a text. The handlers must all return std::string,
  // which is why the last one wraps its literal.
  return std::visit(
      Overloaded{
          [](const kind::Msg& k) { return k.text; },
          [](const kind::CircularExtend& k) {
            return fmt::format(
                "Circular extend detected for template '{}'. Inheritance chain: `{}`", k.tpl,
                debug_quote_list(k.inheritance_chain));
          },
          [](const kind::MissingParent& k) {
            return fmt::format(
                "Template '{}' is inheriting from '{}', which doesn't exist or isn't loaded.",
                k.current, k.parent);
          },
          [](const kind::TemplateNotFound& k) {
            return fmt::format("Template '{}' not found", k.name);
          },
          [](const kind::FilterNotFound& k) {
            return fmt::format("Filter '{}' not found", k.name);
          },
          [](const kind::TestNotFound& k) { return fmt::format("Test '{}' not found", k.name); },
          [](const kind::InvalidMacroDefinition& k) {
            return fmt::format("Invalid macro definition: `{}`", k.name);
          },
          [](const kind::FunctionNotFound& k) {
            return fmt::format("Function '{}' not found", k.name);
          },
          [](const kind::Json& k) { return k.error.display(); },
          [](const kind::CallFunction& k) {
            return fmt::format("Function call '{}' failed", k.name);
          },
          [](const kind::CallFilter& k) { return fmt::format("Filter call '{}' failed", k.name); },
          [](const kind::CallTest& k) { return fmt::format("Test call '{}' failed", k.name); },
          [](const kind::Io& k) {
            // Only the name of the kind is printed, such as BrokenPipe; the system's message stays
            // in the source.
            return fmt::format("Io error while writing rendered value to output: {}",
                               io_kind_name(k.kind));
          },
          [](const kind::Utf8Conversion& k) {
            return fmt::format("UTF-8 conversion error occured while rendering template: {}",
                               k.context);
          },
          [](const kind::Nonexhaustive&) { return std::string("Nonexhaustive"); },
      },
      kind_);
}

// Builds the text of the kind, then appends that of the source. As with display, each alternative
// needs its own handler here.
std::string Error::debug() const {
  std::string kind_text = std::visit(
      Overloaded{
          [](const kind::Msg& k) { return "Msg(" + debug_quote(k.text) + ")"; },
          [](const kind::CircularExtend& k) {
            // In a fmt format string a doubled brace prints a single one.
            return fmt::format("CircularExtend {{ tpl: {}, inheritance_chain: {} }}",
                               debug_quote(k.tpl), debug_quote_list(k.inheritance_chain));
          },
          [](const kind::MissingParent& k) {
            return fmt::format("MissingParent {{ current: {}, parent: {} }}",
                               debug_quote(k.current), debug_quote(k.parent));
          },
          [](const kind::TemplateNotFound& k) {
            return "TemplateNotFound(" + debug_quote(k.name) + ")";
          },
          [](const kind::FilterNotFound& k) {
            return "FilterNotFound(" + debug_quote(k.name) + ")";
          },
          [](const kind::TestNotFound& k) { return "TestNotFound(" + debug_quote(k.name) + ")"; },
          [](const kind::InvalidMacroDefinition& k) {
            return "InvalidMacroDefinition(" + debug_quote(k.name) + ")";
          },
          [](const kind::FunctionNotFound& k) {
            return "FunctionNotFound(" + debug_quote(k.name) + ")";
          },
          [](const kind::Json& k) { return "Json(" + k.error.debug() + ")"; },
          [](const kind::CallFunction& k) { return "CallFunction(" + debug_quote(k.name) + ")"; },
          [](const kind::CallFilter& k) { return "CallFilter(" + debug_quote(k.name) + ")"; },
          [](const kind::CallTest& k) { return "CallTest(" + debug_quote(k.name) + ")"; },
          [](const kind::Io& k) { return "Io(" + std::string(io_kind_name(k.kind)) + ")"; },
          [](const kind::Utf8Conversion& k) {
            // Plain concatenation, not fmt, so the braces are single here.
            return "Utf8Conversion { context: " + debug_quote(k.context) + " }";
          },
          [](const kind::Nonexhaustive&) { return std::string("__Nonexhaustive"); },
      },
      kind_);
  // A source that is itself an Error prints its own source in turn, so the text nests one level
  // per link: "a" over "b" ends in Some(Error { ... source: None }).
  std::string source_text = source_ ? "Some(" + source_->debug() + ")" : "None";
  return fmt::format("Error {{ kind: {}, source: {} }}", kind_text, source_text);
}

// Goes through the copy constructor, which clones the source, so the calls continue until an error
// without a source is reached.
std::unique_ptr<SourceError> Error::clone() const { return std::make_unique<Error>(*this); }

}  // namespace vellet::errors
