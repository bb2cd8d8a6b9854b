#pragma once
// Reply bodies sent in pieces as the client takes them: a file, or the pieces a
// generator gives. The server asks for the next piece only once the previous one has
// been written (HTTP/1.1) or the stream's window lets it go (HTTP/2), so a reply holds
// about one piece in memory however long it is.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace web {

namespace asio = boost::asio;

// The size of the pieces a file is read in.
inline constexpr size_t kPieceSize = 64 * 1024;

// A piece of a body as a generator gives it, or nothing at the end.
using Piece = std::optional<std::string>;
// A piece as the stream hands it out: a view into the stream's own buffer.
using PieceView = std::optional<std::string_view>;

class BodyStream {
 public:
  // `length`, when known, is sent as Content-Length; without it the reply is chunked
  // (HTTP/1.1), sent until the connection ends (HTTP/1.0), or sent as DATA frames
  // until the end (HTTP/2).
  explicit BodyStream(std::optional<uint64_t> length) : length_(length) {}
  virtual ~BodyStream() = default;
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  std::optional<uint64_t> length() const { return length_; }

  // The next piece, never empty, or nothing at the end; the view stays valid until the
  // next call. A failure of the source, or a source that gives more or fewer bytes than
  // its length, is an error: the reply is then broken off, never presented as complete.
  // Not called again after an error.
  asio::awaitable<base::Result<PieceView>> next();

 protected:
  // The source's next piece (empty pieces are skipped), or nothing at the end. The view
  // stays valid until produce() gives another piece that is not empty: the buffer of a
  // piece is reused for the next, so a stream holds one piece whatever its length.
  virtual asio::awaitable<base::Result<PieceView>> produce() = 0;

 private:
  // The source's next piece that is not empty, its end, or its failure (an exception
  // included).
  asio::awaitable<base::Result<PieceView>> take();
  base::Error too_long() const;

  std::optional<uint64_t> length_;
  uint64_t given_ = 0;
  bool ended_ = false;
};

// The bytes of `path` from `offset`: `length` bytes, or up to the end of the file. The
// file is opened and read on the blocking pool. Fails when it cannot be opened, is no
// regular file, or the range passes its end.
asio::awaitable<base::Result<std::shared_ptr<BodyStream>>> open_file_body(
    std::string path, uint64_t offset = 0, std::optional<uint64_t> length = std::nullopt);

// The same for an open descriptor of a regular file, which the stream owns from now on
// (it is closed on failure too). Reads with pread: the descriptor's offset is unused.
base::Result<std::shared_ptr<BodyStream>> file_body(int fd, uint64_t offset = 0,
                                                    std::optional<uint64_t> length = std::nullopt);

// A body made by `generate`, a callable returning asio::awaitable<base::Result<Piece>>:
// called for each piece until it gives nothing (the end) or an error. It runs on the
// connection's executor: work that blocks goes through spawn_blocking.
template <class F>
std::shared_ptr<BodyStream> generated_body(F generate,
                                           std::optional<uint64_t> length = std::nullopt) {
  class Generated final : public BodyStream {
   public:
    Generated(F f, std::optional<uint64_t> n) : BodyStream(n), f_(std::move(f)) {}

   protected:
    asio::awaitable<base::Result<PieceView>> produce() override {
      base::Result<Piece> piece = co_await f_();
      if (!piece.ok()) co_return std::move(piece).error();
      if (!piece->has_value()) co_return PieceView();
      if ((*piece)->empty()) co_return PieceView(std::string_view());
      held_ = std::move(**piece);
      co_return PieceView(held_);
    }

   private:
    F f_;
    std::string held_;
  };
  return std::make_shared<Generated>(std::move(generate), length);
}

}  // namespace web
