#include "template-engine/writer.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <system_error>

#include "base/utf8.hpp"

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

// A range that is valid on its own starts where a character starts, so the bytes
// between two ranges are valid in the whole buffer exactly when they are on their own,
// and an ill-formed sequence among them is found at the same place.
std::size_t BufferWriter::utf8_valid_up_to() const {
  std::string_view all(buffer_);
  std::size_t at = 0;
  for (auto [from, to] : checked_) {
    from = std::clamp(from, at, all.size());
    std::size_t valid = base::utf8_valid_up_to(all.substr(at, from - at));
    if (valid != from - at) return at + valid;
    at = std::clamp(to, from, all.size());
  }
  return at + base::utf8_valid_up_to(all.substr(at));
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
