/*
 * Checks, repairs and writes UTF-8 in byte strings. One scanner judges a single sequence at a
 * given position, and the length query, the whole-text check and the repair all rest on it, so
 * they agree on what is well-formed. The repair also needs to know how far a broken sequence got,
 * which the length query reduces to 0. Encoding a code point stands apart and checks nothing.
 */
#include "base/utf8.h"

namespace qb::utf8 {

namespace {

// How many bytes of a sequence starting at `at` are well-formed so far (at least 1 when the
// lead byte is a valid lead byte), and whether the whole sequence is complete.
struct Scan {
    std::size_t good = 0;
    bool complete = false;
};

// Reads text[at] unchecked, so `at` must lie inside the text.
Scan scan(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return {1, true};
    std::size_t need = 0;
    // Only the first continuation byte has a narrowed range: after E0 or F0 it shuts out overlong
    // forms, after ED surrogates, after F4 values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {0, false};
    }
    std::size_t good = 1;
    for (std::size_t i = 0; i < need; ++i) {
        std::size_t pos = at + 1 + i;
        // A text that ends inside a sequence keeps its count: E2 82 at the end gives 2,
        // incomplete.
        if (pos >= text.size())
            return {good, false};
        unsigned char b = byte(pos);
        unsigned char lo = i == 0 ? low : 0x80;
        unsigned char hi = i == 0 ? high : 0xBF;
        if (b < lo || b > hi)
            return {good, false};
        ++good;
    }
    return {good, true};
}

} // namespace

std::size_t sequence_length(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return 0;
    Scan s = scan(text, at);
    return s.complete ? s.good : 0;
}

bool is_valid(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = sequence_length(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string to_valid(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        Scan s = scan(text, at);
        if (s.complete) {
            out.append(text.substr(at, s.good));
            at += s.good;
        } else {
            out.append("\xEF\xBF\xBD");
            // Steps over just the bytes that fitted, at least one so that the loop advances. E2 82
            // 41 gives one U+FFFD and then "A"; ED A0 80 gives three, as A0 may not follow ED.
            at += s.good == 0 ? 1 : s.good;
        }
    }
    return out;
}

void append(std::string& out, std::uint32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

} // namespace qb::utf8
