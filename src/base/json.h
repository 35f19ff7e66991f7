#pragma once

// A strict RFC 8259 JSON reader and writer.
//
// The reader accepts exactly one JSON value surrounded by optional whitespace, in valid UTF-8
// only: no byte-order mark, no comments, no trailing commas, no NUL taken as the end of the
// text, no lone surrogate escapes. Nesting deeper than k_max_depth fails cleanly instead of
// exhausting the stack. Every value and member remembers the byte offset where it starts, so
// that every failure, including those of the typed decoding helpers below, names a line and a
// column (both counted from 1; the column counts bytes).
//
// Failure texts have the form "<what> at line <L> column <C>".

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::json {

inline constexpr std::size_t k_max_depth = 512;

enum class Kind { null, boolean, number, string, array, object };

// The name used for a kind in failure texts: "null", "a boolean", "a number", "a string",
// "an array", "an object".
std::string_view kind_name(Kind kind);

struct Member;

struct Value {
    Kind kind = Kind::null;
    // Byte offset of the value's first character in the parsed text.
    std::size_t offset = 0;
    bool boolean = false;
    // For a string: its content, escapes resolved, valid UTF-8.
    // For a number: the literal exactly as written (it is only interpreted on request).
    std::string text;
    std::vector<Value> items;
    // Object members in the order written; a repeated name is kept as written and only the
    // decoding helpers refuse it.
    std::vector<Member> members;
};

struct Member {
    std::string name;
    // Byte offset of the opening quotation mark of the member's name.
    std::size_t offset = 0;
    Value value;
};

// A parsed text. It keeps its source so that offsets can be turned into positions.
class Document {
public:
    static Result<Document> parse(std::string_view text);

    const Value& root() const { return m_root; }
    const std::string& source() const { return m_source; }

    // "line L column C" for a byte offset into the source.
    std::string position(std::size_t offset) const;

private:
    std::string m_source;
    Value m_root;
};

// ---------------------------------------------------------------------------------------------
// Typed decoding. These fill records from objects: a member is looked up by name, unknown
// members are ignored (they were still validated by the reader), and a missing, repeated or
// mistyped member fails with a text that names the member and gives line and column:
//   missing member "client" at line 1 column 2          (position of the object)
//   repeated member "id" at line 3 column 5             (position of the second occurrence)
//   member "size" must be a number at line 4 column 13  (position of the value)

class ObjectReader {
public:
    // Fails with "expected <what> to be an object at line L column C" when `value` is not one.
    static Result<ObjectReader> open(
        const Document& document, const Value& value, std::string_view what = "value");

    // The member's value, which must be of `kind`. A required member that is absent fails;
    // an optional one yields nullptr.
    Result<const Value*> get(std::string_view name, Kind kind, bool required = true) const;

    Result<std::string> string(std::string_view name) const;
    Result<bool> boolean(std::string_view name) const;
    // A JSON integer from 0 to 18446744073709551615 written without fraction or exponent;
    // -1, 1.5, 1e3, 1.0 and 18446744073709551616 fail as
    // "member "size" is not an unsigned integer at line L column C".
    Result<std::uint64_t> unsigned_integer(std::string_view name) const;
    // An array whose every element is a string; absent when optional yields std::nullopt.
    Result<std::optional<std::vector<std::string>>> string_array(
        std::string_view name, bool required = true) const;

    const Value& value() const { return *m_value; }
    const Document& document() const { return *m_document; }

private:
    ObjectReader(const Document& document, const Value& value)
        : m_document(&document)
        , m_value(&value)
    {
    }
    const Document* m_document;
    const Value* m_value;
};

// Fails unless `value` is an array: "expected <what> to be an array at line L column C".
Result<const std::vector<Value>*> array_items(
    const Document& document, const Value& value, std::string_view what = "value");

// Reads a number value as an unsigned 64-bit integer (rules as ObjectReader::unsigned_integer).
std::optional<std::uint64_t> to_unsigned(const Value& number);

// ---------------------------------------------------------------------------------------------
// Writing. The output is always valid JSON: control characters, quotation marks and
// backslashes in strings are escaped, and invalid UTF-8 in a text is replaced by U+FFFD rather
// than passed through, so any text can be handed to the page.

std::string quote(std::string_view text);
std::string write(const Value& value);

Value make_null();
Value make_boolean(bool value);
Value make_string(std::string text);
Value make_number(std::uint64_t number);
Value make_array(std::vector<Value> items);
Value make_object(std::vector<Member> members);

} // namespace qb::json
