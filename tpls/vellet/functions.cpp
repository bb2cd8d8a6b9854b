/*
 * Gives templates functions for asset tags, image paths, URL prefixes, translations and parsed
 * values. register_fn fills one context from the asset set, then freezes it behind a shared
 * pointer that the assets, imgsrc and ds objects hold together. The prefix and the translations
 * come instead from process-wide settings, looked up during the call. The call bodies here check
 * their arguments and hand every refusal back as an engine error, with a base error flattened to
 * its one-line text.
 */
#include "tpls/vellet/functions.hpp"

#include "i18n/lang.hpp"
#include "i18n/setup.hpp"
#include "tpls/setup.hpp"

namespace tpls::vellet {

namespace {

using ::vellet::Value;
using ::vellet::errors::Error;
using ::vellet::errors::Result;

// The text of argument `name`; a value of another type counts as missing.
const std::string* text_arg(const Arguments& args, std::string_view name) {
  auto found = args.find(name);
  return found == args.end() ? nullptr : found->second.as_string();
}

// The view points into the argument's own string, so it must not outlive `args`.
std::optional<std::string_view> cdn_arg(const Arguments& args) {
  const std::string* cdn = text_arg(args, "cdn");
  if (cdn == nullptr) return std::nullopt;
  return *cdn;
}

}  // namespace

base::Result<std::string> cdn_prefix(std::optional<std::string_view> cdn) {
  if (cdn && !cdn->empty()) return std::string(*cdn);
  // Settings are looked up on each call, so a prefix published after registration still reaches
  // later renders.
  if (auto conf = setup::SetupConf::shared()) return conf->assets_prefix;
  return std::string();
}

base::Result<::vellet::Vellet> register_fn(::vellet::Vellet registry,
                                           shared_context::SharedContext context,
                                           const base::embed::Embed* assets) {
  // The manifests must be read before the context is moved into its const pointer, after which
  // these functions can only read it.
  if (assets != nullptr) KIV_TRY(context.update_assets(*assets));
  auto shared = std::make_shared<const shared_context::SharedContext>(std::move(context));
  registry.register_function("assets", std::make_shared<const FuncAssets>(shared));
  registry.register_function("assets_prefix", std::make_shared<const FuncAssetsPrefix>());
  registry.register_function("imgsrc", std::make_shared<const FuncImgSrc>(shared));
  registry.register_function("t", std::make_shared<const FuncTranslate>());
  registry.register_function("html", std::make_shared<const FuncHtml>());
  registry.register_function("json", std::make_shared<const FuncJson>());
  registry.register_function("ds", std::make_shared<const FuncDataSource>(shared));
  registry.register_function("script", std::make_shared<const FuncScript>());
  return registry;
}

Result<Value> FuncAssets::call(const Arguments& args) const {
  const std::string* type = text_arg(args, "type");
  if (type == nullptr) return Error::msg("invalid parameter: type");
  const std::string* section = text_arg(args, "section");
  if (section == nullptr) return Error::msg("invalid parameter: section");
  const manifest::Assets* found = nullptr;
  // A context without a manifest leaves `found` null and ends in the same error as an unknown
  // section.
  if (context_->assets_manifest) {
    auto it = context_->assets_manifest->entrypoints.find(*section);
    if (it != context_->assets_manifest->entrypoints.end()) found = &it->second;
  }
  if (found == nullptr) return Error::msg("not found assets: " + *section);
  // The type is checked after the section, so type="CSS" with an unknown section reports the
  // section, not the type.
  auto kind = manifest::asset_type_from(*type);
  if (!kind) return Error::msg("Matching variant not found");
  auto html = found->to_html(*kind, cdn_arg(args));
  if (!html.ok()) return Error::msg(html.error().one_line());
  return Value(std::move(html).value());
}

Result<Value> FuncAssetsPrefix::call(const Arguments& args) const {
  auto prefix = cdn_prefix(cdn_arg(args));
  if (!prefix.ok()) return Error::msg(prefix.error().one_line());
  return Value(std::move(prefix).value());
}

Result<Value> FuncImgSrc::call(const Arguments& args) const {
  auto cdn = cdn_arg(args);
  const std::string* file = text_arg(args, "file");
  if (file == nullptr) return Error::msg("invalid parameter: file");
  const std::string* path = nullptr;
  if (context_->img_manifest) {
    auto it = context_->img_manifest->images.find(*file);
    if (it != context_->img_manifest->images.end()) path = &it->second;
  }
  if (path == nullptr) return Error::msg("not found img asset: " + *file);
  // Prefix and path are joined as they are, with no slash added or removed: "./" and
  // "/img/a.1.png" give ".//img/a.1.png".
  auto prefix = cdn_prefix(cdn);
  if (!prefix.ok()) return Error::msg(prefix.error().one_line());
  return Value(*prefix + *path);
}

Result<Value> FuncTranslate::call(const Arguments& args) const {
  if (args.empty()) return Error::msg("not given translate message");
  // The unnamed argument arrives as "__" and wins over `file`. When it is not text, as in t(1),
  // control falls through to the `file` lookup and, without one, to "not given translate message".
  if (const std::string* key = text_arg(args, "__")) {
    auto conf = i18n::setup::SetupConf::shared();
    if (!conf || !conf->bundle) return Error::msg("not setup i18n module");
    const std::string* language = text_arg(args, "__lang");
    return Value(i18n::lang::lang(*conf->bundle, *key, language ? *language : "default"));
  }
  auto file = args.find("file");
  if (file == args.end()) return Error::msg("not given translate message");
  if (!file->second.is_string()) return Error::msg("not assign translate message");
  return file->second;
}

// A value of any type passes, unlike in json, which takes text only.
Result<Value> FuncHtml::call(const Arguments& args) const {
  auto value = args.find("__");
  if (value == args.end()) return Error::msg("invalid parameter: html");
  return value->second;
}

Result<Value> FuncJson::call(const Arguments& args) const {
  const std::string* text = text_arg(args, "__");
  if (text == nullptr) return Error::msg("invalid parameter: json content");
  auto parsed = ::vellet::parse_json(*text);
  // The parser's error is kept as the source, so the chain still tells what was wrong with the
  // text.
  if (!parsed.ok()) return Error::chain("parse json contents failed", std::move(parsed).error());
  return std::move(parsed).value();
}

}  // namespace tpls::vellet
