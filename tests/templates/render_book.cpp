// Renders one page of the compiled-in book templates into a folder beside the
// published-page assets, so the page can be opened from disk:
//
//   render-book <context.json> <out_dir> [template]
//
// writes <out_dir>/index.html (the template, default "index.html", rendered with the
// context) and every file of the published-page asset set under its own name.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "i18n/setup.hpp"
#include "note-app/httpd/embeds.hpp"
#include "note-app/httpd/site_templates.hpp"
#include "note-app/i18n.hpp"
#include "tpls/setup.hpp"
#include "tpls/vellet/engine_error.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <context.json> <out_dir> [template]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto value = vellet::parse_json(text.str());
  if (!in || !value.ok()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  auto context = vellet::context::Context::from_value(std::move(value).value());
  if (!context.ok()) {
    std::fprintf(stderr, "the context must be a JSON object\n");
    return 1;
  }
  const auto& bundle = roro_vor::I18N_BUNDLE();
  if (!bundle.ok()) {
    std::fprintf(stderr, "load language failed\n");
    return 1;
  }
  i18n::setup::SetupConf::register_conf({*bundle});
  tpls::setup::SetupConf::register_conf({std::nullopt, "", nullptr});
  auto set = roro_vor::httpd::serve::load_site_templates();
  if (!set.ok()) {
    std::fprintf(stderr, "load templates failed: %s\n", set.error().one_line().c_str());
    return 1;
  }
  const char* name = argc > 3 ? argv[3] : "index.html";
  auto page = set->render(name, *context);
  if (!page.ok()) {
    std::fprintf(stderr, "%s\n", tpls::vellet::from_engine_error(page.error()).one_line().c_str());
    return 1;
  }
  fs::path out(argv[2]);
  fs::create_directories(out);
  std::ofstream(out / "index.html", std::ios::binary) << *page;
  roro_vor::httpd::serve::TplStaticEmbed assets;
  for (std::string_view file : assets.iter()) {
    fs::path target = out / std::string(file);
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << assets.get(file)->data;
  }
  return 0;
}
