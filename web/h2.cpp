#include "web/h2.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "base/utf8.hpp"
#include "logging/log.hpp"
#include "web/body_stream.hpp"

namespace web {

using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "web::h2";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr uint32_t kMaxConcurrentStreams = 100;
constexpr size_t kWriteChunk = 64 * 1024;
// What a client may send on a stream before the server takes it: the protocol's
// initial window. A body nobody asked for yet waits in at most this much memory.
constexpr int32_t kStreamWindow = 65535;
// Data is acknowledged at once on the connection level (one stream's unread body must
// not stall the others), so a larger connection window only speeds up uploads.
constexpr int32_t kConnectionWindow = 1024 * 1024;
// The body bytes that the streams of one connection may hold at once. A stream past it
// gets no more window until another lets its body go; only the oldest stream still
// reading may go one whole body further, so that readers never wait on each other in
// a circle.
constexpr size_t kHeldBodyBudget = kBodyLimit;
// HTTP/2 counts each header field as its name, its value and 32 bytes.
constexpr size_t kFieldOverhead = 32;

// A timer used as a wake-up signal on the strand: waiting never times out, `notify`
// cancels the wait.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& ex)
      : timer_(ex, std::chrono::steady_clock::time_point::max()) {}
  asio::awaitable<void> wait() {
    timer_.expires_at(std::chrono::steady_clock::time_point::max());
    co_await timer_.async_wait(kTuple);
  }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

struct Stream {
  // What becomes of the body's bytes as they arrive.
  enum class Body {
    Unasked,   // kept, and not returned to the client's window, until a handler asks
    Reading,   // kept for the handler that reads it whole, up to its limit
    Pieces,    // kept until the handler takes it piece by piece, then returned
    Dropping,  // the handler is done: taken and dropped
  };

  Stream(int32_t stream_id, const asio::any_io_executor& ex) : id(stream_id), body_done(ex) {}

  int32_t id;
  Request request;
  size_t head_bytes = 0;  // of the request head, counted as HTTP/2 counts them
  size_t trailer_bytes = 0;
  bool head_too_large = false;
  bool head_done = false;
  Clock::time_point opened = Clock::now();
  // The last time the client sent body bytes, or was given window to send them.
  Clock::time_point progress = opened;

  Body body_mode = Body::Unasked;
  uint64_t reading_order = 0;
  size_t limit = 0;
  std::string body;
  size_t received = 0;  // body bytes that arrived, counted against `limit` when in pieces
  size_t unacked = 0;  // bytes received and not yet returned to the stream's window
  size_t charged = 0;  // bytes counted in the connection's body budget
  bool overflow = false;
  bool ended = false;   // the client sent END_STREAM
  bool closed = false;  // nghttp2 closed the stream
  Signal body_done;

  // The reply while nghttp2 sends it.
  bool replying = false;
  Response response;
  size_t sent = 0;  // of a body of bytes
  // A streamed body: the piece being sent (a view into the body's stream), and how far.
  std::string_view piece;
  size_t piece_sent = 0;
  bool fetching = false;  // the next piece is being made
  bool source_ended = false;
  bool source_failed = false;
  bool all_sent = false;  // the end of the body was handed to nghttp2

  // Whether the reply waits for the client to take more of it (and not for its source).
  bool awaits_client() const {
    if (!replying) return false;
    if (!response.stream()) return sent < response.body().size();
    return !fetching && !all_sent;
  }
};

bool connection_specific(std::string_view name) {
  return base::iequals_ascii(name, "connection") || base::iequals_ascii(name, "keep-alive") ||
         base::iequals_ascii(name, "transfer-encoding") || base::iequals_ascii(name, "upgrade") ||
         base::iequals_ascii(name, "proxy-connection") ||
         base::iequals_ascii(name, "content-length");
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, H2Setup setup)
      : socket_(std::move(socket)),
        peer_(peer_address(socket_)),
        setup_(std::move(setup)),
        writable_(socket_.get_executor()),
        ticker_(socket_.get_executor()),
        idle_since_(setup_.started) {}

  ~Connection() {
    if (session_) nghttp2_session_del(session_);
  }

  bool start() {
    nghttp2_session_callbacks* cb;
    if (nghttp2_session_callbacks_new(&cb) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(cb, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_stream_close);
    nghttp2_option* option;
    if (nghttp2_option_new(&option) != 0) {
      nghttp2_session_callbacks_del(cb);
      return false;
    }
    // Windows are returned as bodies are taken, not as bytes arrive: that is what
    // bounds the bodies a connection holds.
    nghttp2_option_set_no_auto_window_update(option, 1);
    int rv = nghttp2_session_server_new2(&session_, cb, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(cb);
    if (rv != 0) return false;
    nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kHeaderLimit},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
    };
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) {
      return false;
    }
    return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                                 kConnectionWindow) == 0;
  }

  asio::awaitable<void> run(std::string received) {
    auto self = shared_from_this();
    setup_.slot->set_closer([this] { close(); });
    asio::co_spawn(socket_.get_executor(), write_loop(self), asio::detached);
    asio::co_spawn(socket_.get_executor(), tick_loop(self), asio::detached);
    if (feed(received)) {
      std::array<char, 16 * 1024> buf;
      while (!closed_) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf), kTuple);
        if (ec) break;
        if (!feed(std::string_view(buf.data(), n))) break;
      }
    }
    // The client is gone, broke the protocol or ran out of time; replies in flight are
    // dropped.
    close();
  }

 private:
  static Connection& of(void* user_data) { return *static_cast<Connection*>(user_data); }

  bool feed(std::string_view bytes) {
    if (closed_) return false;
    ssize_t rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                          bytes.size());
    writable_.notify();
    if (rv < 0) {
      KIV_DEBUG(kTarget, "session failed: {}", nghttp2_strerror(static_cast<int>(rv)));
      return false;
    }
    return true;
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    for (auto& [id, s] : streams_) {
      s->closed = true;
      s->body_done.notify();
    }
    streams_.clear();
    writable_.notify();
    ticker_.cancel();
    // The descriptor is gone: the connection no longer counts in the server's table,
    // even while handlers of its streams finish.
    setup_.slot->set_closer({});
    setup_.slot.reset();
  }

  // Ends the connection politely: GOAWAY, then close once it is sent.
  void go_away() {
    if (going_away_ || closed_) return;
    going_away_ = true;
    nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
    writable_.notify();
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Connection> self) {
    std::string out;
    while (!self->closed_) {
      out.clear();
      while (out.size() < kWriteChunk) {
        const uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(self->session_, &data);
        if (n < 0) {
          self->close();
          co_return;
        }
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
      if (out.empty()) {
        if (!nghttp2_session_want_read(self->session_) &&
            !nghttp2_session_want_write(self->session_)) {
          self->close();
          co_return;
        }
        co_await self->writable_.wait();
        continue;
      }
      self->writing_since_ = Clock::now();
      auto [ec, n] = co_await asio::async_write(self->socket_, asio::buffer(out), kTuple);
      self->writing_since_.reset();
      if (ec) {
        self->close();
        co_return;
      }
    }
  }

  static asio::awaitable<void> tick_loop(std::shared_ptr<Connection> self) {
    const auto interval = self->setup_.limits.check_interval();
    while (!self->closed_) {
      self->ticker_.expires_after(interval);
      co_await self->ticker_.async_wait(kTuple);
      if (self->closed_) break;
      self->check_deadlines();
    }
  }

  // Closes what waits on the client past its time: the preface, a request head, a
  // connection with nothing to do, a stalled body, a reply the client takes no more of.
  void check_deadlines() {
    const ConnectionLimits& limits = setup_.limits;
    auto now = Clock::now();
    if (!preface_done_ && now - setup_.started > limits.head_timeout) return close();
    if (writing_since_ && now - *writing_since_ > limits.body_timeout) return close();
    if (idle_ && now - idle_since_ > limits.idle_timeout) return go_away();
    std::vector<int32_t> stalled;
    for (const auto& [id, s] : streams_) {
      // A head is one block of frames: nothing else may come until it ends.
      if (!s->head_done) {
        if (now - s->opened > limits.head_timeout) return close();
        continue;
      }
      bool client_sends =
          !s->ended && nghttp2_session_get_stream_local_window_size(session_, id) > 0;
      if ((client_sends || s->awaits_client()) && now - s->progress > limits.body_timeout) {
        stalled.push_back(id);
      }
    }
    for (int32_t id : stalled) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }
    if (!stalled.empty()) writable_.notify();
  }

  // Whether anything is in progress; an idle connection waits for its client.
  void update_idle() {
    if (closed_) return;
    bool idle = streams_.empty() && handlers_ == 0;
    if (idle == idle_) return;
    idle_ = idle;
    if (idle) {
      idle_since_ = Clock::now();
      setup_.slot->waiting();
    } else {
      setup_.slot->working();
    }
  }

  // Requests whose handlers still run or whose heads still arrive.
  size_t live_requests() const {
    size_t heads = 0;
    for (const auto& [id, s] : streams_) {
      if (!s->head_done) ++heads;
    }
    return handlers_ + heads;
  }

  // Returns `n` bytes of `s` to the client's stream window.
  void give_back(Stream& s, size_t n) {
    if (n == 0) return;
    s.unacked -= n;
    s.progress = Clock::now();
    if (!closed_ && !s.closed) nghttp2_session_consume_stream(session_, s.id, n);
    writable_.notify();
  }

  // Whether `s` is the oldest stream still reading its body.
  bool first_reader(const Stream& s) const {
    for (const auto& [id, other] : streams_) {
      if (other.get() != &s && other->body_mode == Stream::Body::Reading && !other->ended &&
          !other->overflow && other->reading_order < s.reading_order) {
        return false;
      }
    }
    return true;
  }

  // Takes what a reading stream received, as far as the budget allows.
  void pump(Stream& s) {
    if (s.body_mode != Stream::Body::Reading || s.overflow) return;
    if (s.body.size() > s.limit) {
      s.overflow = true;
      give_back(s, s.unacked);
      std::string().swap(s.body);
      release(s);
      s.body_done.notify();
      return;
    }
    size_t take = s.unacked;
    if (!s.ended) {
      size_t cap = first_reader(s) ? kHeldBodyBudget + s.limit + 1 : kHeldBodyBudget;
      take = std::min(take, held_ < cap ? cap - held_ : 0);
    }
    give_back(s, take);
    s.charged += take;
    held_ += take;
    if (s.ended) s.body_done.notify();
  }

  // Frees what `s` has counted in the budget, and lets waiting readers go on.
  void release(Stream& s) {
    if (s.charged == 0) return;
    held_ -= s.charged;
    s.charged = 0;
    resume_readers();
  }

  void resume_readers() {
    for (const auto& [id, s] : streams_) {
      if (s->body_mode == Stream::Body::Reading && s->unacked > 0) pump(*s);
    }
  }

  // A body read in pieces past its limit: what is kept goes, and so does all that still
  // comes; the reader learns of it.
  void check_piece_limit(Stream& s) {
    if (s.overflow || s.received <= s.limit) return;
    s.overflow = true;
    give_back(s, s.unacked);
    std::string().swap(s.body);
    s.body_done.notify();
  }

  // The handler takes up to `max_piece` bytes of what arrived, and the client may send
  // as much again.
  std::string take_piece(Stream& s, size_t max_piece) {
    size_t n = std::min(max_piece, s.body.size());
    std::string piece = s.body.substr(0, n);
    s.body.erase(0, n);
    give_back(s, n);
    return piece;
  }

  // The handler is done: what is kept of the body goes, and what still comes is dropped.
  void drop_body(Stream& s) {
    s.body_mode = Stream::Body::Dropping;
    give_back(s, s.unacked);
    std::string().swap(s.body);
    release(s);
  }

  static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Connection& c = of(user);
    // Streams that the client reset still run their handlers: those count too, so
    // opening and resetting streams cannot pile up work.
    if (c.live_requests() >= kMaxConcurrentStreams) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                NGHTTP2_REFUSED_STREAM);
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    auto s = std::make_shared<Stream>(frame->hd.stream_id, c.socket_.get_executor());
    s->request.version = Version::Http2;
    s->request.peer_address = c.peer_;
    c.streams_[frame->hd.stream_id] = std::move(s);
    c.update_idle();
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Connection& c = of(user);
    auto it = c.streams_.find(frame->hd.stream_id);
    if (it == c.streams_.end()) return 0;
    Stream& s = *it->second;
    size_t cost = namelen + valuelen + kFieldOverhead;
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
      // Trailers are counted and not kept: a handler sees the head alone, and the
      // head must not change under a running handler.
      s.trailer_bytes += cost;
      return s.trailer_bytes > kHeaderLimit ? NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE : 0;
    }
    // HPACK lets a few bytes stand for a long field: the decoded size is what counts,
    // and nothing past the limit is stored.
    s.head_bytes += cost;
    if (s.head_too_large) return 0;
    if (s.head_bytes > kHeaderLimit) {
      s.head_too_large = true;
      s.request.headers = Headers();
      std::string().swap(s.request.target);
      return 0;
    }
    Request& req = s.request;
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      req.method = std::move(v);
    } else if (n == ":path") {
      req.target = std::move(v);
    } else if (n == ":authority") {
      if (!req.headers.contains("host")) req.headers.add("host", std::move(v));
    } else if (!n.empty() && n.front() != ':') {
      req.headers.add(std::string(n), std::move(v));
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Connection& c = of(user);
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
      c.preface_done_ = true;
    }
    auto it = c.streams_.find(frame->hd.stream_id);
    if (it == c.streams_.end()) return 0;
    auto& s = it->second;
    bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      // The head is complete: the handler starts now, the body follows as it arrives.
      s->head_done = true;
      s->progress = Clock::now();
      if (end_stream) s->ended = true;
      asio::co_spawn(c.socket_.get_executor(), serve_stream(c.shared_from_this(), s),
                     asio::detached);
    } else if (end_stream) {
      s->ended = true;
      c.pump(*s);
      c.resume_readers();
      s->body_done.notify();
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session* session, uint8_t, int32_t stream_id,
                           const uint8_t* data, size_t len, void* user) {
    Connection& c = of(user);
    nghttp2_session_consume_connection(session, len);
    auto it = c.streams_.find(stream_id);
    if (it == c.streams_.end()) return 0;
    Stream& s = *it->second;
    s.progress = Clock::now();
    s.unacked += len;
    if (s.body_mode == Stream::Body::Dropping || s.overflow) {
      c.give_back(s, s.unacked);
      return 0;
    }
    s.body.append(reinterpret_cast<const char*>(data), len);
    s.received += len;
    if (s.body_mode == Stream::Body::Pieces) {
      c.check_piece_limit(s);
      s.body_done.notify();
      return 0;
    }
    c.pump(s);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    Connection& c = of(user);
    auto it = c.streams_.find(stream_id);
    if (it == c.streams_.end()) return 0;
    auto s = it->second;
    s->closed = true;
    s->body_done.notify();
    c.streams_.erase(it);
    // What its handler charged stays charged until the handler ends; the others may
    // no longer wait behind it.
    c.resume_readers();
    c.update_idle();
    return 0;
  }

  static ssize_t read_reply(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                            nghttp2_data_source* source, void* user) {
    auto* s = static_cast<Stream*>(source->ptr);
    if (s->response.stream()) return of(user).read_streamed(*s, buf, length, flags);
    std::string_view body = s->response.body();
    size_t n = std::min(length, body.size() - s->sent);
    std::memcpy(buf, body.data() + s->sent, n);
    s->sent += n;
    s->progress = Clock::now();
    if (s->sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // nghttp2 asks for data only while the stream's and the connection's windows are
  // open: the next piece is made only then, and the stream waits (deferred) until it is.
  ssize_t read_streamed(Stream& s, uint8_t* buf, size_t length, uint32_t* flags) {
    if (s.piece_sent == s.piece.size()) {
      // A broken source resets the stream: the client never takes a part for the whole.
      if (s.source_failed) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      if (s.source_ended) {
        s.all_sent = true;
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
      }
      if (!s.fetching) {
        auto it = streams_.find(s.id);
        if (it == streams_.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        s.fetching = true;
        s.piece = {};
        s.piece_sent = 0;
        asio::co_spawn(socket_.get_executor(), fetch_piece(shared_from_this(), it->second),
                       asio::detached);
      }
      return NGHTTP2_ERR_DEFERRED;
    }
    size_t n = std::min(length, s.piece.size() - s.piece_sent);
    std::memcpy(buf, s.piece.data() + s.piece_sent, n);
    s.piece_sent += n;
    s.progress = Clock::now();
    return static_cast<ssize_t>(n);
  }

  static asio::awaitable<void> fetch_piece(std::shared_ptr<Connection> self,
                                           std::shared_ptr<Stream> s) {
    // Started from nghttp2's read callback: a piece made at once must not be handed
    // over (and the stream resumed) before the callback has deferred the stream.
    co_await asio::post(self->socket_.get_executor(), asio::use_awaitable);
    if (self->closed_ || s->closed) co_return;
    std::shared_ptr<BodyStream> source = s->response.stream();
    auto piece = co_await source->next();
    s->fetching = false;
    s->progress = Clock::now();
    if (self->closed_ || s->closed) co_return;
    if (!piece.ok()) {
      KIV_WARN(kTarget, "reply body broken off: {}", piece.error().one_line());
      s->source_failed = true;
    } else if (!piece->has_value()) {
      s->source_ended = true;
    } else {
      s->piece = **piece;
    }
    nghttp2_session_resume_data(self->session_, s->id);
    self->writable_.notify();
  }

  class Body final : public BodySource {
   public:
    Body(std::shared_ptr<Connection> c, std::shared_ptr<Stream> s)
        : c_(std::move(c)), s_(std::move(s)) {}
    asio::awaitable<base::Result<std::string>> read(size_t limit) override {
      if (taken_) co_return base::Error("the request body was read before");
      taken_ = true;
      Stream& s = *s_;
      s.body_mode = Stream::Body::Reading;
      s.limit = limit;
      s.reading_order = c_->next_reading_order_++;
      c_->pump(s);
      while (!s.ended && !s.closed && !s.overflow) co_await s.body_done.wait();
      if (s.overflow) co_return base::Error(std::string(kLengthLimitExceeded));
      if (!s.ended) co_return base::Error("the stream was closed before its body ended");
      co_return std::move(s.body);
    }

    asio::awaitable<base::Result<std::string>> read_some(size_t limit, size_t max_piece) override {
      Stream& s = *s_;
      if (taken_ && s.body_mode != Stream::Body::Pieces) {
        co_return base::Error("the request body was read before");
      }
      if (!taken_) {
        taken_ = true;
        s.body_mode = Stream::Body::Pieces;
        s.limit = limit;
        c_->check_piece_limit(s);
      }
      for (;;) {
        if (s.overflow) co_return base::Error(std::string(kLengthLimitExceeded));
        if (!s.body.empty()) co_return c_->take_piece(s, std::max<size_t>(max_piece, 1));
        if (s.ended) co_return std::string();
        if (s.closed) co_return base::Error("the stream was closed before its body ended");
        co_await s.body_done.wait();
      }
    }

   private:
    std::shared_ptr<Connection> c_;
    std::shared_ptr<Stream> s_;
    bool taken_ = false;
  };

  static asio::awaitable<Response> answer(std::shared_ptr<Connection> self,
                                          std::shared_ptr<Stream> s) {
    if (s->head_too_large) {
      co_return make_reply(400, kTextPlainUtf8, "Bad Request: header limit exceeded");
    }
    Body body(self, s);
    RequestContext ctx(s->request, body);
    co_return co_await (*self->setup_.service)(ctx);
  }

  static asio::awaitable<void> serve_stream(std::shared_ptr<Connection> self,
                                            std::shared_ptr<Stream> s) {
    ++self->handlers_;
    std::optional<Response> res;
    try {
      res = co_await answer(self, s);
    } catch (const std::exception& e) {
      KIV_ERROR(kTarget, "stream failed: {}", e.what());
    }
    --self->handlers_;
    // A reply sent while the client is still sending a body that nobody reads leaves
    // some clients waiting for the stream to end (and others treat a RST_STREAM as a
    // failure): the rest of the body is taken, unstored, before the reply goes out.
    self->drop_body(*s);
    self->update_idle();
    while (!s->ended && !s->closed) co_await s->body_done.wait();
    if (!res) res = make_reply(500, kTextPlainUtf8, "Internal Server Error");
    self->submit(*s, std::move(*res));
  }

  void submit(Stream& s, Response res) {
    if (closed_ || s.closed) return;
    s.response = std::move(res);
    s.replying = true;
    s.progress = Clock::now();
    bool head_only = s.request.method == "HEAD";
    std::string status = std::to_string(s.response.status());
    const auto& stream = s.response.stream();
    std::optional<uint64_t> known =
        stream ? stream->length() : std::optional<uint64_t>(s.response.body().size());
    std::string length = known ? std::to_string(*known) : std::string();
    std::vector<std::string> names;
    names.reserve(s.response.headers().size());
    std::vector<nghttp2_nv> nv;
    nv.reserve(s.response.headers().size() + 2);
    auto add = [&](std::string_view n, std::string_view v) {
      nv.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                              reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(),
                              v.size(), NGHTTP2_NV_FLAG_NONE});
    };
    add(":status", status);
    for (const auto& f : s.response.headers()) {
      if (connection_specific(f.name)) continue;
      names.push_back(base::ascii_lower(f.name));
      add(names.back(), f.value);
    }
    // A body of unknown length ends with the stream.
    if (known) add("content-length", length);
    nghttp2_data_provider provider{};
    provider.source.ptr = &s;
    provider.read_callback = read_reply;
    bool has_data = !head_only && known != uint64_t{0};
    if (!has_data) {
      s.sent = s.response.body().size();
      s.all_sent = true;
    }
    int rv = nghttp2_submit_response(session_, s.id, nv.data(), nv.size(),
                                     has_data ? &provider : nullptr);
    if (rv != 0) KIV_DEBUG(kTarget, "reply not sent: {}", nghttp2_strerror(rv));
    writable_.notify();
  }

  tcp::socket socket_;
  std::string peer_;
  H2Setup setup_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::shared_ptr<Stream>> streams_;
  Signal writable_;
  asio::steady_timer ticker_;
  bool closed_ = false;
  bool going_away_ = false;
  bool preface_done_ = false;
  // Idle from the start: until the first stream the connection only waits.
  bool idle_ = true;
  Clock::time_point idle_since_;
  std::optional<Clock::time_point> writing_since_;
  size_t handlers_ = 0;
  size_t held_ = 0;  // body bytes charged by the streams, see kHeldBodyBudget
  uint64_t next_reading_order_ = 0;
};

}  // namespace

std::string peer_address(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  // An IPv4 client of a dual-stack listener shows as ::ffff:a.b.c.d.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

asio::awaitable<void> serve_h2(tcp::socket socket, std::string received, H2Setup setup) {
  auto c = std::make_shared<Connection>(std::move(socket), std::move(setup));
  if (!c->start()) co_return;
  co_await c->run(std::move(received));
}

}  // namespace web
