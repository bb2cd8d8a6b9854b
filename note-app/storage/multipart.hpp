#pragma once
// multipart/form-data requests: one file part written to a temporary file, text parts
// collected into a form record.
//
// The parser is incremental: it takes the body in pieces and hands the file part's
// bytes to the file as they come, keeping at most a boundary's length of it in memory
// (text parts are held, at most kTextPartLimit bytes each). The web frame hands a body
// over whole (at most web::kBodyLimit bytes), so today the pieces are slices of it.

#include <filesystem>
#include <functional>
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

// The request body of a multipart/form-data request and its boundary; the body read
// may have failed (too long, cut off), which the reader reports as its own error.
struct MultipartBody {
  std::string boundary;
  base::Result<std::string> body = std::string();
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

 private:
  enum class State { Preamble, AfterDelimiter, Head, Body, Done };
  base::Status step(bool& progressed);

  std::string delimiter_;  // CRLF "--" boundary
  PartSink sink_;
  std::string buffer_;
  State state_ = State::Preamble;
};

// Parses `body` (boundary, bytes) into the text-field map and the temporary file at
// `temp_file` (created or replaced when a part named "file" comes; a later such part
// replaces it). Blocking: call it on the blocking pool. Errors: "create temp file
// failed", "Field <name> larger than 1048576 bytes", "invalid utf-8 data", the parse
// failures, the body's read failure.
struct RawMultipart {
  std::optional<FileContext> file;
  nlohmann::json fields = nlohmann::json::object();
};
base::Result<RawMultipart> read_multipart(const MultipartBody& body,
                                          const std::filesystem::path& temp_file);

// `read_multipart`, then the form record T read from the text fields (absent when
// there was no text part; "deserialize form data failed" when T cannot be read).
template <tpls::validate::Record T>
base::Result<std::pair<std::optional<FileContext>, std::optional<T>>> extract_multipart(
    const MultipartBody& body, const std::filesystem::path& temp_file) {
  RawMultipart raw = KIV_TRY(read_multipart(body, temp_file));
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
  static asio::awaitable<Extracted<roro_vor::utils::multipart::MultipartBody>> extract(
      RequestContext& ctx) {
    using namespace roro_vor::utils::multipart;
    auto type = ctx.request().headers.get("Content-Type");
    auto boundary = type ? form_data_boundary(*type) : std::nullopt;
    if (!boundary) co_return multipart_rejection();
    MultipartBody body{std::move(*boundary)};
    body.body = co_await ctx.read_body(kBodyLimit);
    co_return body;
  }
};

}  // namespace web
