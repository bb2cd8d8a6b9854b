#pragma once
// The page model of a published page: the book's part, the note's part and the whole
// context that a page template ("index.html", "index.md") receives.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "note-app/env/tpl.hpp"
#include "note-app/publish/book_nav.hpp"
#include "note-app/publish/publish.hpp"

namespace roro_vor::publish::model {

// The book: written as {"id", "title", "nav"}; the export settings ride along unwritten.
struct PublishDetailsTpl {
  std::string id;
  std::string title;
  book_nav::BookNavNodes nav;
  nlohmann::json config_html;
  nlohmann::json config_pdf;
  nlohmann::json config_markdown;

  // Moves the fields out of `details` and reads its `toc` as the navigation tree; fails
  // with the tree reader's text.
  static base::Result<PublishDetailsTpl> create(publish::PublishDetails details);
};
void to_json(nlohmann::json& j, const PublishDetailsTpl& book);

// The note of the page: its rendered body and the save time of its latest version.
struct DocDetailsTpl {
  std::string id;
  std::string title;
  std::string content;
  int64_t update_at = 0;
};
void to_json(nlohmann::json& j, const DocDetailsTpl& note);

// One page's template context. `publish` is borrowed from the factory.
struct TplModel {
  const env::tpl::AppTplContext* app = nullptr;
  const PublishDetailsTpl* publish = nullptr;
  DocDetailsTpl note;
  std::optional<book_nav::NavItem> prev_nav;
  std::optional<book_nav::NavItem> next_nav;
  std::string cdn;
};
void to_json(nlohmann::json& j, const TplModel& page);

}  // namespace roro_vor::publish::model
