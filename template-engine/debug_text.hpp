#pragma once
// The quoting of texts in debug texts: in double quotes, with quotes, backslashes and
// control characters escaped, so a debug text stays on one line.

#include <string>
#include <string_view>
#include <vector>

namespace vellet {

std::string debug_quote(std::string_view text);
// "[" + each text quoted + "]", separated by ", ".
std::string debug_quote_list(const std::vector<std::string>& texts);

}  // namespace vellet
