// The two functions that bring outside data into a page: `ds` reads a data file of the
// template folder or a URL, `script` runs a short script of the template.
#include "tpls/vellet/data_source.hpp"

#include <iterator>
#include <string_view>

#include "base/utf8.hpp"
#include "formats/formats.hpp"
#include "kit/fetch.hpp"
#include "scripting/script.hpp"
#include "tpls/text/dir_source.hpp"
#include "tpls/vellet/functions.hpp"

namespace tpls::vellet {
namespace {

using ::vellet::Value;
using ::vellet::errors::Error;
using ::vellet::errors::Result;

// Compared byte-wise, so "JSON" and "yml" are refused.
constexpr std::string_view kFormats[] = {"json", "yaml", "toml"};

bool known_format(std::string_view f) {
  for (auto k : kFormats) {
    if (k == f) return true;
  }
  return false;
}

Error no_such_variant(std::string_view message) {
  return Error::chain(message, Error::msg("Matching variant not found"));
}

// A failure of ours as an engine error, cause under cause.
Error engine_error(const base::Error& error) {
  const auto& frames = error.frames();
  // Frames run from outermost to innermost, and chain puts a message on top of its cause, so the
  // build starts at the back: frames A, B, C give C, then B over C, then A over both. At least one
  // frame is required, since back() of an empty list is undefined.
  Error out = Error::msg(frames.back().message);
  for (auto frame = std::next(frames.rbegin()); frame != frames.rend(); ++frame) {
    out = Error::chain(frame->message, std::move(out));
  }
  return out;
}

// The file `name` below the template folder, as UTF-8 text. Names are confined to the
// folder like every name of a template folder.
Result<std::string> read_below(const std::string& dir, const std::string& name) {
  // An empty result, whatever its reason, is reported as a missing file; the joined path serves
  // only the message.
  auto file = text::TplDirSource(dir).get(name);
  if (!file) {
    return Error::io_error(::vellet::errors::IoError(
        std::make_error_code(std::errc::no_such_file_or_directory), dir + "/" + name));
  }
  if (!base::valid_utf8(file->data)) {
    return Error::io_error(
        ::vellet::errors::IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                                  "stream did not contain valid UTF-8"));
  }
  return std::string(file->data);
}

// The format must already have passed known_format: whatever is neither json nor yaml is read as
// TOML. JSON goes straight through the engine's parser, while the other two arrive as a JSON value
// that is then converted.
Result<Value> parse_content(std::string_view format, const std::string& content) {
  if (format == "json") {
    auto parsed = ::vellet::parse_json(content);
    if (!parsed.ok()) return Error::chain("invalid json source content", std::move(parsed).error());
    return std::move(parsed).value();
  }
  auto parsed = format == "yaml" ? formats::read_yaml(content) : formats::read_toml(content);
  if (!parsed.ok()) {
    return Error::chain(
        format == "yaml" ? "invalid yaml source content" : "invalid toml source content",
        Error::msg(parsed.error().one_line()));
  }
  return ::vellet::from_json(*parsed);
}

}  // namespace

// A reply that is not a success is not data: it fails like an unreadable body. A failure
// before any reply arrived is a connection failure.
Result<std::string> fetch_data_source(const std::string& url, const FetchLimits& limits) {
  std::string body;
  bool too_large = false;
  auto sink = [&](std::string_view piece) {
    // Tested before appending, so body never grows past the limit; exactly max_body_bytes still
    // passes. With the default of 16 << 20 that is 16777216 bytes.
    if (body.size() + piece.size() > limits.max_body_bytes) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto fetched = tpls::fetch::get(
      url, {limits.connect_timeout, limits.total_timeout, limits.max_redirects}, sink);
  if (!fetched.ok()) {
    return Error::chain("connect data source url failed", engine_error(fetched.error()));
  }
  const long status = fetched->status;
  // Comes ahead of the failure check, so a body cut off by the sink is reported by its size and
  // not as an aborted transfer.
  if (too_large) {
    return Error::chain(
        "read data source url failed",
        Error::msg("the body is larger than " + std::to_string(limits.max_body_bytes) + " bytes"));
  }
  if (fetched->failure) {
    return Error::chain(
        status == 0 ? "connect data source url failed" : "read data source url failed",
        Error::msg(*fetched->failure));
  }
  if (status < 200 || status > 299) {
    return Error::chain("read data source url failed",
                        Error::msg("HTTP status " + std::to_string(status)));
  }
  // Checked on the whole body, since a piece may end in the middle of a multi-byte character.
  if (!base::valid_utf8(body)) {
    return Error::chain("read data source url failed", Error::msg("the body is not UTF-8 text"));
  }
  return body;
}

// Works in three steps: settle the format, get the text from a URL or the folder, parse it. The
// first step that fails returns its error.
Result<Value> FuncDataSource::call(const Arguments& args) const {
  // The unnamed argument of the template call arrives under "__".
  auto src = args.find("__");
  if (src == args.end() || !src->second.is_string()) return Error::msg("invalid data source path");
  const std::string& source = *src->second.as_string();

  std::string format;
  auto given = args.find("format");
  if (given != args.end() && given->second.is_string()) {
    format = *given->second.as_string();
    if (!known_format(format)) return no_such_variant("unrecognized data source format");
  } else {
    // Without a dot the whole name is the format, so a file called toml reads as TOML. A query
    // string counts as part of the suffix: data.json?x=1 gives "json?x=1" and needs an explicit
    // format. A refusal here comes before any file or network access.
    size_t dot = source.rfind('.');
    format = dot == std::string::npos ? source : source.substr(dot + 1);
    if (!known_format(format)) return no_such_variant("unrecognized format");
  }

  std::string content;
  if (source.starts_with("http://") || source.starts_with("https://")) {
    auto fetched = fetch_data_source(source, FetchLimits{});
    if (!fetched.ok()) return std::move(fetched).error();
    content = std::move(fetched).value();
  } else {
    // Only files need the folder; a URL is fetched without looking at the context.
    if (!context_ || !context_->tpl_dir) return Error::msg("data source must load templates dir");
    auto read = read_below(*context_->tpl_dir, source);
    if (!read.ok()) return std::move(read).error();
    content = std::move(read).value();
  }
  return parse_content(format, content);
}

Result<Value> FuncScript::call(const Arguments& args) const {
  auto src = args.find("__");
  if (src == args.end() || !src->second.is_string()) return Error::msg("invalid script content");
  // Arguments whose names start with "__" (the script itself, the page's own entries)
  // are not globals of the script.
  std::vector<nlohmann::json> values;
  // Grows in step with values: index i of one belongs to index i of the other.
  std::vector<std::string> names;
  for (const auto& [name, value] : args) {
    if (name.starts_with("__")) continue;
    names.push_back(name);
    values.push_back(::vellet::to_json(value));
  }
  std::vector<scripting::Global> globals;
  // Filled in a second loop because each global is given an address inside values: one taken while
  // values was still growing would dangle after a reallocation.
  for (size_t i = 0; i < names.size(); ++i) globals.emplace_back(names[i], &values[i]);
  auto ran = scripting::run_script(*src->second.as_string(), "eval_script", globals);
  if (!ran.ok()) {
    const base::Error& e = ran.error();
    // The first matching kind picks the context; an error with none of the three, such as an
    // exception thrown by the script, counts as an execution failure. The full text follows as the
    // cause.
    std::string_view context = e.has_kind(scripting::kInitRuntime)   ? "init scirpt runtime failed"
                               : e.has_kind(scripting::kInitContext) ? "init scirpt context failed"
                               : e.has_kind(scripting::kArgument) ? "pass argument to script failed"
                                                                  : "execute script failed";
    return Error::chain(context, Error::msg(e.one_line()));
  }
  return ::vellet::from_json(*ran);
}

}  // namespace tpls::vellet
