// The HTTP/1.1 side of the server and the accept loop. The only translation unit that
// includes Beast.
#include "web/server.hpp"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/utf8.hpp"
#include "logging/log.hpp"
#include "web/body_stream.hpp"
#include "web/connections.hpp"
#include "web/h2.hpp"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "web::server";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The deadline of what an HTTP/1.1 connection waits for from its client. One timer per
// connection wakes at the limits' check interval and closes the connection once the
// deadline has passed: setting a deadline for every read and write costs no timer
// operation, which per request would cost more than the request.
class Deadline {
 public:
  Deadline(beast::tcp_stream& stream, std::chrono::milliseconds interval)
      : state_(std::make_shared<State>(stream)) {
    asio::co_spawn(stream.get_executor(), watch(state_, interval), asio::detached);
  }
  ~Deadline() {
    state_->stream = nullptr;
    state_->timer.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void after(std::chrono::milliseconds time) { state_->at = Clock::now() + time; }
  void clear() { state_->at = Clock::time_point::max(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct State {
    explicit State(beast::tcp_stream& s) : timer(s.get_executor()), stream(&s) {}
    asio::steady_timer timer;
    beast::tcp_stream* stream;  // null once the connection is done with the watch
    Clock::time_point at = Clock::time_point::max();
  };

  // Runs on the connection's strand, as does everything that touches `state`.
  static asio::awaitable<void> watch(std::shared_ptr<State> state,
                                     std::chrono::milliseconds interval) {
    while (state->stream != nullptr) {
      state->timer.expires_after(interval);
      co_await state->timer.async_wait(kTuple);
      if (state->stream != nullptr && Clock::now() >= state->at) {
        state->at = Clock::time_point::max();
        state->stream->close();
      }
    }
  }

  std::shared_ptr<State> state_;
};

// One HTTP/1.1 connection: its stream, what was read ahead, and its deadline.
struct Link {
  beast::tcp_stream& stream;
  beast::flat_buffer& buffer;
  Deadline& deadline;
  const ConnectionLimits& limits;
};

// Reads the request body on demand, after the head; a body that is never asked for
// stays unread and the connection is closed after the reply. Every read of the socket
// must make progress within the body timeout.
class H1Body final : public BodySource {
 public:
  H1Body(Link& link, http::request_parser<http::empty_body>& head) : link_(link), head_(head) {}

  asio::awaitable<base::Result<std::string>> read(size_t limit) override {
    if (started_) co_return base::Error("the request body was read before");
    whole_ = true;
    std::string body;
    for (;;) {
      size_t before = body.size();
      base::Status taken = co_await take(limit, kWholePiece, body);
      if (!taken.ok()) co_return std::move(taken).error();
      if (body.size() == before) co_return body;
    }
  }

  asio::awaitable<base::Result<std::string>> read_some(size_t limit, size_t max_piece) override {
    if (whole_) co_return base::Error("the request body was read before");
    std::string piece;
    base::Status taken = co_await take(limit, std::max<size_t>(max_piece, 1), piece);
    if (!taken.ok()) co_return std::move(taken).error();
    co_return piece;
  }

  // Whether the next request may be read from the connection: the body was read whole,
  // or there was none.
  bool finished() const {
    if (failure_) return false;
    return body_ ? body_->is_done() : head_.is_done();
  }

 private:
  // What a whole-body read asks of the socket at a time.
  static constexpr size_t kWholePiece = 64 * 1024;

  // Refuses an announced length past the limit, answers "Expect: 100-continue" and
  // makes the parser that reads the body.
  asio::awaitable<base::Status> begin(size_t limit) {
    if (auto length = head_.content_length(); length && *length > limit) {
      co_return fail(base::Error(std::string(kLengthLimitExceeded)));
    }
    auto& head = head_.get();
    if (head.version() == 11 && base::iequals_ascii(head[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      link_.deadline.after(link_.limits.body_timeout);
      auto [ec, n] = co_await http::async_write(link_.stream, go_on, kTuple);
      link_.deadline.clear();
      if (ec) co_return fail(base::Error(ec.message()));
    }
    body_.emplace(std::move(head_));
    // Counts every chunk of a chunked body against what is left of the limit.
    body_->body_limit(limit);
    co_return base::Status();
  }

  // Appends the next piece of the body, at most `max_piece` bytes, to `out`; nothing
  // once the body has ended.
  asio::awaitable<base::Status> take(size_t limit, size_t max_piece, std::string& out) {
    if (failure_) co_return *failure_;
    if (!started_) {
      started_ = true;
      if (head_.is_done()) co_return base::Status();
      base::Status begun = co_await begin(limit);
      if (!begun.ok()) co_return begun;
    }
    if (!body_ || body_->is_done()) co_return base::Status();
    const size_t at = out.size();
    out.resize(at + max_piece);
    auto& room = body_->get().body();
    size_t got = 0;
    while (got == 0 && !body_->is_done()) {
      room.data = out.data() + at;
      room.size = max_piece;
      link_.deadline.after(link_.limits.body_timeout);
      auto [ec, n] = co_await http::async_read_some(link_.stream, link_.buffer, *body_, kTuple);
      got = max_piece - room.size;
      room.data = nullptr;
      room.size = 0;
      // The piece is full: the parser stopped for want of room, not for a fault.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        link_.deadline.clear();
        out.resize(at);
        if (ec == http::error::body_limit) {
          co_return fail(base::Error(std::string(kLengthLimitExceeded)));
        }
        co_return fail(base::Error(ec.message()));
      }
    }
    link_.deadline.clear();
    out.resize(at + got);
    co_return base::Status();
  }

  base::Error fail(base::Error error) {
    failure_ = error;
    return error;
  }

  Link& link_;
  http::request_parser<http::empty_body>& head_;
  std::optional<http::request_parser<http::buffer_body>> body_;
  bool started_ = false;  // a read began
  bool whole_ = false;    // the read began as a whole-body read
  std::optional<base::Error> failure_;
};

Request to_request(const http::request<http::empty_body>& head) {
  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  req.version = head.version() == 10 ? Version::Http10 : Version::Http11;
  for (const auto& f : head) {
    req.headers.add(std::string(f.name_string()), std::string(f.value()));
  }
  return req;
}

// Writes what `serializer` holds; every write must make progress within the body timeout.
template <class Serializer>
asio::awaitable<bool> write_all(Link& link, Serializer& serializer, bool header_only) {
  while (header_only ? !serializer.is_header_done() : !serializer.is_done()) {
    link.deadline.after(link.limits.body_timeout);
    auto [ec, n] = co_await http::async_write_some(link.stream, serializer, kTuple);
    if (ec) co_return false;
  }
  link.deadline.clear();
  co_return true;
}

// Writes `bytes` whole, within the body timeout for each write.
template <class Buffers>
asio::awaitable<bool> write_bytes(Link& link, const Buffers& bytes) {
  link.deadline.after(link.limits.body_timeout);
  auto [ec, n] = co_await asio::async_write(link.stream, bytes, kTuple);
  link.deadline.clear();
  co_return !ec;
}

// Sends a streamed body after its head: a piece is asked for once the one before it is
// written. A source that fails ends the connection without the end of the body (no
// last chunk, or fewer bytes than the Content-Length), so the client cannot take it
// for complete.
asio::awaitable<bool> write_stream(Link& link, BodyStream& stream, bool chunked) {
  for (;;) {
    auto piece = co_await stream.next();
    if (!piece.ok()) {
      KIV_WARN(kTarget, "reply body broken off: {}", piece.error().one_line());
      co_return false;
    }
    if (!piece->has_value()) break;
    asio::const_buffer bytes = asio::buffer(**piece);
    if (chunked) {
      // Named, not temporaries of the co_await expression, which g++ 12 may destroy twice.
      auto chunk = http::make_chunk(bytes);
      if (!co_await write_bytes(link, chunk)) co_return false;
    } else if (!co_await write_bytes(link, bytes)) {
      co_return false;
    }
  }
  if (!chunked) co_return true;
  auto last = http::make_chunk_last();
  co_return co_await write_bytes(link, last);
}

// Sends a reply whose body is a stream. Without a length, HTTP/1.1 chunks it and
// HTTP/1.0 sends it until the connection ends.
asio::awaitable<bool> write_streamed(Link& link, http::response_header<> fields, BodyStream& stream,
                                     bool head_only, bool& keep_alive) {
  http::response<http::empty_body> out{std::move(fields)};
  std::optional<uint64_t> length = stream.length();
  bool chunked = !length && out.version() == 11;
  if (length) {
    out.content_length(*length);
  } else {
    out.erase(http::field::content_length);
    out.chunked(chunked);
    if (!chunked) keep_alive = false;
  }
  out.keep_alive(keep_alive);
  http::serializer<false, http::empty_body> serializer(out);
  // The head alone: the body's framing is written here, piece by piece.
  serializer.split(true);
  if (!co_await write_all(link, serializer, true)) co_return false;
  if (head_only) co_return true;
  co_return co_await write_stream(link, stream, chunked);
}

// Sends a reply; every write must make progress within the body timeout. `keep_alive`
// is turned off when the reply's framing leaves the connection no end to reuse.
asio::awaitable<bool> write_reply(Link& link, const Response& res, unsigned version, bool head_only,
                                  bool& keep_alive) {
  http::response_header<> fields;
  fields.result(static_cast<http::status>(res.status()));
  fields.version(version);
  for (const auto& f : res.headers()) fields.insert(f.name, f.value);
  if (res.stream()) {
    co_return co_await write_streamed(link, std::move(fields), *res.stream(), head_only,
                                      keep_alive);
  }
  http::response<http::span_body<const char>> out{std::move(fields)};
  std::string_view body = res.body();
  out.content_length(body.size());
  // A reply to HEAD has the headers of the full reply and no body.
  if (!head_only) out.body() = http::span_body<const char>::value_type(body.data(), body.size());
  out.keep_alive(keep_alive);
  http::serializer<false, http::span_body<const char>> serializer(out);
  co_return co_await write_all(link, serializer, false);
}

// Ends a connection whose client may still be sending (a body nobody read): closing
// with unread bytes makes the kernel reset the connection, which can destroy the reply
// before the client reads it. So the sending side is shut, and what still arrives is
// read and dropped for a short while, bounded in time and bytes.
asio::awaitable<void> close_gracefully(Link& link) {
  constexpr size_t kDrainLimit = 8 * 1024 * 1024;
  beast::error_code ignored;
  link.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  link.deadline.after(std::chrono::seconds(2));
  size_t drained = 0;
  while (drained < kDrainLimit) {
    link.buffer.clear();
    auto [ec, n] = co_await link.stream.async_read_some(link.buffer.prepare(64 * 1024), kTuple);
    if (ec) break;
    drained += n;
  }
  link.deadline.clear();
}

// Answers a request that cannot be served and ends the connection.
asio::awaitable<void> refuse(Link& link, unsigned status, std::string text) {
  Response res = make_reply(status, kTextPlainUtf8, std::move(text));
  bool keep_alive = false;
  if (co_await write_reply(link, res, 11, false, keep_alive)) co_await close_gracefully(link);
}

// What every connection of one server shares.
struct Shared {
  std::shared_ptr<const Service> service;
  ConnectionLimits limits;
  std::shared_ptr<ConnectionTable> table;
};

// Parses the head from what was read already. Usually it is all there, and parsing it
// here spares the round through the scheduler that a read operation takes even when it
// has nothing to read.
beast::error_code parse_buffered(http::request_parser<http::empty_body>& head,
                                 beast::flat_buffer& buffer) {
  beast::error_code ec;
  while (buffer.size() > 0 && !head.is_header_done()) {
    size_t used = head.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) return {};
    if (ec || used == 0) return ec;
  }
  return ec;
}

asio::awaitable<void> serve_h1(Link& link, const Shared& shared, ConnectionTable::Slot& slot) {
  const ConnectionLimits& limits = shared.limits;
  beast::flat_buffer& buffer = link.buffer;
  const std::string peer = peer_address(link.stream.socket());
  // The first head's deadline runs from the start of the connection (set by the caller).
  for (bool first = true;; first = false) {
    if (!first) {
      slot.waiting();
      if (buffer.size() == 0) {
        // Keep-alive: the next request has `idle_timeout` to begin.
        link.deadline.after(limits.idle_timeout);
        auto [ec, n] = co_await link.stream.async_read_some(buffer.prepare(4096), kTuple);
        if (ec) co_return;
        buffer.commit(n);
      }
      link.deadline.after(limits.head_timeout);
    }
    http::request_parser<http::empty_body> head;
    head.header_limit(kHeaderLimit);
    // The body limit belongs to the inputs that read a body, not to the head.
    head.body_limit(boost::none);
    beast::error_code ec = parse_buffered(head, buffer);
    if (!ec && !head.is_header_done()) {
      std::tie(ec, std::ignore) =
          co_await http::async_read_header(link.stream, buffer, head, kTuple);
    }
    if (ec) {
      // A head that did not arrive in time, or a client that went away, gets no reply.
      bool parse_error = ec.category() == http::make_error_code(http::error::bad_target).category();
      if (parse_error && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await refuse(link, 400, "Bad Request: " + ec.message());
      }
      co_return;
    }
    slot.working();
    link.deadline.clear();
    Request req = to_request(head.get());
    req.peer_address = peer;
    unsigned version = head.get().version();
    // Only a final "chunked" tells where the body ends. Any other framing would leave
    // its body to be read as the next request.
    TransferFraming framing = transfer_framing(req.headers);
    if (framing == TransferFraming::Invalid) {
      co_await refuse(link, 400, "Bad Request: invalid Transfer-Encoding");
      co_return;
    }
    if (framing == TransferFraming::UnknownCoding) {
      co_await refuse(link, 501, "Not Implemented: unsupported transfer coding");
      co_return;
    }
    // An HTTP/1.0 message with Transfer-Encoding has a framing that HTTP/1.0 peers may
    // read otherwise: it is served, and then the connection ends.
    bool wants_keep_alive =
        head.get().keep_alive() && !(version == 10 && framing != TransferFraming::None);
    H1Body body(link, head);
    RequestContext ctx(req, body);
    Response res = co_await (*shared.service)(ctx);
    bool keep_alive = wants_keep_alive && body.finished();
    if (!co_await write_reply(link, res, version, req.method == "HEAD", keep_alive)) co_return;
    if (!keep_alive) {
      co_await close_gracefully(link);
      co_return;
    }
  }
}

// Whether the connection opens with the HTTP/2 preface; what was read stays in `buffer`.
asio::awaitable<bool> opens_with_h2_preface(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  for (;;) {
    std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
    size_t n = std::min(got.size(), kH2Preface.size());
    if (got.substr(0, n) != kH2Preface.substr(0, n)) co_return false;
    if (n == kH2Preface.size()) co_return true;
    auto [ec, read] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
    if (ec) co_return false;
    buffer.commit(read);
  }
}

asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<const Shared> shared,
                                 std::shared_ptr<ConnectionTable::Slot> slot) {
  auto started = std::chrono::steady_clock::now();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  slot->set_closer([&stream] { stream.close(); });
  struct ForgetCloser {
    ConnectionTable::Slot& slot;
    ~ForgetCloser() { slot.set_closer({}); }
  } forget{*slot};
  bool h2 = false;
  {
    Deadline deadline(stream, shared->limits.check_interval());
    deadline.after(shared->limits.head_timeout);
    h2 = co_await opens_with_h2_preface(stream, buffer);
    if (!h2) {
      Link link{stream, buffer, deadline, shared->limits};
      co_await serve_h1(link, *shared, *slot);
    }
  }
  if (h2) {
    std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
    std::string received(got);
    slot->set_closer({});
    H2Setup setup{shared->service, shared->limits, slot, started};
    co_await serve_h2(stream.release_socket(), std::move(received), std::move(setup));
  }
}

void log_connection_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    KIV_ERROR(kTarget, "connection failed: {}", x.what());
  } catch (...) {
    KIV_ERROR(kTarget, "connection failed");
  }
}

// Accept failures come in bursts (a full descriptor table fails every attempt until a
// descriptor is freed): one line per interval, with the count of those not logged.
class AcceptFailureLog {
 public:
  void note(const beast::error_code& ec) {
    auto now = std::chrono::steady_clock::now();
    if (logged_ && now - last_ < kInterval) {
      ++unlogged_;
      return;
    }
    if (unlogged_ > 0) {
      KIV_WARN(kTarget, "accept failed: {} ({} more failures since the last report)", ec.message(),
               unlogged_);
    } else {
      KIV_WARN(kTarget, "accept failed: {}", ec.message());
    }
    logged_ = true;
    last_ = now;
    unlogged_ = 0;
  }

 private:
  static constexpr auto kInterval = std::chrono::seconds(10);
  bool logged_ = false;
  std::chrono::steady_clock::time_point last_;
  uint64_t unlogged_ = 0;
};

// Accept fails with the system's error numbers.
bool out_of_descriptors(const beast::error_code& ec) {
  int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

asio::awaitable<void> pause(const asio::any_io_executor& ex, std::chrono::milliseconds time) {
  asio::steady_timer timer(ex, time);
  co_await timer.async_wait(kTuple);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<const Shared> shared) {
  ConnectionTable& table = *shared->table;
  AcceptFailureLog failures;
  for (;;) {
    // Every connection busy serving: new ones wait in the listen queue meanwhile.
    while (table.size() >= table.capacity() && !table.has_waiting()) {
      co_await pause(acceptor.get_executor(), std::chrono::milliseconds(10));
    }
    // Each connection lives on a strand of its own, its socket bound to it: the
    // streams of an HTTP/2 connection share one session and must never run at once.
    auto strand = asio::make_strand(acceptor.get_executor());
    auto [ec, socket] = co_await acceptor.async_accept(strand, kTuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      failures.note(ec);
      // Out of descriptors: a connection that only waits gives its descriptor up, and
      // the next attempt follows as soon as it is closed. With nothing to give up, the
      // pause keeps the loop from spinning on a connection it cannot take yet.
      bool freed = out_of_descriptors(ec) && table.evict_longest_waiting();
      co_await pause(acceptor.get_executor(), std::chrono::milliseconds(freed ? 1 : 50));
      continue;
    }
    if (table.size() >= table.capacity()) table.evict_longest_waiting();
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto slot = table.open(strand);
    slot->waiting();
    asio::co_spawn(strand, connection(std::move(socket), shared, std::move(slot)),
                   log_connection_end);
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

struct Server::Impl {
  Runtime& runtime;
  tcp::acceptor acceptor;
  ConnectionLimits limits;
};

std::string SocketAddr::text() const {
  return (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

base::Result<SocketAddr> parse_socket_addr(std::string_view text) {
  base::Error invalid("invalid socket address syntax");
  SocketAddr out;
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return invalid;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    out.v6 = true;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (!all_digits(port) || port.size() > 5) return invalid;
  unsigned long number = std::stoul(std::string(port));
  if (number > 65535) return invalid;
  out.port = static_cast<uint16_t>(number);
  std::string h(host);
  if (out.v6) {
    in6_addr a6;
    if (inet_pton(AF_INET6, h.c_str(), &a6) != 1) return invalid;
    boost::system::error_code ec;
    out.ip = asio::ip::make_address_v6(h, ec).to_string();
    if (ec) return invalid;
  } else {
    // inet_pton takes exactly four decimal parts without leading zeros.
    in_addr a4;
    if (inet_pton(AF_INET, h.c_str(), &a4) != 1) return invalid;
    out.ip = asio::ip::make_address_v4(h).to_string();
  }
  return out;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

base::Result<std::unique_ptr<Server>> Server::bind(Runtime& runtime, const SocketAddr& addr) {
  return bind(runtime, addr, KIV_TRY(ConnectionLimits::from_environment()));
}

base::Result<std::unique_ptr<Server>> Server::bind(Runtime& runtime, const SocketAddr& addr,
                                                   ConnectionLimits limits) {
  if (limits.max_connections == 0) {
    rlimit open_files{};
    uint64_t allowed = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &open_files) == 0) {
      allowed = open_files.rlim_cur == RLIM_INFINITY ? UINT64_MAX : open_files.rlim_cur;
    }
    limits.max_connections = connections_for_open_files(allowed);
  }
  auto fail = [&](const beast::error_code& ec) {
    return base::Error("error binding to " + addr.text() + ": " + ec.message());
  };
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address(addr.ip, ec), addr.port);
  if (ec) return fail(ec);
  tcp::acceptor acceptor(runtime.io());
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail(ec);
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return fail(ec);
  acceptor.bind(endpoint, ec);
  if (ec) return fail(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  return std::unique_ptr<Server>(
      new Server(std::make_unique<Impl>(Impl{runtime, std::move(acceptor), limits})));
}

uint16_t Server::local_port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

base::Status Server::serve(Service service) {
  auto shared = std::make_shared<const Shared>(
      Shared{std::make_shared<const Service>(std::move(service)), impl_->limits,
             ConnectionTable::make(impl_->limits.max_connections)});
  asio::co_spawn(impl_->acceptor.get_executor(), accept_loop(impl_->acceptor, shared),
                 log_connection_end);
  try {
    impl_->runtime.run();
  } catch (const std::exception& e) {
    return base::Error("server failed").caused_by(base::Error(e.what()));
  }
  return {};
}

}  // namespace web
