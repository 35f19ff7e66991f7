/*
 * Converts between UTF-8 and UTF-16 in both directions and builds the path conversions on top.
 * Text going to UTF-16 is repaired first and then decoded without further checks; text going to
 * UTF-8 is repaired unit by unit as it is read. Both directions therefore always yield a result,
 * and a caller that must not lose anything has to ask for the exact form, which tests the path
 * before converting it.
 */
#include "base/wide_text_win.h"

#include "base/path_text.h"
#include "base/utf8.h"

#include <cstdint>

namespace qb::base::windows {

namespace {

// Hand-written rather than MultiByteToWideChar: the replacement of ill-formed input is then the
// same as everywhere else in the launcher, whatever the system's version does with it.

bool is_high_surrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(std::uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::wstring utf16_of(std::string_view utf8)
{
    std::string valid = utf8::to_valid(utf8);
    std::wstring out;
    // Enough for the whole result: one to three bytes become one unit, four bytes become two.
    out.reserve(valid.size());
    std::size_t at = 0;
    while (at < valid.size()) {
        auto lead = static_cast<unsigned char>(valid[at]);
        // The lead byte alone gives the length, and valid[at + i] stays in range, only because
        // to_valid has left nothing but complete sequences.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code_point = length == 1 ? lead
                                               : lead
                & (length == 2        ? 0x1F
                        : length == 3 ? 0x0F
                                      : 0x07);
        for (std::size_t i = 1; i < length; ++i)
            code_point = (code_point << 6) | (static_cast<unsigned char>(valid[at + i]) & 0x3F);
        at += length;
        if (code_point < 0x10000) {
            out += static_cast<wchar_t>(code_point);
        } else {
            // U+1F600 leaves 0xF600 here; its upper ten bits, 0x3D, give D83D and its lower ten,
            // 0x200, give DE00.
            code_point -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (code_point >> 10));
            out += static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF));
        }
    }
    return out;
}

std::string utf8_of(std::wstring_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t at = 0; at < utf16.size(); ++at) {
        auto unit = static_cast<std::uint32_t>(static_cast<std::uint16_t>(utf16[at]));
        if (is_high_surrogate(unit) && at + 1 < utf16.size()
            && is_low_surrogate(static_cast<std::uint16_t>(utf16[at + 1]))) {
            auto low = static_cast<std::uint32_t>(static_cast<std::uint16_t>(utf16[at + 1]));
            // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            // The low half is used up; read again, it would count as unpaired and add a U+FFFD.
            ++at;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            utf8::append(out, 0xFFFD);
        } else {
            utf8::append(out, unit);
        }
    }
    return out;
}

bool is_valid_utf16(std::wstring_view utf16)
{
    for (std::size_t at = 0; at < utf16.size(); ++at) {
        auto unit = static_cast<std::uint16_t>(utf16[at]);
        if (is_low_surrogate(unit))
            return false;
        if (is_high_surrogate(unit)) {
            if (at + 1 >= utf16.size()
                || !is_low_surrogate(static_cast<std::uint16_t>(utf16[at + 1])))
                return false;
            // Skips the low half just checked, which the next round would otherwise refuse as
            // standing alone.
            ++at;
        }
    }
    return true;
}

std::filesystem::path path_of_utf8(std::string_view utf8)
{
    return {utf16_of(utf8)};
}

std::string utf8_of_path(const std::filesystem::path& path)
{
    return utf8_of(path.native());
}

} // namespace qb::base::windows

namespace qb::base {

// The portable pair's Windows form: the conversions above, so that UTF-8 and UTF-16 meet in this
// file alone.

std::filesystem::path path_from_utf8(std::string_view text)
{
    return windows::path_of_utf8(text);
}

std::string utf8_from_path(const std::filesystem::path& path)
{
    return windows::utf8_of_path(path);
}

// Refuses before converting, because afterwards a replaced surrogate looks the same as a real
// U+FFFD in the name, and the text would no longer lead back to the same file.
std::optional<std::string> exact_utf8_from_path(const std::filesystem::path& path)
{
    if (!windows::is_valid_utf16(path.native()))
        return std::nullopt;
    return windows::utf8_of_path(path);
}

} // namespace qb::base
