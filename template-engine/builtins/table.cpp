/*
 * Pairs the name of each built-in with a way to make its object, so that registering them is a
 * walk over three lists. Small templates turn a plain function into an entry: the function becomes
 * a template argument of an adapter type, and `make` instantiated for that adapter is stored as a
 * bare function pointer. No built-in object exists until that pointer is called. Each list is a
 * function-local static, filled on the first call and handed out by const reference from then on.
 */
#include "template-engine/builtins/table.hpp"

#include "template-engine/builtins/adapters.hpp"
#include "template-engine/builtins/filters/array.hpp"
#include "template-engine/builtins/filters/common.hpp"
#include "template-engine/builtins/filters/dates.hpp"
#include "template-engine/builtins/filters/number.hpp"
#include "template-engine/builtins/filters/string.hpp"
#include "template-engine/builtins/global_functions.hpp"
#include "template-engine/builtins/tests.hpp"

namespace vellet::builtins {

// Each built-in adds one line to its table: {"name", make<Type, Interface>}, or, for one
// written as a plain function, filter<fn>("name"), test<fn>("name") or function<fn>("name").

namespace {

// The entry of a built-in written as a plain function.
template <FilterFn F>
Entry<filters::Filter> filter(const char* name) {
  // F is part of the type, so FilterOf<F> can be default-constructed, which `make` relies on. The
  // entry keeps `name` as a bare pointer without copying the characters, so they must outlive the
  // table, as the string literals below do.
  return {name, make<FilterOf<F>, filters::Filter>};
}
template <TestFn F>
Entry<testers::Test> test(const char* name) {
  return {name, make<TestOf<F>, testers::Test>};
}
template <FunctionFn F>
Entry<functions::Function> function(const char* name) {
  return {name, make<FunctionOf<F>, functions::Function>};
}

}  // namespace

const std::vector<Entry<filters::Filter>>& filter_table() {
  namespace s = filters::string;
  namespace a = filters::array;
  namespace n = filters::number;
  namespace c = filters::common;
  // C++ runs this initializer once even when several threads make the first call together. The
  // quoted name is the one registered and may differ from the function's: `int` and `float` are
  // keywords, hence `int_` and `float_`. In `filter<a::filter>` the outer name is the helper above
  // and the inner one the array filter.
  static const std::vector<Entry<filters::Filter>> table = {
      filter<s::upper>("upper"),
      filter<s::lower>("lower"),
      filter<s::trim>("trim"),
      filter<s::trim_start>("trim_start"),
      filter<s::trim_end>("trim_end"),
      filter<s::trim_start_matches>("trim_start_matches"),
      filter<s::trim_end_matches>("trim_end_matches"),
      filter<s::truncate>("truncate"),
      filter<s::wordcount>("wordcount"),
      filter<s::replace>("replace"),
      filter<s::capitalize>("capitalize"),
      filter<s::title>("title"),
      filter<s::linebreaksbr>("linebreaksbr"),
      filter<s::striptags>("striptags"),
      filter<s::spaceless>("spaceless"),
      filter<s::urlencode>("urlencode"),
      filter<s::urlencode_strict>("urlencode_strict"),
      filter<s::escape>("escape"),
      filter<s::escape_xml>("escape_xml"),
      filter<s::slugify>("slugify"),
      filter<s::addslashes>("addslashes"),
      filter<s::split>("split"),
      filter<s::int_>("int"),
      filter<s::float_>("float"),
      filter<a::first>("first"),
      filter<a::last>("last"),
      filter<a::nth>("nth"),
      filter<a::join>("join"),
      filter<a::sort>("sort"),
      filter<a::unique>("unique"),
      filter<a::slice>("slice"),
      filter<a::group_by>("group_by"),
      filter<a::filter>("filter"),
      filter<a::map>("map"),
      filter<a::concat>("concat"),
      filter<n::pluralize>("pluralize"),
      filter<n::round>("round"),
      filter<n::filesizeformat>("filesizeformat"),
      filter<c::length>("length"),
      filter<c::reverse>("reverse"),
      filter<filters::dates::date>("date"),
      filter<c::json_encode>("json_encode"),
      filter<c::as_str>("as_str"),
      filter<c::get>("get"),
  };
  return table;
}

const std::vector<Entry<testers::Test>>& test_table() {
  namespace t = testers;
  static const std::vector<Entry<testers::Test>> table = {
      test<t::defined>("defined"),
      test<t::undefined>("undefined"),
      test<t::odd>("odd"),
      test<t::even>("even"),
      test<t::string>("string"),
      test<t::number>("number"),
      test<t::divisibleby>("divisibleby"),
      test<t::iterable>("iterable"),
      test<t::object>("object"),
      test<t::starting_with>("starting_with"),
      test<t::ending_with>("ending_with"),
      test<t::containing>("containing"),
      test<t::matching>("matching"),
  };
  return table;
}

const std::vector<Entry<functions::Function>>& function_table() {
  namespace f = functions;
  // `throw` is a keyword, so its function carries a trailing underscore while the entry keeps the
  // plain name.
  static const std::vector<Entry<functions::Function>> table = {
      function<f::range>("range"),     function<f::now>("now"),
      function<f::throw_>("throw"),    function<f::get_random>("get_random"),
      function<f::get_env>("get_env"),
  };
  return table;
}

}  // namespace vellet::builtins
