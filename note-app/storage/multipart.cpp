/*
 * Turns a multipart/form-data body, arriving in arbitrary pieces, into one temporary file and a
 * JSON object of text fields. A state machine buffers the input, looks for delimiters and hands
 * each part to three callbacks, which pick a destination by the part's name. The callbacks share
 * the current destination, the open descriptor and the collected result, so they rely on the order
 * begin, data, end. The caller feeds pieces one after another and then finishes, which fails
 * unless the closing delimiter was reached.
 */
#include "note-app/storage/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/utf8.hpp"
#include "logging/log.hpp"
#include "web/runtime.hpp"

namespace roro_vor::utils::multipart {

namespace {

constexpr std::string_view kTarget = "roro_vor::utils::multipart";
constexpr std::string_view kFilePart = "file";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits a header value into its ";"-separated parameters, honouring quoted strings
// (whose backslash escapes are undone). The first item is the value itself.
std::vector<std::pair<std::string, std::string>> header_params(std::string_view value) {
  // A quoted value may hold ";" or "=" without being split: form-data; name="a;b" gives
  // ("form-data", "") and ("name", "a;b"). Names are lower-cased, values keep their case. Even an
  // empty input gives one item, because the loop also runs once at i == size.
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i <= value.size()) {
    std::string name;
    std::string val;
    bool in_value = false;
    while (i < value.size() && value[i] != ';') {
      char c = value[i];
      if (!in_value && c == '=') {
        in_value = true;
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        if (i < value.size() && value[i] == '"') {
          ++i;
          while (i < value.size() && value[i] != '"') {
            // The backslash is skipped and the next character taken literally, so b\"q.png becomes
            // b"q.png instead of ending at the inner quote.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            val.push_back(value[i++]);
          }
          if (i < value.size()) ++i;  // closing quote
        }
        continue;
      }
      (in_value ? val : name).push_back(c);
      ++i;
    }
    out.emplace_back(base::ascii_lower(trim(name)), in_value ? std::string(trim(val)) : "");
    ++i;
  }
  return out;
}

// Reads the header lines of one part. Only Content-Disposition matters; other fields are skipped,
// but a line without a colon fails the whole parse. An empty block gives a head with no name,
// which the reader then drops.
base::Result<PartHead> parse_head(std::string_view block) {
  PartHead head;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find("\r\n", start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    start = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return base::Error("malformed part header");
    if (!base::iequals_ascii(trim(line.substr(0, colon)), "content-disposition")) continue;
    auto params = header_params(line.substr(colon + 1));
    // Item 0 is the disposition type itself, so parameters start at 1. A repeated parameter
    // overwrites the earlier one.
    for (size_t i = 1; i < params.size(); ++i) {
      if (params[i].first == "name") head.name = params[i].second;
      if (params[i].first == "filename") head.file_name = params[i].second;
    }
  }
  return head;
}

// A file written through a descriptor, closed when it goes.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { close(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  base::Status open(const std::filesystem::path& path) {
    close();
    // O_TRUNC is what lets a later file part replace an earlier one at the same path. Mode 0600
    // keeps the upload readable by its owner alone.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) return base::Error("create temp file failed").caused_by(errno_error());
    return {};
  }
  base::Status write(std::string_view bytes) {
    // A write may take fewer bytes than offered, so the rest is offered again; an interrupted call
    // is simply retried.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error();
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  base::Status finish() {
    int fd = fd_;
    // The descriptor is forgotten before it is closed, so the destructor cannot close the same
    // number a second time. Unlike close(), this reports a failing close, which can be where a
    // delayed write error shows up.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return errno_error();
    return {};
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static base::Error errno_error() { return base::Error(std::strerror(errno)); }
  int fd_ = -1;
};

}  // namespace

std::optional<std::string> form_data_boundary(std::string_view content_type) {
  auto params = header_params(content_type);
  // The media type was lower-cased as a name, so Multipart/Form-Data matches too.
  if (params.empty() || params[0].first != "multipart/form-data") return std::nullopt;
  for (size_t i = 1; i < params.size(); ++i) {
    // RFC 2046: 1 to 70 characters.
    if (params[i].first == "boundary" && !params[i].second.empty() &&
        params[i].second.size() <= 70) {
      return params[i].second;
    }
  }
  return std::nullopt;
}

web::Response multipart_rejection() {
  return web::make_reply(400, web::kTextPlainUtf8,
                         "Invalid `boundary` for `multipart/form-data` request");
}

MultipartParser::MultipartParser(std::string_view boundary, PartSink sink)
    : delimiter_("\r\n--" + std::string(boundary)), sink_(std::move(sink)) {
  // The first delimiter has no line break before it: one is assumed.
  buffer_ = "\r\n";
}

base::Status MultipartParser::feed(std::string_view piece) {
  if (state_ == State::Done) return {};  // the epilogue is ignored
  buffer_.append(piece);
  peak_buffered_ = std::max(peak_buffered_, buffer_.size());
  // One piece can hold several parts, so steps repeat until one needs more input or the closing
  // delimiter is found.
  bool progressed = true;
  while (progressed && state_ != State::Done) KIV_TRY(step(progressed));
  return {};
}

base::Status MultipartParser::step(bool& progressed) {
  progressed = false;
  // The longest tail that could still be the start of a delimiter. With boundary XyZ the delimiter
  // has 7 bytes, so 6 are held back until the next piece decides.
  const size_t keep = delimiter_.size() - 1;
  switch (state_) {
    case State::Preamble: {
      size_t at = buffer_.find(delimiter_);
      if (at == std::string::npos) {
        if (buffer_.size() > keep) buffer_.erase(0, buffer_.size() - keep);
        return {};
      }
      buffer_.erase(0, at + delimiter_.size());
      state_ = State::AfterDelimiter;
      progressed = true;
      return {};
    }
    case State::AfterDelimiter: {
      // Transport padding (blanks) may follow a delimiter before its line break.
      size_t blanks = 0;
      while (blanks < buffer_.size() && (buffer_[blanks] == ' ' || buffer_[blanks] == '\t')) {
        ++blanks;
      }
      // Two bytes are needed to tell a line break from the closing "--". The 256 cap stops endless
      // padding from growing the buffer.
      if (buffer_.size() - blanks < 2) {
        if (buffer_.size() > 256) return base::Error("malformed multipart delimiter");
        return {};
      }
      std::string_view next = std::string_view(buffer_).substr(blanks, 2);
      if (blanks == 0 && next == "--") {
        state_ = State::Done;
        buffer_.clear();
        return {};
      }
      if (next != "\r\n") return base::Error("malformed multipart delimiter");
      buffer_.erase(0, blanks + 2);
      state_ = State::Head;
      progressed = true;
      return {};
    }
    case State::Head: {
      size_t end = buffer_.find("\r\n\r\n");
      // A line break right after the delimiter line means no headers at all. This must override
      // the search above, which could otherwise find a blank line inside the part's body.
      if (buffer_.rfind("\r\n", 0) == 0) end = 0;  // a part without header fields
      if (end == std::string::npos) {
        if (buffer_.size() > kPartHeadLimit) return base::Error("part headers too large");
        return {};
      }
      if (end > kPartHeadLimit) return base::Error("part headers too large");
      PartHead head = KIV_TRY(parse_head(std::string_view(buffer_).substr(0, end)));
      // Without headers only the one line break goes; otherwise the block and its 4-byte
      // terminator.
      buffer_.erase(0, end == 0 ? 2 : end + 4);
      KIV_TRY(sink_.begin(head));
      state_ = State::Body;
      progressed = true;
      return {};
    }
    case State::Body: {
      size_t at = buffer_.find(delimiter_);
      if (at == std::string::npos) {
        if (buffer_.size() > keep) {
          size_t give = buffer_.size() - keep;
          KIV_TRY(sink_.data(std::string_view(buffer_).substr(0, give)));
          buffer_.erase(0, give);
        }
        return {};
      }
      // An empty part has its delimiter at 0 and gets begin and end without any data call.
      if (at > 0) KIV_TRY(sink_.data(std::string_view(buffer_).substr(0, at)));
      KIV_TRY(sink_.end());
      buffer_.erase(0, at + delimiter_.size());
      state_ = State::AfterDelimiter;
      progressed = true;
      return {};
    }
    case State::Done:
      return {};
  }
  return {};
}

base::Status MultipartParser::finish() {
  if (state_ != State::Done) return base::Error("incomplete multipart stream");
  return {};
}

// Lives on the heap behind the reader's pointer, so the address captured by the callbacks stays
// the same for the parser's whole life.
struct MultipartReader::Parts {
  Parts(std::string_view boundary, std::filesystem::path file_path)
      : temp_file(std::move(file_path)), parser(boundary, sink()) {}

  PartSink sink() {
    PartSink out;
    out.begin = [this](const PartHead& head) { return begin(head); };
    out.data = [this](std::string_view bytes) { return data(bytes); };
    out.end = [this] { return end(); };
    return out;
  }

  base::Status begin(const PartHead& head) {
    // The name comparison is exact: "File" is an ordinary text field, and a part without a name is
    // read but not kept.
    if (!head.name) {
      into = Into::Drop;
    } else if (*head.name == kFilePart) {
      into = Into::File;
      KIV_TRY(file.open(temp_file));
      got.file = FileContext{head.file_name};
    } else {
      into = Into::Text;
      name = *head.name;
      text.clear();
      text.reserve(kTextPartLimit);
    }
    return {};
  }

  base::Status data(std::string_view bytes) {
    if (into == Into::File) return file.write(bytes);
    if (into == Into::Text) {
      // Checked before appending, so a field of exactly 1048576 bytes passes and one more byte
      // fails.
      if (text.size() + bytes.size() > kTextPartLimit) {
        return base::Error("Field " + name + " larger than " + std::to_string(kTextPartLimit) +
                           " bytes");
      }
      text.append(bytes);
    }
    return {};
  }

  base::Status end() {
    if (into == Into::File) {
      KIV_TRY(file.finish());
    } else if (into == Into::Text) {
      // Checked on the whole text, since a piece may end in the middle of a character.
      if (!base::valid_utf8(text)) {
        return base::Error("invalid utf-8 data").caused_by(base::Error("invalid utf-8 sequence"));
      }
      // A repeated field name keeps the last value.
      got.fields[name] = text;
    }
    into = Into::Drop;
    return {};
  }

  enum class Into { Drop, File, Text };
  const std::filesystem::path temp_file;
  TempFile file;
  Into into = Into::Drop;
  std::string name;
  std::string text;
  RawMultipart got;
  MultipartParser parser;
};

MultipartReader::MultipartReader(std::string_view boundary, std::filesystem::path temp_file)
    : parts_(std::make_unique<Parts>(boundary, std::move(temp_file))) {}

MultipartReader::~MultipartReader() = default;

base::Status MultipartReader::feed(std::string_view piece) { return parts_->parser.feed(piece); }

base::Result<RawMultipart> MultipartReader::finish() {
  KIV_TRY(parts_->parser.finish());
  RawMultipart out = std::move(parts_->got);
  if (!out.fields.empty()) {
    nlohmann::json logged = out.fields;
    // Only the logged copy loses the token; the returned fields still have it. Field names are not
    // checked for UTF-8, so the dump replaces bad bytes instead of throwing.
    logged.erase("token");
    KIV_DEBUG(kTarget, "multipart json: {}",
              logged.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return out;
}

size_t MultipartReader::peak_buffered() const { return parts_->parser.peak_buffered(); }

web::asio::awaitable<base::Result<RawMultipart>> receive_multipart(MultipartBody& body,
                                                                   MultipartReader& reader) {
  for (;;) {
    auto piece = co_await body.body.next(kUploadPiece);
    if (!piece.ok()) co_return std::move(piece).error();
    if (piece->empty()) break;
    const std::string& bytes = *piece;
    // The lambda borrows the piece, which stays alive in the suspended coroutine until the feed is
    // done. The next piece is read only after that, keeping the bytes in order.
    auto fed = co_await web::spawn_blocking([&] { return reader.feed(bytes); });
    if (!fed.ok()) co_return std::move(fed).error();
  }
  co_return co_await web::spawn_blocking([&] { return reader.finish(); });
}

}  // namespace roro_vor::utils::multipart
