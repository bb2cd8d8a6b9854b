#pragma once
// Reading the client's stored JSON records (block trees, document bodies, attribute
// records) the way they are written: as an object with named members or as an array
// holding the members in declaration order. The causes these readers give name the
// member and what was expected; they never quote the input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace roro_vor::note::json_record {

// How deep node trees may nest: the reader, the link walk and the renderer refuse
// deeper trees rather than recurse without bound (a 2 MiB body could nest 80,000 deep).
inline constexpr size_t kMaxDepth = 128;

// "null", "a string", "an array", ... for causes.
std::string_view kind_of(const nlohmann::json& value);

// The members of one record, by declaration index.
class Fields {
 public:
  // The most members a record has.
  static constexpr size_t kMaxFields = 8;

  // `value` must be an object or an array of at most names.size() elements; `what`
  // names the record in causes ("BlockNode"). At most kMaxFields names.
  static base::Result<Fields> open(const nlohmann::json& value,
                                   std::initializer_list<std::string_view> names,
                                   std::string_view what);

  // The member, or nullptr when it is absent (an array shorter than the record).
  const nlohmann::json* get(size_t index) const { return members_[index]; }
  std::string_view name(size_t index) const { return names_[index]; }

  // A required text member.
  base::Result<std::string> required_string(size_t index) const;
  // A text member that may be absent or null.
  base::Result<std::optional<std::string>> optional_string(size_t index) const;
  // A whole number in [0, max] that may be absent or null.
  base::Result<std::optional<uint64_t>> optional_unsigned(size_t index, uint64_t max) const;
  // A boolean that may be absent or null.
  base::Result<std::optional<bool>> optional_bool(size_t index) const;

  // "invalid type: <kind>, expected <expected>" for member `index`.
  base::Error invalid_type(size_t index, std::string_view expected) const;

 private:
  // Fixed arrays: a record is opened for every node of every block rendered.
  std::array<std::string_view, kMaxFields> names_{};
  std::array<const nlohmann::json*, kMaxFields> members_{};
  size_t count_ = 0;
};

// The JSON value as a whole number in [0, max], or nothing (floats, 1.0 included, are
// not whole numbers here: the client writes integers).
std::optional<uint64_t> as_unsigned(const nlohmann::json& value, uint64_t max);

}  // namespace roro_vor::note::json_record
