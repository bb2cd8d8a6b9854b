#include "web/h2.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <map>

#include "logging/log.hpp"

namespace web {

using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "web::h2";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// What a stream keeps of a body: one byte past the limit tells that it was exceeded.
constexpr size_t kStoredBodyMax = kBodyLimit + 1;
constexpr uint32_t kMaxConcurrentStreams = 100;
constexpr size_t kWriteChunk = 64 * 1024;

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
  Stream(int32_t id, const asio::any_io_executor& ex) : id(id), body_done(ex) {}

  int32_t id;
  Request request;
  std::string body;
  bool body_overflow = false;
  bool ended = false;   // the client sent END_STREAM
  bool closed = false;  // nghttp2 closed the stream
  Signal body_done;
  // The reply while nghttp2 sends it.
  Response response;
  size_t sent = 0;
};

bool connection_specific(std::string_view name) {
  return iequals(name, "connection") || iequals(name, "keep-alive") ||
         iequals(name, "transfer-encoding") || iequals(name, "upgrade") ||
         iequals(name, "proxy-connection") || iequals(name, "content-length");
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const Service> service)
      : socket_(std::move(socket)),
        peer_(peer_address(socket_)),
        service_(std::move(service)),
        writable_(socket_.get_executor()) {}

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
    int rv = nghttp2_session_server_new(&session_, cb, this);
    nghttp2_session_callbacks_del(cb);
    if (rv != 0) return false;
    nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, 64 * 1024},
    };
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
  }

  asio::awaitable<void> run(std::string received) {
    auto self = shared_from_this();
    asio::co_spawn(socket_.get_executor(), write_loop(self), asio::detached);
    if (feed(received)) {
      std::array<char, 16 * 1024> buf;
      while (!closed_) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf), kTuple);
        if (ec) break;
        if (!feed(std::string_view(buf.data(), n))) break;
      }
    }
    // The client is gone or broke the protocol; replies in flight are dropped.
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
      auto [ec, n] = co_await asio::async_write(self->socket_, asio::buffer(out), kTuple);
      if (ec) {
        self->close();
        co_return;
      }
    }
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Connection& c = of(user);
    auto s = std::make_shared<Stream>(frame->hd.stream_id, c.socket_.get_executor());
    s->request.version = Version::Http2;
    s->request.peer_address = c.peer_;
    c.streams_[frame->hd.stream_id] = std::move(s);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Connection& c = of(user);
    auto it = c.streams_.find(frame->hd.stream_id);
    if (it == c.streams_.end()) return 0;
    Request& req = it->second->request;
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
    auto it = c.streams_.find(frame->hd.stream_id);
    if (it == c.streams_.end()) return 0;
    auto& s = it->second;
    bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      // The head is complete: the handler starts now, the body follows as it arrives.
      if (end_stream) s->ended = true;
      asio::co_spawn(c.socket_.get_executor(), serve_stream(c.shared_from_this(), s),
                     asio::detached);
    } else if (end_stream) {
      s->ended = true;
      s->body_done.notify();
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                           size_t len, void* user) {
    Connection& c = of(user);
    auto it = c.streams_.find(stream_id);
    if (it == c.streams_.end()) return 0;
    Stream& s = *it->second;
    if (s.body_overflow || s.body.size() + len > kStoredBodyMax) {
      s.body_overflow = true;
      s.body.clear();
    } else {
      s.body.append(reinterpret_cast<const char*>(data), len);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    Connection& c = of(user);
    auto it = c.streams_.find(stream_id);
    if (it == c.streams_.end()) return 0;
    it->second->closed = true;
    it->second->body_done.notify();
    c.streams_.erase(it);
    return 0;
  }

  static ssize_t read_reply(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                            nghttp2_data_source* source, void*) {
    auto* s = static_cast<Stream*>(source->ptr);
    std::string_view body = s->response.body();
    size_t n = std::min(length, body.size() - s->sent);
    std::memcpy(buf, body.data() + s->sent, n);
    s->sent += n;
    if (s->sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  class Body final : public BodySource {
   public:
    explicit Body(std::shared_ptr<Stream> s) : s_(std::move(s)) {}
    asio::awaitable<base::Result<std::string>> read(size_t limit) override {
      while (!s_->ended && !s_->closed) co_await s_->body_done.wait();
      if (!s_->ended) co_return base::Error("the stream was closed before its body ended");
      if (s_->body_overflow || s_->body.size() > limit) {
        co_return base::Error(std::string(kLengthLimitExceeded));
      }
      co_return std::move(s_->body);
    }

   private:
    std::shared_ptr<Stream> s_;
  };

  static asio::awaitable<void> serve_stream(std::shared_ptr<Connection> self,
                                            std::shared_ptr<Stream> s) {
    Body body(s);
    RequestContext ctx(s->request, body);
    Response res = co_await (*self->service_)(ctx);
    // A reply sent while the client is still sending a body that nobody reads leaves
    // some clients waiting for the stream to end (and others treat a RST_STREAM as a
    // failure): the rest of the body is taken, unstored, before the reply goes out.
    while (!s->ended && !s->closed) co_await s->body_done.wait();
    self->submit(*s, std::move(res));
  }

  void submit(Stream& s, Response res) {
    if (closed_ || s.closed) return;
    s.response = std::move(res);
    bool head_only = s.request.method == "HEAD";
    std::string status = std::to_string(s.response.status());
    std::string length = std::to_string(s.response.body().size());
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
      names.push_back(lower(f.name));
      add(names.back(), f.value);
    }
    add("content-length", length);
    nghttp2_data_provider provider{};
    provider.source.ptr = &s;
    provider.read_callback = read_reply;
    bool has_data = !head_only && !s.response.body().empty();
    int rv = nghttp2_submit_response(session_, s.id, nv.data(), nv.size(),
                                     has_data ? &provider : nullptr);
    if (rv != 0) KIV_DEBUG(kTarget, "reply not sent: {}", nghttp2_strerror(rv));
    writable_.notify();
  }

  tcp::socket socket_;
  std::string peer_;
  std::shared_ptr<const Service> service_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::shared_ptr<Stream>> streams_;
  Signal writable_;
  bool closed_ = false;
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

asio::awaitable<void> serve_h2(tcp::socket socket, std::string received,
                               std::shared_ptr<const Service> service) {
  auto c = std::make_shared<Connection>(std::move(socket), std::move(service));
  if (!c->start()) co_return;
  co_await c->run(std::move(received));
}

}  // namespace web
