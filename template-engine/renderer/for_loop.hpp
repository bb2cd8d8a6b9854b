#pragma once
// A running for loop: its container, its position and what the body asked for.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::renderer::for_loop {

enum class ForLoopState : std::uint8_t { Normal, Break, Continue };

// The items a loop visits. Borrowed containers are visited by reference; owned ones
// hand out copies.
class ForLoopValues {
 public:
  struct ArrayItems {
    ValueHandle array;
  };
  // The string and the byte offset where each grapheme cluster ends.
  struct StringItems {
    ValueHandle text;
    std::vector<std::size_t> ends;
  };
  struct ObjectItems {
    std::vector<std::pair<std::string, ValueHandle>> pairs;
  };

  explicit ForLoopValues(ArrayItems a) : v_(std::move(a)) {}
  explicit ForLoopValues(StringItems s) : v_(std::move(s)) {}
  explicit ForLoopValues(ObjectItems o) : v_(std::move(o)) {}

  std::size_t len() const;
  // The value of pass `i` (< len): a reference into a borrowed container, else a copy.
  ValueHandle current_value(std::size_t i) const;
  // The same as a value and whether handing it out must copy it; strings give none.
  const Value* current_ref(std::size_t i, bool& owned) const;
  // The key of pass `i` of an object loop.
  const std::string& key(std::size_t i) const;

 private:
  std::variant<ArrayItems, StringItems, ObjectItems> v_;
};

struct ForLoop {
  std::optional<std::string_view> key_name;  // only for a key-value loop
  std::string_view value_name;
  std::size_t current = 0;
  ForLoopValues values;
  ForLoopState state = ForLoopState::Normal;
  bool is_key_value = false;

  // `handle` must hold an array (from_array) or a string (from_string).
  static ForLoop from_array(std::string_view value_name, ValueHandle handle);
  static errors::Result<ForLoop> from_string(std::string_view value_name, ValueHandle handle);
  // A loop over the members of a borrowed object, by reference.
  static ForLoop from_object(std::string_view key_name, std::string_view value_name,
                             const Value& object);
  // A loop over an owned object, taken apart.
  static ForLoop from_object_owned(std::string_view key_name, std::string_view value_name,
                                   Value object);

  std::size_t len() const { return values.len(); }
};

// Inline: every member of a loop variable that a template reads goes through it.
inline const Value* ForLoopValues::current_ref(std::size_t i, bool& owned) const {
  if (const auto* a = std::get_if<ArrayItems>(&v_)) {
    owned = a->array.is_owned();
    return &(*a->array->as_array())[i];
  }
  if (const auto* o = std::get_if<ObjectItems>(&v_)) {
    owned = o->pairs[i].second.is_owned();
    return &o->pairs[i].second.get();
  }
  return nullptr;
}

}  // namespace vellet::renderer::for_loop
