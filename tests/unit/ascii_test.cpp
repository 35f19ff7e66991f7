#include "base/ascii.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace qb {
namespace {

// Every char value, the negative ones of a signed char included, each with the sets it belongs
// to written out by hand, so that a wrong bound or a sign slip shows up.
TEST(Ascii, character_tests_match_their_sets_over_every_byte)
{
    constexpr std::string_view lower = "abcdefghijklmnopqrstuvwxyz";
    constexpr std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr std::string_view digits = "0123456789";
    constexpr std::string_view hex_lower = "0123456789abcdef";
    constexpr std::string_view hex_upper = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
        // Where char is signed, the cast makes 128 to 255 negative. The counter is an int so that
        // it can reach 256 and end the loop.
        char c = static_cast<char>(byte);
        SCOPED_TRACE(byte);
        bool is_lower = lower.find(c) != std::string_view::npos;
        bool is_upper = upper.find(c) != std::string_view::npos;
        bool is_digit = digits.find(c) != std::string_view::npos;
        // The position found is also the digit's value: "c" sits at 12 in the lower-case alphabet,
        // and "C", missing there, at 12 in the upper-case one.
        std::size_t hex_at = hex_lower.find(c);
        if (hex_at == std::string_view::npos)
            hex_at = hex_upper.find(c);

        EXPECT_EQ(is_ascii_alpha(c), is_lower || is_upper);
        EXPECT_EQ(is_ascii_digit(c), is_digit);
        EXPECT_EQ(is_ascii_alphanumeric(c), is_lower || is_upper || is_digit);
        EXPECT_EQ(is_ascii_hex_digit(c), hex_at != std::string_view::npos);
        EXPECT_EQ(hex_digit_value(c), hex_at == std::string_view::npos ? -1 : int(hex_at));
        // Both alphabets have the same order, so "C" at position 2 maps to lower[2], "c". Every
        // other byte must come back unchanged.
        char lowered = is_upper ? lower[upper.find(c)] : c;
        EXPECT_EQ(to_ascii_lower(c), lowered);
        // The length is given because c has no terminator after it and may be NUL itself.
        EXPECT_EQ(is_ascii(std::string_view(&c, 1)), byte < 0x80);
    }
}

TEST(Ascii, text_tests_look_at_every_byte)
{
    struct Case {
        std::string text;
        bool ascii;
        bool hex;
    };
    const Case cases[] = {
        {"", true, true},
        {"0123456789abcdefABCDEF", true, true},
        {std::string("\0\x7f", 2), true, false},
        {"cafe", true, true},
        {"caf\xc3\xa9", false, false},
        // The byte outside ASCII comes last, so a check that stops before the end misses it.
        {"00ff\x80", false, false},
        {"00fg", true, false},
        {" 0", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_ascii(c.text), c.ascii);
        EXPECT_EQ(is_hex_text(c.text), c.hex);
    }
}

// Only A-Z change case: "\xc3\x89" (É) stays as it is, and equals "\xc3\xa9" (é) in no case.
TEST(Ascii, lower_case_and_case_blind_comparison_touch_only_ascii_letters)
{
    struct Case {
        std::string text;
        std::string lowered;
    };
    const Case cases[] = {
        {"", ""},
        {"XN--Caf-DMA", "xn--caf-dma"},
        {"@[`{az09AZ", "@[`{az09az"},
        {"Caf\xc3\x89", "caf\xc3\x89"},
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_ascii_lower(c.text), c.lowered);
        EXPECT_TRUE(equal_ignoring_ascii_case(c.text, c.lowered));
        EXPECT_TRUE(equal_ignoring_ascii_case(c.lowered, c.text));
    }

    EXPECT_FALSE(equal_ignoring_ascii_case("caf\xc3\x89", "caf\xc3\xa9"));
    // "@" and "`" sit just below "A" and "a"; "[" and "{" just above "Z" and "z".
    EXPECT_FALSE(equal_ignoring_ascii_case("@[", "`{"));
    EXPECT_FALSE(equal_ignoring_ascii_case("rfa", "rf"));
    EXPECT_FALSE(equal_ignoring_ascii_case("", "a"));
}

TEST(Hex, to_hex_writes_lower_case_pairs_that_decode_to_the_same_bytes)
{
    EXPECT_EQ(to_hex({}), "");
    const std::uint8_t some[] = {0x00, 0x0f, 0xf0, 0xff, 0x7f, 0x80, 0xa5};
    EXPECT_EQ(to_hex(some), "000ff0ff7f80a5");

    std::vector<std::uint8_t> every_byte;
    for (int byte = 0; byte < 256; ++byte)
        every_byte.push_back(static_cast<std::uint8_t>(byte));
    std::string text = to_hex(every_byte);
    // A shorter text stops the test here, before the loop reads past its end.
    ASSERT_EQ(text.size(), 512u);
    for (std::size_t i = 0; i < every_byte.size(); ++i) {
        SCOPED_TRACE(i);
        // The high digit comes first: for i = 165 the pair is "a5", and 10 * 16 + 5 = 165.
        EXPECT_EQ(hex_digit_value(text[2 * i]) * 16 + hex_digit_value(text[2 * i + 1]), int(i));
    }
    // hex_digit_value takes both cases, so the sums above would not notice capitals.
    EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos);
    auto decoded = decode_hex(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, every_byte);
}

TEST(DecodeHex, decodes_pairs_and_refuses_everything_else)
{
    // An empty error marks a row that must decode to bytes; otherwise bytes is not looked at.
    struct Case {
        std::string text;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", {}, ""},
        {"00ff7f80", {0x00, 0xff, 0x7f, 0x80}, ""},
        {"AbCdEF", {0xab, 0xcd, 0xef}, ""},
        {"0", {}, "Invalid hex"},
        {"abc", {}, "Invalid hex"},
        // Two bytes, so an even length, but outside ASCII.
        {"\xc3\xa9", {}, "Invalid hex"},
        // Outside ASCII is judged before any digit.
        {"zz\xc3\xa9", {}, "Invalid hex"},
        // An odd length is judged before any digit too.
        {"zzz", {}, "Invalid hex"},
        {"zz", {}, "invalid digit found in string"},
        {"0x", {}, "invalid digit found in string"},
        {"+1", {}, "invalid digit found in string"},
        {"-1", {}, "invalid digit found in string"},
        {" 1", {}, "invalid digit found in string"},
        {"1 ", {}, "invalid digit found in string"},
        {"00g0", {}, "invalid digit found in string"},
        {std::string("0\0", 2), {}, "invalid digit found in string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_hex(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(*decoded, c.bytes);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

} // namespace
} // namespace qb
