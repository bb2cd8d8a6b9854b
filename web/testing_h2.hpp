#pragma once
// HTTP/2 from the client's side, for tests of the server over real sockets: frames
// written by hand (to send what no well-behaved client sends), the replies they get
// decoded, and a flow-controlled client session over libnghttp2 for bodies.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/raw_socket.hpp"

namespace web::testing::h2 {

inline constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kGoaway = 7,
                         kWindowUpdate = 8, kContinuation = 9;
inline constexpr uint8_t kEndStream = 1, kEndHeaders = 4, kAck = 1;

// A frame: 24-bit length, type, flags, 31-bit stream id, payload.
inline std::string frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
  std::string f;
  f += static_cast<char>((payload.size() >> 16) & 0xff);
  f += static_cast<char>((payload.size() >> 8) & 0xff);
  f += static_cast<char>(payload.size() & 0xff);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>((stream >> shift) & 0xff);
  f.append(payload);
  return f;
}

// The preface and an empty SETTINGS frame: what a client sends first.
inline std::string opening() { return std::string(kPreface) + frame(kSettings, 0, 0, ""); }

// An HPACK integer with a `prefix`-bit prefix, the first byte's other bits `flags`.
inline std::string hpack_int(uint64_t value, int prefix, uint8_t flags) {
  std::string out;
  uint64_t max = (1u << prefix) - 1;
  if (value < max) {
    out += static_cast<char>(flags | value);
    return out;
  }
  out += static_cast<char>(flags | max);
  value -= max;
  while (value >= 128) {
    out += static_cast<char>((value % 128) | 128);
    value /= 128;
  }
  out += static_cast<char>(value);
  return out;
}

inline std::string hpack_text(std::string_view s) {
  return hpack_int(s.size(), 7, 0) + std::string(s);
}

// A field as a literal with a literal name (no Huffman coding); `indexed` also enters
// it into the dynamic table, where it becomes index 62.
inline std::string literal(std::string_view name, std::string_view value, bool indexed = false) {
  return std::string(1, indexed ? '\x40' : '\0') + hpack_text(name) + hpack_text(value);
}

// A reference to entry `index` of the static or dynamic table.
inline std::string indexed(uint64_t index) { return hpack_int(index, 7, 0x80); }

// The pseudo-header fields of a request.
inline std::string request_fields(std::string_view method, std::string_view path) {
  return literal(":method", method) + literal(":path", path) + literal(":scheme", "http") +
         literal(":authority", "x");
}

// `bytes` in pieces of the default largest frame payload, at least one piece.
inline std::vector<std::string_view> frame_pieces(std::string_view bytes) {
  constexpr size_t kMaxFrame = 16384;
  std::vector<std::string_view> out;
  size_t at = 0;
  do {
    out.push_back(bytes.substr(at, kMaxFrame));
    at += out.back().size();
  } while (at < bytes.size());
  return out;
}

// A header block as HEADERS and as many CONTINUATION frames as 16 KiB frames need.
inline std::string header_frames(uint32_t stream, std::string_view block, bool end_stream,
                                 bool end_headers = true) {
  std::vector<std::string_view> pieces = frame_pieces(block);
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    uint8_t flags = (i + 1 == pieces.size() && end_headers) ? kEndHeaders : 0;
    if (i == 0) {
      out += frame(kHeaders, flags | (end_stream ? kEndStream : 0), stream, pieces[i]);
    } else {
      out += frame(kContinuation, flags, stream, pieces[i]);
    }
  }
  return out;
}

inline std::string data_frames(uint32_t stream, std::string_view body, bool end_stream) {
  std::vector<std::string_view> pieces = frame_pieces(body);
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    out += frame(kData, (i + 1 == pieces.size() && end_stream) ? kEndStream : 0, stream, pieces[i]);
  }
  return out;
}

struct Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t stream = 0;
  std::string payload;
};

// The complete frames of what a server sent (its preface is SETTINGS, no magic).
inline std::vector<Frame> parse_frames(std::string_view bytes) {
  std::vector<Frame> out;
  for (size_t at = 0; at + 9 <= bytes.size();) {
    auto byte = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    size_t len = (byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2);
    if (at + 9 + len > bytes.size()) break;
    Frame f;
    f.type = static_cast<uint8_t>(byte(at + 3));
    f.flags = static_cast<uint8_t>(byte(at + 4));
    f.stream = ((byte(at + 5) << 24) | (byte(at + 6) << 16) | (byte(at + 7) << 8) | byte(at + 8)) &
               0x7fffffff;
    f.payload = std::string(bytes.substr(at + 9, len));
    out.push_back(std::move(f));
    at += 9 + len;
  }
  return out;
}

inline uint32_t be32(std::string_view p, size_t at = 0) {
  uint32_t v = 0;
  for (size_t i = at; i < at + 4 && i < p.size(); ++i)
    v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// What one stream got back.
struct Reply {
  int status = 0;
  std::string data;
  bool ended = false;
  std::optional<uint32_t> reset;  // the RST_STREAM error code
};

// The replies of every stream, and the GOAWAY error code if one came.
struct Replies {
  std::map<uint32_t, Reply> streams;
  std::optional<uint32_t> goaway;
  size_t stream_window_updates = 0;  // WINDOW_UPDATE frames for streams (not the connection)
};

// Decodes the server's frames; header blocks go through nghttp2's HPACK decoder.
inline Replies decode(const std::vector<Frame>& frames) {
  Replies out;
  nghttp2_hd_inflater* inflater = nullptr;
  nghttp2_hd_inflate_new(&inflater);
  std::string block;
  uint32_t block_stream = 0;
  for (const Frame& f : frames) {
    if (f.type == kHeaders || f.type == kContinuation) {
      if (f.type == kHeaders) {
        block.clear();
        block_stream = f.stream;
      }
      block += f.payload;
      if (f.flags & kEndStream) out.streams[f.stream].ended = true;
      if (!(f.flags & kEndHeaders)) continue;
      auto* in = reinterpret_cast<const uint8_t*>(block.data());
      size_t left = block.size();
      for (;;) {
        nghttp2_nv nv;
        int flags = 0;
        ssize_t n = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
        if (n < 0) break;
        in += n;
        left -= static_cast<size_t>(n);
        if (flags & NGHTTP2_HD_INFLATE_EMIT) {
          std::string_view name(reinterpret_cast<const char*>(nv.name), nv.namelen);
          if (name == ":status") {
            out.streams[block_stream].status =
                std::stoi(std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
          }
        }
        if (flags & NGHTTP2_HD_INFLATE_FINAL) {
          nghttp2_hd_inflate_end_headers(inflater);
          break;
        }
        if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) break;
      }
    } else if (f.type == kData) {
      out.streams[f.stream].data += f.payload;
      if (f.flags & kEndStream) out.streams[f.stream].ended = true;
    } else if (f.type == kRstStream) {
      out.streams[f.stream].reset = be32(f.payload);
    } else if (f.type == kGoaway) {
      out.goaway = be32(f.payload, 4);
    } else if (f.type == kWindowUpdate && f.stream != 0) {
      ++out.stream_window_updates;
    }
  }
  nghttp2_hd_inflate_del(inflater);
  return out;
}

// The raw connection every frame helper here speaks over.
using Socket = kiv_test::RawSocket;

// A client session over libnghttp2: it keeps to the server's flow-control windows and
// settings, as browsers and curl do.
class Client {
 public:
  struct Result {
    int status = 0;
    std::map<std::string, std::string> headers;  // the reply's fields but :status
    std::string data;                            // unless a data sink takes it
    size_t data_bytes = 0;
    bool closed = false;
    uint32_t error = 0;
  };

  // With `manual_windows`, received data is returned to the server's windows only
  // through consume(): a client that reads as slowly as a test wants.
  explicit Client(uint16_t port, bool manual_windows = false) : socket_(port) {
    nghttp2_session_callbacks* cb;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_close);
    nghttp2_option* option;
    nghttp2_option_new(&option);
    nghttp2_option_set_no_auto_window_update(option, manual_windows ? 1 : 0);
    nghttp2_session_client_new2(&session_, cb, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }

  // Received data goes to `sink` instead of the results: a large body is checked
  // without being held.
  void set_data_sink(std::function<void(int32_t, std::string_view)> sink) {
    sink_ = std::move(sink);
  }
  // Returns `n` received bytes of stream `id` to the windows (manual windows only).
  void consume(int32_t id, size_t n) { nghttp2_session_consume(session_, id, n); }
  // Resets stream `id` with CANCEL.
  void cancel(int32_t id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, 8); }
  ~Client() { nghttp2_session_del(session_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return socket_.connected(); }

  // Opens a stream; its body is sent as the windows allow.
  int32_t request(const std::string& method, const std::string& path, std::string body = {},
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    size_t size = body.size();
    return request_filled(method, path, std::move(body), size, 'x', std::move(headers));
  }

  // A request whose body is `prefix` followed by `fill` up to `size` bytes.
  int32_t request_filled(const std::string& method, const std::string& path, std::string prefix,
                         size_t size, char fill,
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", method}, {":path", path}, {":scheme", "http"}, {":authority", "x"}};
    for (auto& h : headers) fields.push_back(std::move(h));
    std::vector<nghttp2_nv> nv;
    for (auto& [n, v] : fields) {
      nv.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(n.data()),
                              reinterpret_cast<uint8_t*>(v.data()), n.size(), v.size(),
                              NGHTTP2_NV_FLAG_NONE});
    }
    auto body_state = std::make_unique<Body>(Body{std::move(prefix), size, fill, 0, this});
    nghttp2_data_provider provider{};
    provider.source.ptr = body_state.get();
    provider.read_callback = read_body;
    bool has_body = size > 0;
    int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(),
                                        has_body ? &provider : nullptr, nullptr);
    bodies_.push_back(std::move(body_state));
    results_[id];
    return id;
  }

  // Exchanges frames until every stream closed, `until` holds, or `limit` passes.
  // False when the connection failed.
  bool run(std::chrono::milliseconds limit, const std::function<bool()>& until = {}) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const uint8_t* data;
      for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;) {
        if (!socket_.send(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(n)))) return false;
      }
      if (until && until()) return true;
      if (open_streams() == 0 && !until) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      pollfd p{socket_.fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 20))) < 0) return false;
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::recv(socket_.fd(), buf, sizeof buf, 0);
      if (n <= 0) return false;
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<uint8_t*>(buf),
                                   static_cast<size_t>(n)) < 0) {
        return false;
      }
    }
  }

  const Result& result(int32_t id) { return results_[id]; }
  // Body bytes handed to the connection so far, every stream together.
  size_t body_bytes_sent() const { return sent_; }
  size_t open_streams() const {
    size_t n = 0;
    for (const auto& [id, r] : results_) n += r.closed ? 0 : 1;
    return n;
  }

 private:
  struct Body {
    std::string prefix;
    size_t size;
    char fill;
    size_t at;
    Client* client;
  };

  static Client& of(void* user) { return *static_cast<Client*>(user); }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    auto& r = of(user).results_[frame->hd.stream_id];
    if (n == ":status") {
      r.status = std::stoi(v);
    } else {
      r.headers[std::string(n)] = std::move(v);
    }
    return 0;
  }
  static int on_data(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len,
                     void* user) {
    Client& c = of(user);
    auto& r = c.results_[id];
    r.data_bytes += len;
    if (c.sink_) {
      c.sink_(id, std::string_view(reinterpret_cast<const char*>(data), len));
    } else {
      r.data.append(reinterpret_cast<const char*>(data), len);
    }
    return 0;
  }
  static int on_close(nghttp2_session*, int32_t id, uint32_t error, void* user) {
    auto& r = of(user).results_[id];
    r.closed = true;
    r.error = error;
    return 0;
  }
  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void*) {
    auto* b = static_cast<Body*>(source->ptr);
    size_t n = std::min(length, b->size - b->at);
    size_t from_prefix = b->at < b->prefix.size() ? std::min(n, b->prefix.size() - b->at) : 0;
    std::memcpy(buf, b->prefix.data() + b->at, from_prefix);
    std::memset(buf + from_prefix, b->fill, n - from_prefix);
    b->at += n;
    b->client->sent_ += n;
    if (b->at == b->size) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  Socket socket_;
  nghttp2_session* session_ = nullptr;
  std::vector<std::unique_ptr<Body>> bodies_;
  std::map<int32_t, Result> results_;
  size_t sent_ = 0;
  std::function<void(int32_t, std::string_view)> sink_;
};

}  // namespace web::testing::h2
