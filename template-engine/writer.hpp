#pragma once
// Byte sinks that rendered output goes into: a growable in-memory buffer, or an open
// file that receives each piece as it is produced.

#include <string>
#include <string_view>

#include "template-engine/errors.hpp"

namespace vellet {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `bytes`, or returns the sink's first error; after an error nothing
  // further should be written.
  virtual errors::Result<void> write(std::string_view bytes) = 0;
  // The in-memory buffer behind the writer, for writing into it directly; null for
  // sinks that have none.
  virtual std::string* buffer() { return nullptr; }
};

// Appends to a buffer that the caller owns and that must outlive the writer.
class BufferWriter final : public Writer {
 public:
  explicit BufferWriter(std::string& buffer) : buffer_(buffer) {}
  errors::Result<void> write(std::string_view bytes) override {
    buffer_.append(bytes);
    return {};
  }
  std::string* buffer() override { return &buffer_; }

 private:
  std::string& buffer_;
};

// An open file descriptor, taken over: it is closed when the writer is destroyed. Every
// write goes straight to the file, without a buffer in between.
class FileWriter final : public Writer {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  FileWriter(FileWriter&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter() override;
  errors::Result<void> write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace vellet
