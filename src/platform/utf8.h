#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb::utf8 {

// Length of the valid UTF-8 sequence at `text[at]`, or 0 when none starts there. Overlong
// forms, surrogates (U+D800 to U+DFFF) and values above U+10FFFF are invalid.
std::size_t sequence_length(std::string_view text, std::size_t at);

bool is_valid(std::string_view text);

// The text with every ill-formed part replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the Unicode Standard's recommended practice, as browsers do it).
std::string to_valid(std::string_view text);

} // namespace qb::utf8
