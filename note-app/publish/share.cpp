/*
 * Builds the share context of a publication and decides which notes its public view shows. A note
 * outside the navigation tree is readable only through a referrer chain, and each step of that
 * chain is checked against links read from the database. section_readable therefore calls
 * stored_links once per chain entry, which reads the latest body of the note and then the blocks
 * that body names.
 */
#include "note-app/publish/share.hpp"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "note-app/env/app.hpp"
#include "note-app/note/doc/body.hpp"
#include "note-entity/entity/block.hpp"
#include "note-entity/entity/doc.hpp"

namespace roro_vor::publish::share {
namespace {

namespace doc_e = zeva_dizadu::entity::doc;
namespace block_e = zeva_dizadu::entity::block;

// A body shows only so many blocks; more keys than this in one lookup are not asked.
constexpr size_t kMaxBodyBlocks = 10000;

struct DocData {
  nlohmann::json data;
  static base::Result<DocData> from_row(const db::Row& row) {
    static constexpr std::array kFields{db::field<&DocData::data>(doc_e::Column::Data)};
    return db::read_fields(row, kFields);
  }
};

struct BlockLinks {
  nlohmann::json inner_link;
  static base::Result<BlockLinks> from_row(const db::Row& row) {
    static constexpr std::array kFields{
        db::field<&BlockLinks::inner_link>(block_e::Column::InnerLink)};
    return db::read_fields(row, kFields);
  }
};

// Empty parts are dropped, so "a,,b," gives a and b. Without a further comma the end of the text
// acts as one, which moves start past the end and stops the loop. The views point into refer,
// whose text must outlive them.
std::vector<std::string_view> split_chain(std::string_view refer) {
  std::vector<std::string_view> chain;
  size_t start = 0;
  while (start <= refer.size()) {
    size_t comma = refer.find(',', start);
    if (comma == std::string_view::npos) comma = refer.size();
    if (comma > start) chain.push_back(refer.substr(start, comma - start));
    start = comma + 1;
  }
  return chain;
}

}  // namespace

ShareContextBuilder ShareContext::builder(std::string publish_id) {
  return ShareContextBuilder(std::move(publish_id));
}

void to_json(nlohmann::json& j, const ShareContext& share) {
  j = nlohmann::json{
      {"publish_id", share.publish_id}, {"state", share.state}, {"view_url", share.view_url}};
}

base::Result<ShareContext> ShareContextBuilder::build() const {
  std::string text = env::app::resolve_url("/view/" + publish_id_ + "/", true);
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return base::Error(parsed.error().message());
  ShareContext share;
  share.publish_id = publish_id_;
  share.state = state_;
  // Copied into a string because the parsed view refers to the local text, which ends with this
  // function.
  share.view_url = std::string(parsed->buffer());
  return share;
}

// An unknown note or an unreadable body gives an empty list, while a failed query is returned as
// an error. Ids are not made unique.
base::Result<std::vector<std::string>> stored_links(db::Executor& db, std::string_view zone_id,
                                                    std::string_view note_id) {
  std::vector<std::string> links;
  auto doc =
      KIV_TRY(db.fetch_one<DocData>(db::Select(doc_e::Entity{})
                                        .column(doc_e::Column::Data)
                                        .where(db::eq(doc_e::Column::ZoneId, std::string(zone_id)))
                                        .where(db::eq(doc_e::Column::Id, std::string(note_id)))
                                        .where(db::eq(doc_e::Column::Latest, 1))
                                        .limit(1)));
  if (!doc) return links;
  // A body that is not a block list shows no links.
  auto body = note::doc::BodyModel::try_from(doc->data);
  if (!body.ok()) return links;
  auto keys = body->block_ids();
  if (keys.empty()) return links;
  if (keys.size() > kMaxBodyBlocks) keys.resize(kMaxBodyBlocks);
  auto blocks = KIV_TRY(
      db.fetch_all<BlockLinks>(db::Select(block_e::Entity{})
                                   .column(block_e::Column::InnerLink)
                                   .where(db::eq(block_e::Column::ZoneId, std::string(zone_id)))
                                   .where(db::is_in(block_e::Column::IdKey, keys))));
  for (const auto& block : blocks) {
    // Blocks without a link array, and entries that are not strings, are skipped and do not fail
    // the lookup.
    if (!block.inner_link.is_array()) continue;
    for (const auto& id : block.inner_link) {
      if (id.is_string()) links.push_back(id.get<std::string>());
    }
  }
  return links;
}

base::Result<bool> section_readable(db::Executor& db, std::string_view zone_id,
                                    const book_nav::BookNavNodes& nav, std::string_view note_id,
                                    std::string_view refer) {
  // Notes in the tree need no query, whatever refer holds.
  if (nav.node(note_id) != nullptr) return true;
  const auto chain = split_chain(refer);
  if (chain.empty() || chain.size() > kMaxReferChain) return false;
  if (nav.node(chain.front()) == nullptr) return false;
  // With refer "a,b" and note c, the first round looks for b among the links of a, the second for
  // c among the links of b. One missing link refuses the note.
  for (size_t i = 0; i < chain.size(); ++i) {
    const std::string_view next = i + 1 < chain.size() ? chain[i + 1] : note_id;
    auto links = KIV_TRY(stored_links(db, zone_id, chain[i]));
    if (std::find(links.begin(), links.end(), next) == links.end()) return false;
  }
  return true;
}

}  // namespace roro_vor::publish::share
