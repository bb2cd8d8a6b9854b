#pragma once
// Requests and replies as handlers see them, whatever the wire protocol (HTTP/1.1 or
// HTTP/2). Nothing here includes Beast: handler code stays cheap to compile.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

class BodyStream;

// Header fields in the order they were added; names compare without regard to ASCII
// case. HTTP/2 sends the names lower-cased.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  void add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void set(std::string_view name, std::string value);
  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

enum class Version { Http10, Http11, Http2 };
// "HTTP/1.0", "HTTP/1.1", "HTTP/2.0".
std::string_view version_text(Version v);

// The head of a request. The body is read on demand through the request context.
struct Request {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // the request-target as sent, query included
  Version version = Version::Http11;
  Headers headers;
  // The IP address of the client's end of the connection ("127.0.0.1", "::1").
  std::string peer_address;

  // The path of the target without the query ("/" when the target has none; the path of
  // an absolute-form target), percent-escapes kept.
  std::string_view path() const;
  // The text after the first "?", or nothing when the target has no "?".
  std::optional<std::string_view> query() const;
};

// How an HTTP/1.1 request's Transfer-Encoding fields frame its body.
enum class TransferFraming {
  None,           // no Transfer-Encoding field: Content-Length, or no body
  Chunked,        // exactly "chunked": the chunked framing alone
  Invalid,        // "chunked" missing, not last, or given twice: the body's end is unknown
  UnknownCoding,  // chunked last, after a coding this server does not decode ("gzip, chunked")
};

// Reads every Transfer-Encoding field of `headers`, in order, as one list of codings.
TransferFraming transfer_framing(const Headers& headers);

// A reply. The body is either owned, a view of data that outlives every request (a
// compiled-in file), which is sent without being copied, or a stream (web/body_stream.hpp)
// sent in pieces as the client takes them.
class Response {
 public:
  Response() = default;
  explicit Response(unsigned status) : status_(status) {}

  unsigned status() const { return status_; }
  void set_status(unsigned status) { status_ = status; }

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }

  // Empty when the body is a stream.
  std::string_view body() const { return borrowed_ ? view_ : std::string_view(owned_); }
  void set_body(std::string body) {
    owned_ = std::move(body);
    borrowed_ = false;
    stream_.reset();
  }
  // `body` must stay valid for the life of the process.
  void set_static_body(std::string_view body) {
    view_ = body;
    owned_.clear();
    borrowed_ = true;
    stream_.reset();
  }

  // The body is sent from `stream`, which sets the length (if known) and the framing;
  // a Content-Length among the headers is replaced. Copies of the reply share the
  // stream, which is sent once.
  void set_stream(std::shared_ptr<BodyStream> stream) {
    set_body({});
    stream_ = std::move(stream);
  }
  // The body's stream; null when the body is bytes.
  const std::shared_ptr<BodyStream>& stream() const { return stream_; }

 private:
  unsigned status_ = 200;
  Headers headers_;
  std::string owned_;
  std::string_view view_;
  bool borrowed_ = false;
  std::shared_ptr<BodyStream> stream_;
};

inline constexpr std::string_view kTextPlainUtf8 = "text/plain; charset=utf-8";
inline constexpr std::string_view kTextHtmlUtf8 = "text/html; charset=utf-8";
inline constexpr std::string_view kApplicationJson = "application/json";

// A reply with `status`, the Content-Type `content_type` and `body`.
Response make_reply(unsigned status, std::string_view content_type, std::string body);

// Handlers may return a Response itself.
inline Response into_response(Response&& r) { return std::move(r); }

}  // namespace web
