/*
 * Builds and prints error chains held as a flat list of frames, outermost message first. Wrapping
 * inserts at the front and causes go to the back, so printing is one forward pass.
 */
#include "base/error.hpp"

namespace base {

Error::Error(std::string message, std::string_view kind) {
  frames_.push_back(Frame{std::move(message), kind});
}

Error Error::context(std::string message, std::string_view kind) const& {
  Error copy = *this;
  // The move selects the && overload, which edits the copy. Passing the plain lvalue would select
  // this overload again and recurse without end.
  return std::move(copy).context(std::move(message), kind);
}

Error Error::context(std::string message, std::string_view kind) && {
  frames_.insert(frames_.begin(), Frame{std::move(message), kind});
  return std::move(*this);
}

Error Error::caused_by(const Error& cause) && {
  // Appending keeps both orders: "A: B" caused by "C: D" reads "A: B: C: D".
  frames_.insert(frames_.end(), cause.frames_.begin(), cause.frames_.end());
  return std::move(*this);
}

bool Error::has_kind(std::string_view kind) const {
  for (const auto& f : frames_) {
    if (f.kind == kind) return true;
  }
  return false;
}

std::string Error::one_line() const {
  std::string out = frames_.front().message;
  for (size_t i = 1; i < frames_.size(); ++i) {
    out += ": ";
    out += frames_[i].message;
  }
  return out;
}

std::string Error::report() const {
  std::string out = frames_.front().message;
  if (frames_.size() > 1) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < frames_.size(); ++i) {
      out += "\n    ";
      out += frames_[i].message;
    }
  }
  return out;
}

}  // namespace base
