/*
 * Builds the book's part of a page from a stored publication and writes the page context as the
 * JSON that templates read.
 */
#include "note-app/publish/model.hpp"

namespace roro_vor::publish::model {

base::Result<PublishDetailsTpl> PublishDetailsTpl::create(publish::PublishDetails details) {
  PublishDetailsTpl book;
  // The only step that can fail, so it runs before any field is moved. The tree is parsed from
  // toc, which does not itself travel on in the model.
  book.nav = KIV_TRY(book_nav::BookNavNodes::from_json(details.toc));
  book.id = std::move(details.id);
  book.title = std::move(details.title);
  book.config_html = std::move(details.config_html);
  book.config_pdf = std::move(details.config_pdf);
  book.config_markdown = std::move(details.config_markdown);
  return book;
}

void to_json(nlohmann::json& j, const PublishDetailsTpl& book) {
  j = nlohmann::json{{"id", book.id}, {"title", book.title}, {"nav", book.nav.to_json()}};
}

void to_json(nlohmann::json& j, const DocDetailsTpl& note) {
  j = nlohmann::json{{"id", note.id},
                     {"title", note.title},
                     {"content", note.content},
                     {"update_at", note.update_at}};
}

void to_json(nlohmann::json& j, const TplModel& page) {
  j = nlohmann::json::object();
  // A missing app becomes an empty object, while a missing book or neighbour becomes null.
  // Templates can therefore look up keys under "app" without testing it first, but must test the
  // others.
  j["app"] = page.app != nullptr ? nlohmann::json(*page.app) : nlohmann::json::object();
  j["publish"] = page.publish != nullptr ? nlohmann::json(*page.publish) : nullptr;
  j["note"] = page.note;
  j["prev_nav"] = page.prev_nav ? nlohmann::json(*page.prev_nav) : nullptr;
  j["next_nav"] = page.next_nav ? nlohmann::json(*page.next_nav) : nullptr;
  j["cdn"] = page.cdn;
}

}  // namespace roro_vor::publish::model
