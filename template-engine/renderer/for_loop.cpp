/*
 * Builds the item source of a running loop and hands out its items by pass number. Arrays and
 * strings stay whole behind a handle, strings with the end offsets of their clusters beside them,
 * while objects are spread into a list of pairs so that a pass can reach them by index. The
 * factories start at pass 0, and callers must keep the index below len(), since the accessors
 * don't check it.
 */
#include "template-engine/renderer/for_loop.hpp"

#include "template-engine/renderer/graphemes.hpp"
#include "template-engine/renderer/internal_fault.hpp"

namespace vellet::renderer::for_loop {

std::size_t ForLoopValues::len() const {
  if (const auto* a = std::get_if<ArrayItems>(&v_)) return a->array->as_array()->size();
  if (const auto* s = std::get_if<StringItems>(&v_)) return s->ends.size();
  return std::get<ObjectItems>(v_).pairs.size();
}

ValueHandle ForLoopValues::current_value(std::size_t i) const {
  if (const auto* s = std::get_if<StringItems>(&v_)) {
    // A cluster starts where the one before it ended: with ends {1, 3}, pass 1 covers the 2 bytes
    // from offset 1.
    std::size_t start = i == 0 ? 0 : s->ends[i - 1];
    return Value(std::string_view(*s->text->as_string()).substr(start, s->ends[i] - start));
  }
  bool owned = false;
  const Value* v = current_ref(i, owned);
  // The loop keeps its own item, so that the same pass can be read more than once.
  if (owned) return ValueHandle(*v);
  return ValueHandle::borrowed(*v);
}

const std::string& ForLoopValues::key(std::size_t i) const {
  const auto* o = std::get_if<ObjectItems>(&v_);
  if (o == nullptr) internal_fault("Failed getting current key");
  return o->pairs[i].first;
}

ForLoop ForLoop::from_array(std::string_view value_name, ValueHandle handle) {
  return ForLoop{std::nullopt,
                 value_name,
                 0,
                 ForLoopValues(ForLoopValues::ArrayItems{std::move(handle)}),
                 ForLoopState::Normal,
                 false};
}

errors::Result<ForLoop> ForLoop::from_string(std::string_view value_name, ValueHandle handle) {
  // The split has to come first: the handle is moved into the loop below and can't be read after
  // that.
  auto ends = grapheme_ends(*handle->as_string());
  if (!ends.ok()) return std::move(ends).error();
  return ForLoop{std::nullopt,
                 value_name,
                 0,
                 ForLoopValues(ForLoopValues::StringItems{std::move(handle), std::move(*ends)}),
                 ForLoopState::Normal,
                 false};
}

ForLoop ForLoop::from_object(std::string_view key_name, std::string_view value_name,
                             const Value& object) {
  ForLoopValues::ObjectItems items;
  for (const auto& [key, member] : *object.as_object()) {
    // The handles refer into `object`, which must outlive the loop and keep its members in place.
    items.pairs.emplace_back(key, ValueHandle::borrowed(member));
  }
  return ForLoop{key_name, value_name, 0, ForLoopValues(std::move(items)), ForLoopState::Normal,
                 true};
}

ForLoop ForLoop::from_object_owned(std::string_view key_name, std::string_view value_name,
                                   Value object) {
  Object* members = object.as_object();
  if (members == nullptr) {
    internal_fault("Tried to create a Forloop from an object owned but it wasn't an object");
  }
  ForLoopValues::ObjectItems items;
  items.pairs.reserve(members->size());
  // Values are moved out of the parameter's map, keys are copied.
  for (auto& [key, member] : *members) items.pairs.emplace_back(key, std::move(member));
  return ForLoop{key_name, value_name, 0, ForLoopValues(std::move(items)), ForLoopState::Normal,
                 true};
}

}  // namespace vellet::renderer::for_loop
