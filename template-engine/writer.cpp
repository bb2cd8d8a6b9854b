#include "template-engine/writer.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vellet {

errors::Error output_too_large(std::size_t limit) {
  return errors::Error::msg(
      fmt::format("The rendered output would exceed the limit of {} bytes", limit));
}

errors::Result<void> Writer::check_buffer() {
  std::string* bytes = buffer();
  if (bytes == nullptr || bytes->size() <= limit_) return {};
  bytes->resize(limit_);
  return output_too_large(limit_);
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

errors::Result<void> FileWriter::write(std::string_view bytes) {
  if (bytes.size() > limit() - written_) return output_too_large(limit());
  written_ += bytes.size();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Error::io_error(
          errors::IoError(std::error_code(errno, std::generic_category()), "write"));
    }
    if (n == 0) {
      return errors::Error::io_error(
          errors::IoError(std::make_error_code(std::errc::io_error), "write zero bytes"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vellet
