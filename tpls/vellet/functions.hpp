#pragma once
// The system's own template functions, registered on every template set the service
// loads: assets, assets_prefix, imgsrc, t, html, json, ds and script. All are safe: the
// renderer never escapes what they return.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/embed.hpp"
#include "base/error.hpp"
#include "template-engine/builtins/functions.hpp"
#include "template-engine/registry.hpp"
#include "tpls/shared_context.hpp"

namespace tpls::vellet {

using ::vellet::builtins::Arguments;
using ::vellet::builtins::functions::Function;
using Shared = std::shared_ptr<const shared_context::SharedContext>;

// The URL prefix of template assets: `cdn` when given and not empty, else the
// `assets_prefix` of the published template settings, else "". Never fails; the result
// type leaves room for a prefix that must be worked out.
base::Result<std::string> cdn_prefix(std::optional<std::string_view> cdn);

// Reads the manifests of `assets` (when given) into `context`, then registers the eight
// functions on `registry`, replacing functions of the same names. A manifest that does
// not parse fails the call, and the registry is dropped.
base::Result<::vellet::Vellet> register_fn(::vellet::Vellet registry,
                                           shared_context::SharedContext context,
                                           const base::embed::Embed* assets);

// assets(type="css"|"js", section, cdn?): the link or script tags of a section of the
// assets manifest.
class FuncAssets final : public Function {
 public:
  explicit FuncAssets(Shared context) : context_(std::move(context)) {}
  ::vellet::errors::Result<::vellet::Value> call(const Arguments& args) const override;
  bool is_safe() const override { return true; }
  std::shared_ptr<const void> shared_context() const override { return context_; }

 private:
  Shared context_;
};

// assets_prefix(cdn?): the prefix asset URLs get.
class FuncAssetsPrefix final : public Function {
 public:
  ::vellet::errors::Result<::vellet::Value> call(const Arguments& args) const override;
  bool is_safe() const override { return true; }
};

// imgsrc(file, cdn?): the published path of an image of the image manifest, prefixed.
class FuncImgSrc final : public Function {
 public:
  explicit FuncImgSrc(Shared context) : context_(std::move(context)) {}
  ::vellet::errors::Result<::vellet::Value> call(const Arguments& args) const override;
  bool is_safe() const override { return true; }

 private:
  Shared context_;
};

// t("key") in the page language "__lang" (else "default"), or t(file="text").
class FuncTranslate final : public Function {
 public:
  ::vellet::errors::Result<::vellet::Value> call(const Arguments& args) const override;
  bool is_safe() const override { return true; }
};

// html(value): the value unchanged, written unescaped.
class FuncHtml final : public Function {
 public:
  ::vellet::errors::Result<::vellet::Value> call(const Arguments& args) const override;
  bool is_safe() const override { return true; }
};

// json("text"): the parsed value.
class FuncJson final : public Function {
 public:
  ::vellet::errors::Result<::vellet::Value> call(const Arguments& args) const override;
  bool is_safe() const override { return true; }
};

// ds("path or URL", format?): a data file of the template folder, or a URL, as a value.
// Body in data_source.cpp.
class FuncDataSource final : public Function {
 public:
  explicit FuncDataSource(Shared context) : context_(std::move(context)) {}
  ::vellet::errors::Result<::vellet::Value> call(const Arguments& args) const override;
  bool is_safe() const override { return true; }

 private:
  Shared context_;
};

// script("source", name=value...): the value of a script run with the other arguments as
// globals. Body in data_source.cpp.
class FuncScript final : public Function {
 public:
  ::vellet::errors::Result<::vellet::Value> call(const Arguments& args) const override;
  bool is_safe() const override { return true; }
};

}  // namespace tpls::vellet
