#pragma once
// What a request carries through the layers, the router and a handler's inputs.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "logging/log.hpp"
#include "web/http.hpp"

namespace web {

namespace asio = boost::asio;

// The one limit of every input that reads a request body.
inline constexpr size_t kBodyLimit = 2 * 1024 * 1024;
// The failure text of a body past its limit.
inline constexpr std::string_view kLengthLimitExceeded = "length limit exceeded";

// Values found by their type, one per type. Held through shared pointers, so copies of
// a map share the values.
class TypeMap {
 public:
  template <class T>
  void insert(T value) {
    auto held = std::make_shared<T>(std::move(value));
    for (auto& [key, v] : items_) {
      if (key == key_of<T>()) {
        v = std::move(held);
        return;
      }
    }
    items_.emplace_back(key_of<T>(), std::move(held));
  }

  template <class T>
  const T* get() const {
    for (const auto& [key, v] : items_) {
      if (key == key_of<T>()) return static_cast<const T*>(v.get());
    }
    return nullptr;
  }

 private:
  template <class T>
  static const void* key_of() {
    static const char key = 0;
    return &key;
  }

  std::vector<std::pair<const void*, std::shared_ptr<void>>> items_;
};

// The application state handed to handlers: immutable once the server runs.
using State = TypeMap;

// Reads the body of the request being served: whole, once, or piece by piece, never
// both. Implemented by the connection.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The whole body, or an error whose text is `kLengthLimitExceeded` when it is longer
  // than `limit` bytes, else the transport's description.
  virtual asio::awaitable<base::Result<std::string>> read(size_t limit) = 0;
  // The next piece of the body, 1 to `max_piece` (> 0) bytes, or an empty piece once it
  // has ended. Fails with `kLengthLimitExceeded` once the pieces together would pass
  // `limit` (the limit of the first call holds for the whole body), else with the
  // transport's description; after a failure every call fails. Memory held for the
  // body stays bounded by the transport's buffers and the piece asked for.
  virtual asio::awaitable<base::Result<std::string>> read_some(size_t limit, size_t max_piece) = 0;
};

// A handle on the request body for a handler that reads it in pieces. It refers to the
// request's body source: it must not outlive the request.
class BodyReader {
 public:
  BodyReader(BodySource& source, size_t limit) : source_(&source), limit_(limit) {}
  // See BodySource::read_some.
  asio::awaitable<base::Result<std::string>> next(size_t max_piece) {
    return source_->read_some(limit_, max_piece);
  }

 private:
  BodySource* source_;
  size_t limit_;
};

class RequestContext;
using Service = std::function<asio::awaitable<Response>(RequestContext&)>;
using Handler = Service;
// Runs after a handler's inputs were taken and before the handler: a reply stops the
// request, nothing lets it go on.
using Guard = std::function<asio::awaitable<std::optional<Response>>(RequestContext&)>;

// One captured path segment (":name") or rest ("*name"), still percent-encoded.
struct Capture {
  std::string_view name;
  std::string_view raw;
};

class RequestContext {
 public:
  // `request` and `body` must outlive the context.
  RequestContext(const Request& request, BodySource& body);
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  const Request& request() const { return *request_; }

  // The path as the router that is dispatching sees it: a nested router sees it without
  // the prefix it is nested at. Percent-escapes kept.
  std::string_view path() const { return path_; }
  void set_path(std::string_view path) { path_ = path; }

  // Captures of the matched route, outermost first.
  const std::vector<Capture>& captures() const { return captures_; }
  std::vector<Capture>& mutable_captures() { return captures_; }
  // The capture of that name.
  std::optional<std::string_view> capture(std::string_view name) const;

  const State* state() const { return state_; }
  void set_state(const State* state) { state_ = state; }

  // Values that inputs leave for guards (the signed-in user, say).
  TypeMap& extensions() { return extensions_; }
  const TypeMap& extensions() const { return extensions_; }

  void add_guards(const std::vector<Guard>& guards);
  // Runs the guards of the routers on the matched route, outermost first; the first
  // reply stops.
  asio::awaitable<std::optional<Response>> run_guards();

  // Reads the whole body, at most `limit` bytes; see BodySource.
  asio::awaitable<base::Result<std::string>> read_body(size_t limit = kBodyLimit);
  // The body to be read in pieces, at most `limit` bytes in all; see BodySource.
  BodyReader body_reader(size_t limit = kBodyLimit) { return BodyReader(*body_, limit); }

  // The request span of the trace layer; records logged while it is entered carry it.
  const logging::SpanData& span() const { return span_; }
  logging::SpanData& mutable_span() { return span_; }

 private:
  const Request* request_;
  BodySource* body_;
  std::string_view path_;
  std::vector<Capture> captures_;
  const State* state_ = nullptr;
  TypeMap extensions_;
  std::vector<const Guard*> guards_;
  logging::SpanData span_;
};

}  // namespace web
