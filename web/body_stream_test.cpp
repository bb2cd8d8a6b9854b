/*
 * Drains body streams on a private io_context and compares the bytes, piece sizes and error with
 * what was expected. Generated bodies exercise the length accounting, and a temporary file
 * exercises ranges, descriptor ownership and truncation. Both kinds go through drain(), which
 * calls next() until the end or the first error.
 */
#include "web/body_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <vector>

namespace web {
namespace {

// What a stream gave until its end or its failure.
struct Drained {
  std::string bytes;
  std::vector<size_t> pieces;  // the size of each
  std::string error;           // "" when it ended
};

// Bytes received before a failure are kept, so a test can check both what went out and that the
// stream then broke off.
Drained drain(std::shared_ptr<BodyStream> stream) {
  asio::io_context io;
  Drained out;
  // The lambda refers to locals of drain(); that holds because io.run() returns only once the
  // coroutine has finished.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto piece = co_await stream->next();
          if (!piece.ok()) {
            out.error = piece.error().one_line();
            co_return;
          }
          if (!piece->has_value()) co_return;
          out.pieces.push_back((*piece)->size());
          out.bytes.append(**piece);
        }
      },
      asio::detached);
  io.run();
  return out;
}

// A generator that gives `pieces` in order, then the end.
std::shared_ptr<BodyStream> giving(std::vector<std::string> pieces,
                                   std::optional<uint64_t> length) {
  // `i` lives in the lambda's own copy, so the position carries over from call to call; the lambda
  // is mutable for that.
  return generated_body(
      [pieces, i = size_t{0}]() mutable -> asio::awaitable<base::Result<Piece>> {
        if (i == pieces.size()) co_return Piece();
        co_return Piece(pieces[i++]);
      },
      length);
}

TEST(GeneratedBody, KeepsToItsLength) {
  struct {
    std::string name;
    std::vector<std::string> pieces;
    std::optional<uint64_t> length;
    std::string bytes;  // what is handed out before the end or the failure
    bool fails;
  } cases[] = {
      {"unknown length", {"ab", "c"}, std::nullopt, "abc", false},
      {"empty pieces are skipped", {"", "ab", "", "c", ""}, std::nullopt, "abc", false},
      {"nothing at all", {}, std::nullopt, "", false},
      {"exact length", {"ab", "c"}, 3, "abc", false},
      {"past the length within a piece", {"ab", "cd"}, 3, "ab", true},
      // The piece that reaches the length waits for the end: more after it is a failure
      // of that piece, so no complete-looking body goes out.
      {"more after the length", {"ab", "c", "d"}, 3, "ab", true},
      {"short of the length", {"ab"}, 3, "ab", true},
      {"zero length kept", {}, 0, "", false},
  };
  for (const auto& c : cases) {
    Drained d = drain(giving(c.pieces, c.length));
    EXPECT_EQ(d.bytes, c.bytes) << c.name;
    EXPECT_EQ(!d.error.empty(), c.fails) << c.name << ": " << d.error;
    // No empty piece may reach the reader, even when the generator gives some.
    for (size_t n : d.pieces) EXPECT_GT(n, 0u) << c.name;
  }
}

TEST(GeneratedBody, AThrowingGeneratorIsAFailure) {
  Drained d = drain(generated_body([]() -> asio::awaitable<base::Result<Piece>> {
    throw std::runtime_error("disk on fire");
    // Never reached, but it makes the lambda a coroutine: the exception then comes out of the
    // co_await instead of the plain call.
    co_return Piece();
  }));
  EXPECT_NE(d.error.find("disk on fire"), std::string::npos) << d.error;
}

class FileBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the chosen name over the X's, so this must be a writable array, and `path_`
    // is copied from it afterwards.
    char name[] = "/tmp/kiv-body-XXXXXX";
    int fd = ::mkstemp(name);
    path_ = name;
    // Two full pieces and ten bytes, 131082 in all, so a whole send ends with a short piece.
    content_.resize(kPieceSize * 2 + 10);
    // The pattern repeats every 251 bytes, which does not divide the piece size: byte 0 is 0 while
    // byte 65536 is 175, so a repeated or swapped piece shows up in the comparison.
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 % 251);
    ASSERT_EQ(::write(fd, content_.data(), content_.size()), static_cast<ssize_t>(content_.size()));
    ::close(fd);
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  int open_file() const { return ::open(path_.c_str(), O_RDONLY | O_CLOEXEC); }
  // Whether `fd` is still open.
  static bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

  std::string path_;
  std::string content_;
};

// The range of 3 bytes from 65535 crosses a multiple of the piece size, yet fits one read because
// pieces are counted from the offset. The range that starts at the file's size is an empty body.
TEST_F(FileBodyTest, SendsTheRangeInPieces) {
  const uint64_t size = content_.size();
  struct {
    uint64_t offset;
    std::optional<uint64_t> length;
  } cases[] = {
      {0, std::nullopt}, {5, std::nullopt}, {kPieceSize - 1, 3}, {size, std::nullopt}, {0, size}};
  for (const auto& c : cases) {
    auto body = file_body(open_file(), c.offset, c.length);
    ASSERT_TRUE(body.ok()) << body.error().one_line();
    uint64_t n = c.length.value_or(size - c.offset);
    EXPECT_EQ((*body)->length(), n);
    Drained d = drain(*body);
    EXPECT_EQ(d.error, "") << c.offset;
    EXPECT_EQ(d.bytes, content_.substr(c.offset, n)) << c.offset;
    for (size_t piece : d.pieces) EXPECT_LE(piece, kPieceSize);
  }
}

// From offset 10 there are `size - 10` bytes left, so `size - 9` is one too many.
TEST_F(FileBodyTest, RefusesWhatItCannotSendAndClosesTheDescriptor) {
  const uint64_t size = content_.size();
  struct {
    std::string name;
    int fd;
    uint64_t offset;
    std::optional<uint64_t> length;
  } cases[] = {
      {"starts past the end", open_file(), size + 1, std::nullopt},
      {"ends past the end", open_file(), 10, size - 9},
      {"a directory", ::open("/tmp", O_RDONLY | O_DIRECTORY), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto body = file_body(c.fd, c.offset, c.length);
    EXPECT_FALSE(body.ok()) << c.name;
    // Nothing opens a descriptor between the refusal and this check, so the number cannot have
    // been reused.
    EXPECT_FALSE(is_open(c.fd)) << c.name;
  }
}

TEST_F(FileBodyTest, AFileCutShortWhileSentIsAFailure) {
  auto body = file_body(open_file());
  ASSERT_TRUE(body.ok());
  // The length was fixed at 131082 when the body was made. The reads now give 65536 bytes, then 1,
  // then 0, and that last one is the error.
  ASSERT_EQ(::truncate(path_.c_str(), kPieceSize + 1), 0);
  Drained d = drain(*body);
  EXPECT_EQ(d.bytes, content_.substr(0, kPieceSize + 1)) << "what is left is sent";
  EXPECT_NE(d.error, "") << "and then the stream fails instead of ending";
}

TEST_F(FileBodyTest, OpeningAMissingFileFails) {
  asio::io_context io;
  // Stays empty if the coroutine never gets to its end, which the comparison with false also
  // catches.
  std::optional<bool> opened;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        opened = (co_await open_file_body(path_ + "-missing")).ok();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(opened, false);
}

}  // namespace
}  // namespace web
