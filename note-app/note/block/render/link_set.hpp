#pragma once
// The notes of one export: which it holds (in the order they were added), which have
// been written, and the chain of notes through which each was first reached.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace roro_vor::note::block::render::link_set {

// "导出笔记不存在": a note was named that the set does not hold.
inline constexpr std::string_view kNotFound = "导出笔记不存在";

class InnerLinkSet {
 public:
  using Chain = std::vector<std::string>;

  bool is_empty() const { return items_.empty(); }
  // Adds the notes `ids` reached from `referrer` ("" for the starting notes). A note
  // already held keeps its chain and place. Fails with kNotFound, adding nothing, when
  // `referrer` is not "" and not held.
  base::Status add(std::vector<std::string> ids, std::string_view referrer);
  // Fails with kNotFound when the set does not hold `id`.
  base::Status mark_exported(std::string_view id);
  // The notes held and not yet exported, in the order they were added.
  std::vector<std::string> waitting_items() const;
  // The chain of `id` joined with ",", then "," and `id`; `id` alone when not held.
  std::string refer_str(std::string_view id) const;

 private:
  std::map<std::string, std::shared_ptr<const Chain>, std::less<>> referrers_;
  std::set<std::string, std::less<>> exported_;
  std::vector<std::string> items_;
};

}  // namespace roro_vor::note::block::render::link_set
