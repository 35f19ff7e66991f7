#include "base/ascii.h"

namespace qb {

std::string to_ascii_lower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = to_ascii_lower(c);
    return lowered;
}

std::string to_hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text)
{
    // The order of the checks decides which text a bad key or digest is refused with: a byte
    // outside ASCII anywhere wins over an odd length, and both over a pair that is not hex.
    if (!is_ascii(text))
        return fail("Invalid hex");
    if (text.size() % 2 != 0)
        return fail("Invalid hex");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit_value(text[i]);
        int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return fail("invalid digit found in string");
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

} // namespace qb
