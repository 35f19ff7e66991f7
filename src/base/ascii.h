#pragma once

// ASCII character tests and hexadecimal text, the same on every machine.
//
// The standard library's character functions (std::isxdigit, std::tolower and the rest) follow
// the current locale, and handing them a negative char is undefined behaviour, so the same byte
// of an untrusted text could be judged differently from one run to the next. These look only at
// the byte's value: a byte at or above 0x80 is never a letter, a digit or a hexadecimal digit,
// whether char is signed or not.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

constexpr bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_alphanumeric(char c)
{
    return is_ascii_alpha(c) || is_ascii_digit(c);
}

// 0-9, a-f and A-F.
constexpr bool is_ascii_hex_digit(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit of either letter case, or -1 for any other byte, so that a
// caller that forgot to check cannot mistake a stray byte for a digit.
constexpr int hex_digit_value(char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A-Z become a-z; every other byte, including those outside ASCII, is left as it is.
constexpr char to_ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z turned into a-z and every other byte, including those outside ASCII, kept.
std::string to_ascii_lower(std::string_view text);

// True when `a` and `b` have the same length and each byte of one equals the other's, A-Z
// counted equal to a-z. Bytes outside ASCII must match exactly.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i]))
            return false;
    }
    return true;
}

// True when no byte of `text` is at or above 0x80 (so also for an empty text).
constexpr bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// True when every character of `text` is a hexadecimal digit (so also for an empty text); the
// length is the caller's to check.
constexpr bool is_hex_text(std::string_view text)
{
    for (char c : text) {
        if (!is_ascii_hex_digit(c))
            return false;
    }
    return true;
}

// Two lower-case hexadecimal digits per byte, high half first: the form digests and keys take in
// release documents and on command lines.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The bytes a hexadecimal text stands for: two digits per byte, high half first, either letter
// case. Fails with "Invalid hex" for an odd length or a byte outside ASCII, and with
// "invalid digit found in string" for a pair that is not two hexadecimal digits.
Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

} // namespace qb
