#pragma once
// multipart/form-data requests: one file part written to a temporary file, text parts
// collected into a form record.
//
// The body is read from the connection in pieces of at most kUploadPiece bytes and
// parsed as it comes: the file part's bytes go to the file on the blocking pool, and
// no more than a piece and a boundary's length of them is ever in memory (text parts
// are held, at most kTextPartLimit bytes each).

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "kit/validate.hpp"
#include "web/handler.hpp"

namespace roro_vor::utils::multipart {

// The most bytes a text part may hold.
inline constexpr size_t kTextPartLimit = 1024 * 1024;
// The most bytes of one part's header block.
inline constexpr size_t kPartHeadLimit = 16 * 1024;
// The most bytes of the body read from the connection at a time.
inline constexpr size_t kUploadPiece = 64 * 1024;

// The request body of a multipart/form-data request, still to be read (at most
// web::kBodyLimit bytes), and its boundary. Lives no longer than the request.
struct MultipartBody {
  std::string boundary;
  web::BodyReader body;
};

// The boundary parameter of a multipart/form-data Content-Type, or nothing.
std::optional<std::string> form_data_boundary(std::string_view content_type);

// The refusal of a request that is no multipart/form-data with a boundary: status 400,
// plain text.
web::Response multipart_rejection();

// What the reader keeps of the part named "file".
struct FileContext {
  std::optional<std::string> file_name;
};

// One part's head as the parser hands it over.
struct PartHead {
  std::optional<std::string> name;
  std::optional<std::string> file_name;
};

// Receives the parts in order: `begin` for each part's head, `data` for its bytes in
// pieces, `end` after its last byte. A failure of any ends the parse with it.
struct PartSink {
  std::function<base::Status(const PartHead&)> begin;
  std::function<base::Status(std::string_view)> data;
  std::function<base::Status()> end;
};

class MultipartParser {
 public:
  MultipartParser(std::string_view boundary, PartSink sink);
  // Takes the next piece of the body.
  base::Status feed(std::string_view piece);
  // The body ended: fails unless the closing delimiter was seen.
  base::Status finish();
  // The most bytes the parser held at once.
  size_t peak_buffered() const { return peak_buffered_; }

 private:
  enum class State { Preamble, AfterDelimiter, Head, Body, Done };
  base::Status step(bool& progressed);

  std::string delimiter_;  // CRLF "--" boundary
  PartSink sink_;
  std::string buffer_;
  size_t peak_buffered_ = 0;
  State state_ = State::Preamble;
};

// What a multipart body held: the file part's name, if there was one, and the text
// fields.
struct RawMultipart {
  std::optional<FileContext> file;
  nlohmann::json fields = nlohmann::json::object();
};

// Reads a multipart body given in pieces into the text-field map and the temporary
// file at `temp_file` (created or replaced when a part named "file" comes; a later such
// part replaces it). Blocking (it writes the file): use it on the blocking pool.
// Errors: "create temp file failed", "Field <name> larger than 1048576 bytes",
// "invalid utf-8 data", the parse failures.
class MultipartReader {
 public:
  MultipartReader(std::string_view boundary, std::filesystem::path temp_file);
  ~MultipartReader();
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  base::Status feed(std::string_view piece);
  // The body ended: what it held, or a failure when it was cut off.
  base::Result<RawMultipart> finish();
  // The most bytes of the body the parser held at once (text parts aside).
  size_t peak_buffered() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Reads `body` from the connection piece by piece into `reader`, each piece fed on the
// blocking pool. Fails with the body read's failure ("length limit exceeded" past
// web::kBodyLimit, the transport's error when cut off) or the reader's.
web::asio::awaitable<base::Result<RawMultipart>> receive_multipart(MultipartBody& body,
                                                                   MultipartReader& reader);

// The form record T read from the text fields (absent when there was no text part;
// "deserialize form data failed" when T cannot be read), beside the file part.
template <tpls::validate::Record T>
base::Result<std::pair<std::optional<FileContext>, std::optional<T>>> extract_multipart(
    RawMultipart raw) {
  std::optional<T> form;
  if (!raw.fields.empty()) {
    T record{};
    auto read = T::schema().read_json(record, raw.fields);
    if (!read.ok()) return std::move(read).error().context("deserialize form data failed");
    form.emplace(std::move(record));
  }
  return std::pair{std::move(raw.file), std::move(form)};
}

}  // namespace roro_vor::utils::multipart

namespace web {

template <>
struct FromRequest<roro_vor::utils::multipart::MultipartBody> {
  static constexpr bool kReadsBody = true;
  static Extracted<roro_vor::utils::multipart::MultipartBody> extract(RequestContext& ctx) {
    using namespace roro_vor::utils::multipart;
    auto type = ctx.request().headers.get("Content-Type");
    auto boundary = type ? form_data_boundary(*type) : std::nullopt;
    if (!boundary) return multipart_rejection();
    // Read by the handler, after the guards.
    return MultipartBody{std::move(*boundary), ctx.body_reader(kBodyLimit)};
  }
};

}  // namespace web
