/*
 * Gathers note ids for export and remembers for each the chain of notes that led to it. Ids found
 * in a note are added with that note as referrer, which must itself have been added before;
 * marking an id exported takes it off the waiting list.
 */
#include "note-app/note/block/render/link_set.hpp"

namespace roro_vor::note::block::render::link_set {

base::Status InnerLinkSet::add(std::vector<std::string> ids, std::string_view referrer) {
  // A fresh chain, shared by the new ids of this call, so the referrer's own chain stays
  // unchanged. If a led to b, ids added from b get the chain a, b.
  auto chain = std::make_shared<Chain>();
  if (!referrer.empty()) {
    auto it = referrers_.find(referrer);
    if (it == referrers_.end()) return base::Error(std::string(kNotFound));
    *chain = *it->second;
    chain->emplace_back(referrer);
  }
  for (std::string& id : ids) {
    // The first way to an id wins, which also keeps notes linking to each other from being queued
    // again.
    if (referrers_.find(id) != referrers_.end()) continue;
    referrers_.emplace(id, chain);
    items_.push_back(std::move(id));
  }
  return {};
}

base::Status InnerLinkSet::mark_exported(std::string_view id) {
  if (referrers_.find(id) == referrers_.end()) return base::Error(std::string(kNotFound));
  exported_.emplace(id);
  return {};
}

std::vector<std::string> InnerLinkSet::waitting_items() const {
  std::vector<std::string> waiting;
  for (const std::string& id : items_) {
    if (exported_.find(id) == exported_.end()) waiting.push_back(id);
  }
  return waiting;
}

std::string InnerLinkSet::refer_str(std::string_view id) const {
  auto it = referrers_.find(id);
  if (it == referrers_.end()) return std::string(id);
  std::string text;
  for (const std::string& note : *it->second) {
    if (!text.empty()) text.push_back(',');
    text.append(note);
  }
  // For c with the chain a, b the text is "a,b,c".
  text.push_back(',');
  text.append(id);
  return text;
}

}  // namespace roro_vor::note::block::render::link_set
