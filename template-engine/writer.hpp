#pragma once
// Byte sinks that rendered output goes into: a growable in-memory buffer, or an open
// file that receives each piece as it is produced. Each takes at most a fixed number of
// bytes, so that a template that writes without end fails instead of filling the
// memory or the disk.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template-engine/errors.hpp"

namespace vellet {

// The most bytes a writer takes: the output of one render, or of one part of it that
// is rendered into a text of its own (a filter section, a macro call).
inline constexpr std::size_t kMaxOutputBytes = std::size_t{256} << 20;

// "The rendered output would exceed the limit of {limit} bytes".
errors::Error output_too_large(std::size_t limit);

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `bytes`, or returns the sink's first error (the limit reached
  // included); after an error nothing further should be written.
  virtual errors::Result<void> write(std::string_view bytes) = 0;
  // The in-memory buffer behind the writer, for writing into it directly; null for
  // sinks that have none. Who writes into it looks at `limit()` afterwards.
  virtual std::string* buffer() { return nullptr; }
  // Tells an in-memory writer that the bytes [from, to) of its buffer were found to be
  // valid UTF-8 on their own, so that its final check need not read them again. Ranges
  // come in the buffer's order and do not overlap; other sinks ignore them.
  virtual void mark_utf8_checked(std::size_t /*from*/, std::size_t /*to*/) {}
  // The most bytes the writer takes.
  std::size_t limit() const { return limit_; }
  // After bytes were appended to `buffer()` directly: fails when the buffer has
  // outgrown the limit, cutting it back to the limit.
  errors::Result<void> check_buffer();

 protected:
  explicit Writer(std::size_t limit) : limit_(limit) {}

 private:
  std::size_t limit_;
};

// Appends to a buffer that the caller owns and that must outlive the writer.
class BufferWriter final : public Writer {
 public:
  explicit BufferWriter(std::string& buffer, std::size_t limit = kMaxOutputBytes)
      : Writer(limit), buffer_(buffer) {}
  errors::Result<void> write(std::string_view bytes) override {
    if (buffer_.size() > limit() || bytes.size() > limit() - buffer_.size()) {
      return output_too_large(limit());
    }
    buffer_.append(bytes);
    return {};
  }
  std::string* buffer() override { return &buffer_; }
  void mark_utf8_checked(std::size_t from, std::size_t to) override {
    checked_.emplace_back(from, to);
  }
  // Where the buffer's first ill-formed UTF-8 sequence starts, its size when there is
  // none, as `base::utf8_valid_up_to` of the whole buffer says; the ranges marked as
  // checked are not read again.
  std::size_t utf8_valid_up_to() const;

 private:
  std::string& buffer_;
  std::vector<std::pair<std::size_t, std::size_t>> checked_;
};

// An open file descriptor, taken over: it is closed when the writer is destroyed. Every
// write goes straight to the file, without a buffer in between.
class FileWriter final : public Writer {
 public:
  explicit FileWriter(int fd, std::size_t limit = kMaxOutputBytes) : Writer(limit), fd_(fd) {}
  FileWriter(FileWriter&& other) noexcept
      : Writer(other.limit()), fd_(other.fd_), written_(other.written_) {
    other.fd_ = -1;
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter() override;
  errors::Result<void> write(std::string_view bytes) override;

 private:
  int fd_;
  std::size_t written_ = 0;
};

}  // namespace vellet
