#pragma once
// The built-in filters on text. Each takes the piped value and the named arguments and
// returns a new value or a `Msg` error; none keeps state.
//
// All but `int` and `float` take a string only (anything else fails with the shared
// value message, type word "String") and read their arguments after it. `int` and
// `float` read their arguments first and take a number or a string. Positional
// arguments (the key "__") are never read: a required argument is then reported missing.

#include "template-engine/builtins/filters.hpp"
#include "template-engine/errors.hpp"
#include "template-engine/value.hpp"

namespace vellet::builtins::filters::string {

using Fn = errors::Result<Value>(const Value& value, const Arguments& args);

Fn upper;               // full case mapping: "ß" gives "SS"
Fn lower;               // full case mapping with Final_Sigma
Fn trim;                // White_Space at both ends removed
Fn trim_start;          // ... at the start
Fn trim_end;            // ... at the end
Fn trim_start_matches;  // `pat` (required; "\n", "\t" unescaped) cut from the start, repeatedly
Fn trim_end_matches;    // ... from the end
Fn truncate;            // the first `length` (255) grapheme clusters, then `end` ("…"), if longer
Fn wordcount;           // runs of non-White_Space characters, as an unsigned integer
Fn replace;             // every `from` (required) replaced by `to` (required); bounded in size
Fn capitalize;          // the first character upper-cased, the rest lower-cased
Fn title;               // each run of word characters: its first upper-cased, the rest lower
Fn linebreaksbr;        // CR LF and LF become "<br>"
Fn striptags;           // comments on one line and tags removed
Fn spaceless;           // White_Space between ">" and "<" removed
Fn urlencode;           // percent-encoding, keeping letters, digits and % - . / _ ~
Fn urlencode_strict;    // percent-encoding, keeping letters and digits
Fn escape;              // HTML escaping; its messages name "escape_html"
Fn escape_xml;          // & < > " ' as XML entities
Fn slugify;             // ASCII slug through the transcription table
Fn addslashes;          // a backslash before each backslash, double quote and apostrophe
Fn split;               // the pieces between occurrences of `pat` (required, unescaped)
Fn int_;                // "int": integer from a number or text (`default` 0, `base` 10)
Fn float_;              // "float": float from a number or text (`default` 0.0); null if not finite

}  // namespace vellet::builtins::filters::string
