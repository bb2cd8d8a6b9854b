/*
 * Checks the pieces of a body source against its declared length and provides the source that
 * reads a file. Data flows from produce() through take(), which drops empty pieces and turns
 * exceptions into errors, to next(), which counts the bytes. File reads run on the blocking pool
 * and fill one buffer, so a view must be used before the next call.
 */
#include "web/body_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "web/runtime.hpp"

namespace web {

// With length 3 and pieces "ab" and "c", "ab" goes out at once with `given_` at 2; "c" brings it
// to 3 and is held until another take() reports the end.
asio::awaitable<base::Result<PieceView>> BodyStream::next() {
  // After the end the source is not asked again.
  if (ended_) co_return PieceView();
  auto piece = co_await take();
  if (!piece.ok()) co_return std::move(piece).error();
  if (!piece->has_value()) {
    ended_ = true;
    if (length_ && given_ != *length_) {
      co_return base::Error("the body ended after " + std::to_string(given_) + " of " +
                            std::to_string(*length_) + " bytes");
    }
    co_return PieceView();
  }
  given_ += (*piece)->size();
  if (length_ && given_ > *length_) co_return too_long();
  if (length_ && given_ == *length_) {
    // The last bytes go out only once the source has ended where it said: otherwise a
    // client would hold a body of the right length that is not the whole. An end or
    // an empty piece leaves the last piece's view valid.
    auto after = co_await take();
    if (!after.ok()) co_return std::move(after).error();
    if (after->has_value()) co_return too_long();
    ended_ = true;
  }
  co_return std::move(piece);
}

asio::awaitable<base::Result<PieceView>> BodyStream::take() {
  for (;;) {
    // Filled inside the try block and used after it, hence the optional.
    std::optional<base::Result<PieceView>> got;
    try {
      got.emplace(co_await produce());
    } catch (const std::exception& e) {
      co_return base::Error(std::string("the body's source failed: ") + e.what());
    }
    // A failure, the end and a piece with bytes all leave the loop; only an empty piece asks the
    // source again.
    if (!got->ok() || !(*got)->has_value() || !(**got)->empty()) co_return std::move(*got);
  }
}

base::Error BodyStream::too_long() const {
  return base::Error("the body went past its length of " + std::to_string(*length_) + " bytes");
}

namespace {

// Reads errno, so call it before anything else that may change it.
base::Error system_error(std::string what) {
  return base::Error(std::move(what) + ": " + std::strerror(errno));
}

// Owns the descriptor and sends the bytes from `at_` up to but not including `end_`.
class FileBody final : public BodyStream {
 public:
  FileBody(int fd, uint64_t offset, uint64_t length)
      : BodyStream(length), fd_(fd), at_(offset), end_(offset + length) {}
  ~FileBody() override { ::close(fd_); }

 protected:
  asio::awaitable<base::Result<PieceView>> produce() override {
    if (at_ == end_) co_return PieceView();
    // A range of 131082 bytes is asked for as 65536, 65536 and 10.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kPieceSize, end_ - at_));
    char* into = buffer_.data();
    int fd = fd_;
    uint64_t at = at_;
    auto read_piece = [fd, at, want, into]() -> base::Result<size_t> {
      ssize_t n;
      do {
        n = ::pread(fd, into, want, static_cast<off_t>(at));
      } while (n < 0 && errno == EINTR);
      if (n < 0) return system_error("reading the file failed");
      return static_cast<size_t>(n);
    };
    auto read = co_await spawn_blocking(std::move(read_piece));
    if (!read.ok()) co_return std::move(read).error();
    // A file cut short while it is sent must not end the reply as if it were whole.
    if (*read == 0) co_return base::Error("the file ended before its length");
    // pread may give less than asked; moving on by what was read makes the next piece start right
    // after it.
    at_ += *read;
    co_return PieceView(std::string_view(buffer_.data(), *read));
  }

 private:
  int fd_;
  uint64_t at_;
  uint64_t end_;
  std::string buffer_ = std::string(kPieceSize, '\0');
};

}  // namespace

base::Result<std::shared_ptr<BodyStream>> file_body(int fd, uint64_t offset,
                                                    std::optional<uint64_t> length) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Built before the close, which could overwrite errno.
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
  // An offset equal to the size passes and gives an empty body.
  if (offset > size) return fail("the range starts past the end of the file");
  uint64_t n = length.value_or(size - offset);
  // Comparing with what is left avoids `offset + length`, which could wrap; the check above keeps
  // the subtraction from wrapping. For size 100 and offset 10, a length of 91 is refused.
  if (n > size - offset) return fail("the range ends past the end of the file");
  return std::shared_ptr<BodyStream>(std::make_shared<FileBody>(fd, offset, n));
}

asio::awaitable<base::Result<std::shared_ptr<BodyStream>>> open_file_body(
    std::string path, uint64_t offset, std::optional<uint64_t> length) {
  // Named rather than a temporary of the co_await expression: g++ 12 destroys such a
  // temporary's captures twice.
  auto open = [path = std::move(path), offset,
               length]() -> base::Result<std::shared_ptr<BodyStream>> {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_error("the file cannot be opened");
    return file_body(fd, offset, length);
  };
  co_return co_await spawn_blocking(std::move(open));
}

}  // namespace web
