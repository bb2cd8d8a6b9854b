// Any bytes as a multipart/form-data upload body, read the way the upload route reads
// it: from the request's body reader in pieces into the storage reader (the file part to
// a temporary file, the text parts into the upload form). The input is 4 bytes that seed
// the piece sizes, the boundary up to the first "\n", then the body. The reader must
// answer the parts or an error, never crash, hang or throw; it must hold no more of the
// body than a piece, a boundary and a part head at once; and the outcome must not
// depend on how the body was cut: the same body in one piece gives the same fields, the
// same file bytes, and succeeds or fails alike.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

#include "note-app/storage/http.hpp"
#include "note-app/storage/multipart.hpp"
#include "web/context.hpp"

namespace {

namespace mp = roro_vor::utils::multipart;
namespace fs = std::filesystem;
using roro_vor::file_storage::local_store::http::UploadForm;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// A body that arrives in pieces of pseudo-random sizes, 1 to the size asked for.
class PiecedBody final : public web::BodySource {
 public:
  PiecedBody(std::string body, uint32_t seed) : body_(std::move(body)), state_(seed | 1u) {}
  web::asio::awaitable<base::Result<std::string>> read(size_t) override {
    co_return base::Error("the upload reads in pieces");
  }
  web::asio::awaitable<base::Result<std::string>> read_some(size_t limit,
                                                            size_t max_piece) override {
    if (body_.size() > limit) co_return base::Error(std::string(web::kLengthLimitExceeded));
    state_ = state_ * 1664525u + 1013904223u;
    // Mostly small pieces, which cut boundaries and heads anywhere; now and then a whole one.
    size_t want = (state_ >> 28) == 0 ? max_piece : 1 + (state_ >> 8) % 97;
    std::string piece = body_.substr(at_, std::min(want, max_piece));
    at_ += piece.size();
    largest = std::max(largest, piece.size());
    co_return piece;
  }
  size_t largest = 0;

 private:
  std::string body_;
  uint32_t state_;
  size_t at_ = 0;
};

struct Outcome {
  bool ok = false;
  std::string error;
  nlohmann::json fields;
  std::optional<std::string> file_name;
  std::optional<std::string> file;  // the temporary file's bytes, when a file part came
  size_t peak = 0;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Outcome finish(mp::MultipartReader& reader, base::Result<mp::RawMultipart> raw,
               const fs::path& temp) {
  Outcome out;
  out.peak = reader.peak_buffered();
  if (!raw.ok()) {
    out.error = raw.error().one_line();
    return out;
  }
  out.ok = true;
  out.fields = raw->fields;
  if (raw->file) {
    out.file_name = raw->file->file_name;
    out.file = read_file(temp);
  }
  // The route's next step: the upload form from the text fields.
  auto form = mp::extract_multipart<UploadForm>(std::move(*raw));
  (void)form;
  return out;
}

// The upload route's read: the body from its reader, piece by piece, into `reader`.
base::Result<mp::RawMultipart> receive(mp::MultipartBody& upload, mp::MultipartReader& reader) {
  std::optional<base::Result<mp::RawMultipart>> received;
  web::asio::io_context io;
  auto read = [&]() -> web::asio::awaitable<void> {
    received.emplace(co_await mp::receive_multipart(upload, reader));
  };
  web::asio::co_spawn(io, read(), [](std::exception_ptr e) {
    if (e) fault("receive_multipart threw", "");
  });
  io.run();
  if (!received) fault("receive_multipart did not end", "");
  return std::move(*received);
}

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kiv-multipart-fuzz-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  uint32_t seed = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                  uint32_t(data[3]) << 24;
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  size_t newline = rest.find('\n');
  if (newline == std::string_view::npos || newline == 0 || newline > 70) return 0;
  const std::string boundary(rest.substr(0, newline));
  const std::string body(rest.substr(newline + 1));

  // In pieces, through the body reader and the route's own read loop.
  const fs::path pieced_file = scratch() / "pieced";
  const fs::path whole_file = scratch() / "whole";
  fs::remove(pieced_file);
  fs::remove(whole_file);
  PiecedBody source(body, seed);
  mp::MultipartBody upload{boundary, web::BodyReader(source, web::kBodyLimit)};
  mp::MultipartReader pieced_reader(boundary, pieced_file);
  Outcome pieced = finish(pieced_reader, receive(upload, pieced_reader), pieced_file);

  // The same body in one piece.
  mp::MultipartReader whole_reader(boundary, whole_file);
  auto fed = whole_reader.feed(body);
  Outcome whole = fed.ok() ? finish(whole_reader, whole_reader.finish(), whole_file)
                           : Outcome{false, fed.error().one_line(), {}, {}, {}, 0};

  const size_t bound = source.largest + boundary.size() + 8 + mp::kPartHeadLimit;
  if (pieced.peak > bound) {
    fault("held more than a piece, a boundary and a head",
          std::to_string(pieced.peak) + " > " + std::to_string(bound));
  }
  if (pieced.ok != whole.ok) {
    fault("the cut decided the outcome", pieced.ok ? whole.error : pieced.error);
  }
  if (pieced.ok) {
    if (pieced.fields != whole.fields) fault("fields differ", pieced.fields.dump());
    if (pieced.file_name != whole.file_name) fault("file names differ", "");
    if (pieced.file != whole.file) fault("file bytes differ", "");
  }
  return 0;
}
