// Rewrites template text with two fixed PCRE2 patterns and builds a template registry from an
// embedded file set. load_embed filters the names by suffix, logs them, passes each readable text
// through precompile and hands the results to the engine in one call, then registers the
// functions. The patterns are built on first use and shared by later calls. The code unit width
// must be defined before pcre2.h, which needs it to map its generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "tpls/text/load.hpp"

#include <pcre2.h>

#include <map>
#include <vector>

#include "base/utf8.hpp"
#include "logging/log.hpp"
#include "tpls/vellet/engine_error.hpp"
#include "tpls/vellet/functions.hpp"

namespace tpls::text {

namespace {

// A pattern compiled once, on first use, and kept for the life of the process.
class Rewrite {
 public:
  Rewrite(std::string_view pattern, std::string_view replacement) : replacement_(replacement) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
    // The patterns are constants of this file: failing to compile one is a defect.
    if (code_ == nullptr) std::abort();
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  // Every non-overlapping match, left to right, replaced; the text unchanged when there
  // is none, or when the matcher gives up (its limits guard against pathological input).
  std::string apply(std::string_view text) const {
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code_, nullptr);
    // The spare 64 bytes cover small growth: src="@/a.png" (13 bytes) becomes 33 with the blank
    // put before it, so three such images add 60 plus the final NUL and fit. Four add 80, and the
    // first pass then only reports the size needed, NUL included, for the second.
    std::string out(text.size() + 64, '\0');
    PCRE2_SIZE length = out.size();
    uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    int rc = substitute(text, match, options, out, length);
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.resize(length);
      rc = substitute(text, match, options, out, length);
    }
    pcre2_match_data_free(match);
    if (rc < 0) return std::string(text);
    out.resize(length);
    return out;
  }

 private:
  int substitute(std::string_view text, pcre2_match_data* match, uint32_t options, std::string& out,
                 PCRE2_SIZE& length) const {
    // The length goes in and out: the call reads it as the capacity and overwrites it with the
    // length of the result.
    length = out.size();
    return pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                            options, match, nullptr,
                            reinterpret_cast<PCRE2_SPTR>(replacement_.data()), replacement_.size(),
                            reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
  }

  pcre2_code* code_ = nullptr;
  std::string replacement_;
};

const Rewrite& RE_TRANSLATE() {
  static const Rewrite re(R"(\{\{\s*__T_(?P<t>.+?)__\s*\}\})", R"({{ t("${t}") }})");
  return re;
}

// The greedy first group runs to the last fitting src of a line and keeps its trailing blank, so
// the replacement's own blank makes two before src.
const Rewrite& RE_IMG() {
  static const Rewrite re(
      R"(<img(?P<other> .*)src=("|')@/(?P<src>[^'"]+?\.(png|jpeg|jpg|gif|svg))("|'))",
      R"(<img${other} src="{{ imgsrc(file="${src}") }}")");
  return re;
}

// ["a", "b"]: the names as a debug list.
std::string debug_list(const std::vector<std::string_view>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : names[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

// Markers go first: one with line breaks inside an img tag is joined onto one line, which the
// image pattern needs because its dot stops at a newline.
std::string LoadTpls::precompile(std::string_view text) {
  return RE_IMG().apply(RE_TRANSLATE().apply(text));
}

bool is_template_name(std::string_view name) {
  return name.ends_with(".html") || name.ends_with(".md") || name.ends_with(".sql") ||
         name.ends_with(".svg");
}

base::Result<::vellet::Vellet> load_embed(const base::embed::Embed& set,
                                          const base::embed::Embed* assets,
                                          std::string_view target) {
  ::vellet::Vellet registry;
  std::vector<std::string_view> names;
  for (std::string_view name : set.iter()) {
    if (is_template_name(name)) names.push_back(name);
  }
  // Logged before the files are read, so the list also holds names that the loop below skips.
  KIV_INFO(target, "loaded tpl names: {}", debug_list(names));

  std::map<std::string, std::string> texts;
  for (std::string_view name : names) {
    auto file = set.get(name);
    if (!file || !base::valid_utf8(file->data)) continue;
    texts.emplace(name, LoadTpls::precompile(file->data));
  }
  auto added = registry.add_raw_templates({texts.begin(), texts.end()});
  // Unqualified vellet means tpls::vellet here; the engine is ::vellet.
  if (!added.ok()) return vellet::from_engine_error(added.error());
  return vellet::register_fn(std::move(registry), {}, assets != nullptr ? assets : &set);
}

}  // namespace tpls::text
