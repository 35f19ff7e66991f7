/*
 * Checks the JSON reader, the decoder on top of it and the writer, largely by exact error texts
 * with line and column. Text goes through json::Document::parse; ObjectReader then takes named
 * members out of the parsed root, and quote and write turn values back into text. Two helpers
 * shorten the tables: parse_error gives the outcome of parsing as one string, and decode_size runs
 * parsing and decoding in a row and stops at the first failure. The messages are part of what is
 * tested, so rewording one in the reader means changing it here.
 */
#include "../support/temp_folder.h"
#include "base/json.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace qb;

namespace {

using qb::test::read_file;

// Gives "accepted" for text that parses, so a wrongly accepted input shows up as a plain mismatch
// in the tables.
std::string parse_error(std::string_view text)
{
    auto parsed = json::Document::parse(text);
    return parsed ? std::string("accepted") : parsed.error();
}

} // namespace

TEST(json_reader, json_test_suite_accepts_every_y_and_rejects_every_n)
{
    std::filesystem::path folder
        = std::filesystem::path(QB_TEST_DATA_DIR) / "json-test-suite/test_parsing";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        std::string text = read_file(entry.path());
        auto parsed = json::Document::parse(text);
        ++seen;
        if (name.starts_with("y_")) {
            // error() is asked for only when parsing failed; a parsed document has no error to
            // show.
            EXPECT_TRUE(parsed.ok()) << name << ": " << (parsed ? "" : parsed.error());
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(parsed.ok()) << name << " was accepted";
        }
        // i_ cases only have to come back without crashing; reaching here is the check.
    }
    // The count guards against a missing or cut-down data folder, with which the loop would pass
    // having checked little or nothing. It must be updated when files are added.
    EXPECT_EQ(seen, 318);
}

TEST(json_reader, refuses_the_traps_of_lax_readers)
{
    // The input is a std::string because two cases contain a NUL byte, at which a C string would
    // end.
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns start at 1 and point at the offending byte or at the start of the bad token. In
    // "123\0xyz" the digits fill columns 1 to 3, so the NUL is reported at 4. For surrogates it is
    // the backslash of the first bad escape, column 2 after the quote. "01" is a complete 0
    // followed by stray text, hence column 2, and "-" fails one past its end, where a digit is
    // due.
    const Case cases[] = {
        {std::string("123\0xyz", 7), "unexpected text after the value at line 1 column 4"},
        {std::string("\"a\0b\"", 5), "control character in a string at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "unexpected character, expected a value at line 1 column 1"},
        {"\"\\ud800\"", "lone surrogate escape at line 1 column 2"},
        {"\"\\udc00\\ud800\"", "lone surrogate escape at line 1 column 2"},
        {"\"\\ud800\\u0041\"", "lone surrogate escape at line 1 column 2"},
        {"\"\xC0\xAF\"", "invalid UTF-8 in a string at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in a string at line 1 column 2"},
        {"[1,]", "unexpected character, expected a value at line 1 column 4"},
        {"{\"a\":1,}", "expected a member name at line 1 column 8"},
        {"", "unexpected end of text, expected a value at line 1 column 1"},
        {"1 2", "unexpected text after the value at line 1 column 3"},
        {"[\n  1,\n  tru\n]", "invalid literal at line 3 column 3"},
        {"01", "unexpected text after the value at line 1 column 2"},
        {"-", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 3"},
        {"// c\n1", "unexpected character, expected a value at line 1 column 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_error(c.text), c.error) << "input: " << c.text;
}

TEST(json_reader, deep_nesting_fails_cleanly_instead_of_overflowing)
{
    std::string deep(100000, '[');
    // The first 512 brackets are taken and the 513th is refused, long before the text runs out.
    EXPECT_EQ(parse_error(deep), "nesting too deep at line 1 column 513");
    std::string objects;
    // Nested objects must come back with a failure too, rather than use up the stack.
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    EXPECT_FALSE(json::Document::parse(objects).ok());

    // The limit is inclusive: exactly k_max_depth open arrays still parse.
    std::string at_limit
        = std::string(json::k_max_depth, '[') + std::string(json::k_max_depth, ']');
    EXPECT_TRUE(json::Document::parse(at_limit).ok());
}

TEST(json_reader, strings_come_back_unescaped_and_values_keep_their_offsets)
{
    auto parsed = json::Document::parse(
        " {\"a\\u00e9\": [\"x\\\"\\ud83d\\ude00\", -1.5e3],\n \"b\": null}");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const json::Value& root = parsed->root();
    ASSERT_EQ(root.kind, json::Kind::object);
    // Offsets count bytes from 0. The leading space is byte 0, the brace byte 1, and a member's
    // offset is that of its name's opening quote, here byte 2.
    EXPECT_EQ(root.offset, 1u);
    ASSERT_EQ(root.members.size(), 2u);
    EXPECT_EQ(root.members[0].name, "a\xC3\xA9");
    EXPECT_EQ(root.members[0].offset, 2u);
    const json::Value& items = root.members[0].value;
    // The two escapes form one surrogate pair and must come back as a single character of four
    // UTF-8 bytes, not as two of three.
    EXPECT_EQ(items.items[0].text, "x\"\xF0\x9F\x98\x80");
    EXPECT_EQ(items.items[1].kind, json::Kind::number);
    // A number keeps its spelling; nothing is converted until a decoder asks for a type.
    EXPECT_EQ(items.items[1].text, "-1.5e3");
    EXPECT_EQ(parsed->position(root.members[1].offset), "line 2 column 2");
}

namespace {

// An empty error means success; size means something only then.
struct Decoded {
    std::string error;
    std::uint64_t size = 0;
};

// Asks for "name" before "size", so an object lacking both would be reported for "name".
Decoded decode_size(std::string_view text)
{
    auto parsed = json::Document::parse(text);
    if (!parsed)
        return {parsed.error()};
    // The last argument is how messages name the object, as in "expected an entry to be an
    // object".
    auto object = json::ObjectReader::open(*parsed, parsed->root(), "an entry");
    if (!object)
        return {object.error()};
    auto name = object->string("name");
    if (!name)
        return {name.error()};
    auto size = object->unsigned_integer("size");
    if (!size)
        return {size.error()};
    return {"", *size};
}

} // namespace

TEST(json_decoder, members_are_checked_by_name_with_positions)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // Each fault has its own place: a missing member is reported at the object's brace, a repeated
    // one at its second name, a wrong type at the value. In the "size" case the value's quote is
    // byte 23 of the line.
    const Case cases[] = {
        {"[]", "expected an entry to be an object at line 1 column 1"},
        {"{\"size\": 1}", "missing member \"name\" at line 1 column 1"},
        {"{\"name\": \"a\",\n \"name\": \"b\", \"size\": 1}",
            "repeated member \"name\" at line 2 column 2"},
        {"{\"name\": 5, \"size\": 1}",
            "member \"name\" must be a string, not a number at line 1 column 10"},
        {"{\"name\": null, \"size\": 1}",
            "member \"name\" must be a string, not null at line 1 column 10"},
        {"{\"name\": \"a\", \"size\": \"1\"}",
            "member \"size\" must be a number, not a string at line 1 column 23"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_size(c.text).error, c.error) << c.text;

    // Unknown members are ignored, even repeated ones, but they were still read strictly.
    Decoded extra = decode_size("{\"x\": 1, \"x\": [true], \"name\": \"a\", \"size\": 7}");
    EXPECT_EQ(extra.error, "");
    EXPECT_EQ(extra.size, 7u);
    // The bad literal fails in the parser, before it matters that nobody asks for "x".
    EXPECT_EQ(decode_size("{\"x\": [tru], \"name\": \"a\", \"size\": 7}").error,
        "invalid literal at line 1 column 8");
}

TEST(json_decoder, unsigned_integers_are_exact_over_the_full_range)
{
    struct Case {
        const char* literal;
        bool ok;
        std::uint64_t value;
    };
    // 18446744073709551616 is one more than 64 bits can hold. Through a double, 9007199254740993
    // would come back as 9007199254740992. A sign, a fraction or an exponent is refused by its
    // form, even where the value is whole, as in 1.0 or -0.
    const Case cases[] = {
        {"0", true, 0},
        {"1", true, 1},
        {"18446744073709551615", true, UINT64_MAX},
        {"9007199254740993", true, 9007199254740993ull}, // not representable as a double
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"-1", false, 0},
        {"-0", false, 0},
        {"1.5", false, 0},
        {"1.0", false, 0},
        {"1e3", false, 0},
        {"1E0", false, 0},
    };
    for (const Case& c : cases) {
        // The text before the literal is always 22 bytes long, which is why the failures share
        // column 23.
        std::string text = std::string("{\"name\": \"a\", \"size\": ") + c.literal + "}";
        Decoded decoded = decode_size(text);
        if (c.ok) {
            EXPECT_EQ(decoded.error, "") << c.literal;
            EXPECT_EQ(decoded.size, c.value) << c.literal;
        } else {
            EXPECT_EQ(
                decoded.error, "member \"size\" is not an unsigned integer at line 1 column 23")
                << c.literal;
        }
    }
}

TEST(json_decoder, string_arrays_name_the_bad_element)
{
    auto parsed = json::Document::parse("{\"args\": [\"a\", 2]}");
    ASSERT_TRUE(parsed.ok());
    auto object = json::ObjectReader::open(*parsed, parsed->root());
    ASSERT_TRUE(object.ok());
    auto args = object->string_array("args");
    ASSERT_FALSE(args.ok());
    EXPECT_EQ(
        args.error(), "member \"args\" must hold only strings, not a number at line 1 column 16");
    // With false as second argument an absent member is no failure but an empty optional, so it
    // can be told from an empty array.
    auto absent = object->string_array("other", false);
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());
}

TEST(json_writer, any_text_becomes_valid_json_that_reads_back)
{
    struct Case {
        std::string text;
        std::string written;
    };
    // Bytes that are not UTF-8 become U+FFFD. The cut-off sequence E2 82 gives one, as it began
    // correctly; ED A0 80 gives three, since A0 may not follow ED and each byte is replaced by
    // itself.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"caf\xC3\xA9 \xE2\x80\xA8", "\"caf\xC3\xA9 \xE2\x80\xA8\""},
        {"bad \xFF end", "\"bad \xEF\xBF\xBD end\""},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\""},
        {"sur \xED\xA0\x80", "\"sur \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        std::string written = json::quote(c.text);
        EXPECT_EQ(written, c.written);
        auto back = json::Document::parse(written);
        ASSERT_TRUE(back.ok()) << back.error();
        // The text itself is not compared, because replaced bytes do not come back.
        EXPECT_EQ(back->root().kind, json::Kind::string);
    }

    // The 0 in each member is its offset, which has no meaning for a value that was not parsed.
    json::Value value = json::make_object({
        {"list", 0,
            json::make_array(
                {json::make_null(), json::make_boolean(true), json::make_number(UINT64_MAX)})},
        {"t", 0, json::make_string("x")},
    });
    EXPECT_EQ(json::write(value), "{\"list\":[null,true,18446744073709551615],\"t\":\"x\"}");
}
