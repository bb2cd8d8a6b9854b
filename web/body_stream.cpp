#include "web/body_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "web/runtime.hpp"

namespace web {

asio::awaitable<base::Result<Piece>> BodyStream::next() {
  for (;;) {
    std::optional<base::Result<Piece>> got;
    try {
      got.emplace(co_await produce());
    } catch (const std::exception& e) {
      co_return base::Error(std::string("the body's source failed: ") + e.what());
    }
    base::Result<Piece>& piece = *got;
    if (!piece.ok()) co_return std::move(piece).error();
    if (!piece->has_value()) {
      if (length_ && given_ != *length_) {
        co_return base::Error("the body ended after " + std::to_string(given_) + " of " +
                              std::to_string(*length_) + " bytes");
      }
      co_return Piece();
    }
    if ((*piece)->empty()) continue;
    given_ += (*piece)->size();
    if (length_ && given_ > *length_) {
      co_return base::Error("the body went past its length of " + std::to_string(*length_) +
                            " bytes");
    }
    co_return std::move(*piece);
  }
}

namespace {

base::Error system_error(std::string what) {
  return base::Error(std::move(what) + ": " + std::strerror(errno));
}

class FileBody final : public BodyStream {
 public:
  FileBody(int fd, uint64_t offset, uint64_t length)
      : BodyStream(length), fd_(fd), at_(offset), end_(offset + length) {}
  ~FileBody() override { ::close(fd_); }

 protected:
  asio::awaitable<base::Result<Piece>> produce() override {
    if (at_ == end_) co_return Piece();
    size_t want = static_cast<size_t>(std::min<uint64_t>(kPieceSize, end_ - at_));
    int fd = fd_;
    uint64_t at = at_;
    auto read = co_await spawn_blocking([fd, at, want]() -> base::Result<std::string> {
      std::string piece(want, '\0');
      ssize_t n;
      do {
        n = ::pread(fd, piece.data(), want, static_cast<off_t>(at));
      } while (n < 0 && errno == EINTR);
      if (n < 0) return system_error("reading the file failed");
      piece.resize(static_cast<size_t>(n));
      return piece;
    });
    if (!read.ok()) co_return std::move(read).error();
    // A file cut short while it is sent must not end the reply as if it were whole.
    if (read->empty()) co_return base::Error("the file ended before its length");
    at_ += read->size();
    co_return Piece(std::move(read).value());
  }

 private:
  int fd_;
  uint64_t at_;
  uint64_t end_;
};

}  // namespace

base::Result<std::shared_ptr<BodyStream>> file_body(int fd, uint64_t offset,
                                                    std::optional<uint64_t> length) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    base::Error e = system_error("the file cannot be examined");
    ::close(fd);
    return e;
  }
  auto fail = [fd](std::string text) {
    ::close(fd);
    return base::Error(std::move(text));
  };
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (offset > size) return fail("the range starts past the end of the file");
  uint64_t n = length.value_or(size - offset);
  if (n > size - offset) return fail("the range ends past the end of the file");
  return std::shared_ptr<BodyStream>(std::make_shared<FileBody>(fd, offset, n));
}

asio::awaitable<base::Result<std::shared_ptr<BodyStream>>> open_file_body(
    std::string path, uint64_t offset, std::optional<uint64_t> length) {
  co_return co_await spawn_blocking(
      [path = std::move(path), offset, length]() -> base::Result<std::shared_ptr<BodyStream>> {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return system_error("the file cannot be opened");
        return file_body(fd, offset, length);
      });
}

}  // namespace web
