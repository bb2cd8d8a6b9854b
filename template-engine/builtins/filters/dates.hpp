#pragma once
// The built-in filter `date`: a timestamp or a date text written with a strftime
// pattern, optionally in a time zone of the system's IANA database.

#include <string_view>

#include "template-engine/builtins/filters.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins::filters::dates {

// `format` (String, "%Y-%m-%d") is checked item by item before anything else; an
// unknown conversion or a dangling "%" fails with "Invalid date format `{}`". Then
// `timezone` (String, optional) must name a zone or link exactly. The value is an
// integer of seconds since 1970-01-01T00:00:00 UTC, an RFC 3339 date-time, a date-time
// without offset (read as UTC) or a YYYY-MM-DD date (midnight UTC). Times outside the
// years -32767 to 32767 fail, as does a zone conversion for an integer without
// `timezone`, which has no offset to write.
errors::Result<Value> date(const Value& value, const Arguments& args);

// What a strftime pattern holds: whether every item is a conversion of the dialect
// (%a %A %b %B %c %C %d %D %e %F %g %G %h %H %I %j %m %M %n %p %r %R %S %t %T %u %U %V
// %w %W %x %X %y %Y %z %Z %%, and %E with c C x X y Y z, %O with d e H I m M S u U V w
// W y z), and whether any of them writes an offset or a zone name.
struct FormatItems {
  bool valid = false;
  bool writes_zone = false;
};
FormatItems scan_format(std::string_view format);

}  // namespace vellet::builtins::filters::dates
