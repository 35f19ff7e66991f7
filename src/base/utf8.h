#pragma once

#include <cstddef>
#include <cstdint>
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

// Appends the UTF-8 form of `code_point`, a Unicode scalar value (not a surrogate, at most
// U+10FFFF); the caller has checked it.
void append(std::string& out, std::uint32_t code_point);

} // namespace qb::utf8
