#pragma once
// Sharing a publication: the context its owner reads (id, state and the absolute URL
// of its public view), and the rule of which notes the public view of a book shows.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/database.hpp"
#include "note-app/publish/book_nav.hpp"
#include "note-app/publish/publish.hpp"

namespace roro_vor::publish::share {

class ShareContextBuilder;

struct ShareContext {
  std::string publish_id;
  publish::PublishState state = publish::PublishState::Private;
  std::string view_url;

  static ShareContextBuilder builder(std::string publish_id);
};
void to_json(nlohmann::json& j, const ShareContext& share);

class ShareContextBuilder {
 public:
  explicit ShareContextBuilder(std::string publish_id) : publish_id_(std::move(publish_id)) {}
  ShareContextBuilder& state(publish::PublishState state) {
    state_ = state;
    return *this;
  }
  // The view URL is the absolute URL of "/view/<id>/" (the trailing "/" is what the
  // book route answers); a text that does not parse as a URL is the error.
  base::Result<ShareContext> build() const;

 private:
  std::string publish_id_;
  publish::PublishState state_ = publish::PublishState::Private;
};

// The most notes a referrer chain may name.
inline constexpr size_t kMaxReferChain = 64;

// Whether the public view of a book (navigation `nav`, zone `zone_id`) shows note
// `note_id`: the note is in the tree, or `refer` ("a,b,c") is a chain the book's pages
// build: its first note in the tree, each next one among the stored links of the one
// before, and `note_id` among the links of the last.
base::Result<bool> section_readable(db::Executor& db, std::string_view zone_id,
                                    const book_nav::BookNavNodes& nav, std::string_view note_id,
                                    std::string_view refer);

// The note ids that the latest version of note `note_id` in `zone_id` links to (the
// `inner_link` of the blocks its body shows); none when the zone has no such note.
base::Result<std::vector<std::string>> stored_links(db::Executor& db, std::string_view zone_id,
                                                    std::string_view note_id);

}  // namespace roro_vor::publish::share
