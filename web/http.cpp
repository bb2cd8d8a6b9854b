/*
 * Implements the header list, the splitting of a request target and the reading of
 * Transfer-Encoding. Headers are a vector searched from the front, so repeated fields are kept in
 * order. The path and query are mostly views into the request's target and hold only as long as
 * that string is unchanged.
 */
#include "web/http.hpp"

#include "base/utf8.hpp"

namespace web {

void Headers::add(std::string name, std::string value) {
  fields_.push_back(Field{std::move(name), std::move(value)});
}

void Headers::set(std::string_view name, std::string value) {
  std::erase_if(fields_, [&](const Field& f) { return base::iequals_ascii(f.name, name); });
  // The new field goes to the end of the list, not to the place of the one it replaces.
  fields_.push_back(Field{std::string(name), std::move(value)});
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (base::iequals_ascii(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::string_view version_text(Version v) {
  switch (v) {
    case Version::Http10:
      return "HTTP/1.0";
    case Version::Http11:
      return "HTTP/1.1";
    case Version::Http2:
      return "HTTP/2.0";
  }
  return "HTTP/1.1";
}

std::string_view Request::path() const {
  std::string_view t = target;
  t = t.substr(0, t.find('?'));
  // absolute-form ("http://host/path"): the path starts at the first "/" after "//".
  if (!t.empty() && t.front() != '/') {
    auto scheme = t.find("://");
    if (scheme == std::string_view::npos) return "/";
    auto slash = t.find('/', scheme + 3);
    if (slash == std::string_view::npos) return "/";
    t = t.substr(slash);
  }
  return t.empty() ? std::string_view("/") : t;
}

std::optional<std::string_view> Request::query() const {
  auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  return std::string_view(target).substr(q + 1);
}

TransferFraming transfer_framing(const Headers& headers) {
  bool present = false;
  std::vector<std::string_view> codings;
  for (const auto& f : headers) {
    if (!base::iequals_ascii(f.name, "transfer-encoding")) continue;
    present = true;
    std::string_view list = f.value;
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      // A coding's parameters belong to it: "chunked;x=1" is no plain chunked.
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      // Empty items do not count, so "gzip, , chunked" yields two codings and " , " yields none.
      if (!item.empty()) codings.push_back(item);
    }
  }
  if (!present) return TransferFraming::None;
  // A field that is present but names no coding is invalid too, not the same as having no field.
  if (codings.empty() || !base::iequals_ascii(codings.back(), "chunked"))
    return TransferFraming::Invalid;
  // The last coding is known to be chunked here, so this looks for an earlier one: "chunked,
  // chunked" fails, "gzip, chunked" passes and ends as UnknownCoding.
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    if (base::iequals_ascii(codings[i], "chunked")) return TransferFraming::Invalid;
  }
  return codings.size() == 1 ? TransferFraming::Chunked : TransferFraming::UnknownCoding;
}

Response make_reply(unsigned status, std::string_view content_type, std::string body) {
  Response r(status);
  r.headers().add("Content-Type", std::string(content_type));
  r.set_body(std::move(body));
  return r;
}

}  // namespace web
