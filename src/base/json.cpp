/*
 * Turns JSON text into a tree of values, reads members out of that tree with checks, and writes
 * such trees back as text. Document::parse runs a Reader over the text and keeps both the tree and
 * a copy of the source, because values record byte offsets that become a line and column only when
 * an error is reported. ObjectReader looks members up by name and kind, and its typed getters all
 * go through get. Numbers stay as text from parsing to writing, and to_unsigned converts them on
 * request. The make_ functions build trees by hand for write, which escapes strings with the same
 * quote that error messages use for member names.
 */
#include "base/json.h"

#include "base/utf8.h"

#include <algorithm>

namespace qb::json {

// The names carry their article so that they fit straight into error sentences, as in: member "a"
// must be a string, not a number. Null goes without one.
std::string_view kind_name(Kind kind)
{
    switch (kind) {
    case Kind::null:
        return "null";
    case Kind::boolean:
        return "a boolean";
    case Kind::number:
        return "a number";
    case Kind::string:
        return "a string";
    case Kind::array:
        return "an array";
    case Kind::object:
        return "an object";
    }
    // Reached only when `kind` holds none of the listed enumerators.
    return "a value";
}

namespace {

std::string position_in(std::string_view text, std::size_t offset)
{
    // An offset past the end is taken as the end, which keeps the loop below inside the text.
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

// A recursive-descent reader over the whole text. Recursion is bounded by k_max_depth, so a
// hostile text cannot exhaust the stack.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    Result<Value> read_document()
    {
        skip_whitespace();
        Value root;
        // Depth 0 is outside every container; read_value adds one on entering an array or object,
        // so the outermost one has depth 1 and exactly k_max_depth levels are accepted.
        QB_TRY(read_value(root, 0));
        skip_whitespace();
        // A document is one value: in "1 2" the second number is refused here. This is also where
        // leftovers of a top-level scalar show up, such as the 'x' of "truex".
        if (m_at != m_text.size())
            return error("unexpected text after the value");
        return root;
    }

private:
    Error error(std::string_view what) const { return error_at(what, m_at); }
    Error error_at(std::string_view what, std::size_t offset) const
    {
        return Error {std::string(what) + " at " + position_in(m_text, offset)};
    }

    bool at_end() const { return m_at >= m_text.size(); }
    // Must not be called at the end of the text; callers test at_end first or already know that a
    // character is there.
    char peek() const { return m_text[m_at]; }

    void skip_whitespace()
    {
        while (!at_end()) {
            // These four are the only whitespace JSON allows. A form feed or a byte order mark is
            // left standing and fails as an unexpected character.
            char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_at;
        }
    }

    Result<void> expect_literal(std::string_view word)
    {
        // Only the prefix is compared, so "truex" passes here and the 'x' is refused by whoever
        // reads on. A text that ends early gives a shorter substr, which never matches. On failure
        // m_at has not moved, so the error points at the word's first letter.
        if (m_text.substr(m_at, word.size()) != word)
            return error("invalid literal");
        m_at += word.size();
        return {};
    }

    // Chooses the reader by the first character alone. Whitespace must have been skipped before
    // the call, since a blank would fall through to the error in the default case. The value is
    // filled in place and may be left half filled on failure; read_document then returns the error
    // and drops the tree.
    Result<void> read_value(Value& value, std::size_t depth)
    {
        if (at_end())
            return error("unexpected end of text, expected a value");
        // Set before anything is consumed, so it names the value's first character; ObjectReader's
        // errors depend on it later.
        value.offset = m_at;
        switch (peek()) {
        case '{':
            return read_object(value, depth + 1);
        case '[':
            return read_array(value, depth + 1);
        case '"':
            value.kind = Kind::string;
            return read_string(value.text);
        case 't':
            value.kind = Kind::boolean;
            value.boolean = true;
            return expect_literal("true");
        case 'f':
            value.kind = Kind::boolean;
            value.boolean = false;
            return expect_literal("false");
        case 'n':
            value.kind = Kind::null;
            return expect_literal("null");
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return read_number(value);
            return error("unexpected character, expected a value");
        }
    }

    Result<void> read_array(Value& value, std::size_t depth)
    {
        if (depth > k_max_depth)
            return error("nesting too deep");
        value.kind = Kind::array;
        ++m_at;
        skip_whitespace();
        // The empty array needs its own test, because the loop below demands a value each time
        // round. For the same reason "[1,]" fails: after the comma, read_value meets ']'.
        if (!at_end() && peek() == ']') {
            ++m_at;
            return {};
        }
        for (;;) {
            skip_whitespace();
            // The reference stays good during the recursive read, as nested arrays grow their own
            // `items` and this one grows only on the next round.
            Value& item = value.items.emplace_back();
            QB_TRY(read_value(item, depth));
            skip_whitespace();
            if (at_end())
                return error("unexpected end of text, expected ',' or ']'");
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == ']') {
                ++m_at;
                return {};
            }
            return error("expected ',' or ']'");
        }
    }

    Result<void> read_object(Value& value, std::size_t depth)
    {
        // Arrays and objects share one depth count, so mixing them does not get round the limit.
        if (depth > k_max_depth)
            return error("nesting too deep");
        value.kind = Kind::object;
        ++m_at;
        skip_whitespace();
        if (!at_end() && peek() == '}') {
            ++m_at;
            return {};
        }
        for (;;) {
            skip_whitespace();
            if (at_end())
                return error("unexpected end of text, expected a member name");
            if (peek() != '"')
                return error("expected a member name");
            // Members are kept in the order of the text, and a repeated name is stored again, not
            // refused; ObjectReader::get reports it when that name is asked for.
            Member& member = value.members.emplace_back();
            member.offset = m_at;
            QB_TRY(read_string(member.name));
            skip_whitespace();
            if (at_end() || peek() != ':')
                return error("expected ':'");
            ++m_at;
            skip_whitespace();
            QB_TRY(read_value(member.value, depth));
            skip_whitespace();
            if (at_end())
                return error("unexpected end of text, expected ',' or '}'");
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == '}') {
                ++m_at;
                return {};
            }
            return error("expected ',' or '}'");
        }
    }

    Result<std::uint32_t> read_hex4()
    {
        // m_at never passes the end of the text, so this subtraction cannot wrap; m_at + 4 is not
        // compared, only what is left.
        if (m_text.size() - m_at < 4)
            return error("unexpected end of text in a \\u escape");
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_at + static_cast<std::size_t>(i)];
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return error_at("invalid \\u escape", m_at + static_cast<std::size_t>(i));
        }
        m_at += 4;
        return unit;
    }

    // Decodes a string into `out`, with m_at on the opening quotation mark, and leaves m_at just
    // past the closing one. It appends and does not clear, so `out` has to be empty at the start,
    // as it is for the fresh values and members passed in.
    Result<void> read_string(std::string& out)
    {
        ++m_at; // the opening quotation mark
        for (;;) {
            if (at_end())
                return error("unexpected end of text in a string");
            // Unsigned, because where char is signed the bytes of non-ASCII text would be negative
            // and be taken for control characters below.
            auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_at;
                return {};
            }
            if (c < 0x20)
                return error("control character in a string");
            if (c == '\\') {
                std::size_t escape_at = m_at;
                ++m_at;
                if (at_end())
                    return error("unexpected end of text in a string");
                char e = peek();
                ++m_at;
                switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t code_point = QB_TRY(read_hex4());
                    // A low surrogate may only follow a high one, which consumes it below; met
                    // first, it stands alone and has no code point.
                    if (code_point >= 0xDC00 && code_point <= 0xDFFF)
                        return error_at("lone surrogate escape", escape_at);
                    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                        if (m_text.substr(m_at, 2) != "\\u")
                            return error_at("lone surrogate escape", escape_at);
                        m_at += 2;
                        std::uint32_t low = QB_TRY(read_hex4());
                        if (low < 0xDC00 || low > 0xDFFF)
                            return error_at("lone surrogate escape", escape_at);
                        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
                    }
                    utf8::append(out, code_point);
                    break;
                }
                default:
                    return error_at("invalid escape", escape_at);
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++m_at;
                continue;
            }
            std::size_t length = utf8::sequence_length(m_text, m_at);
            // Zero means that no well-formed sequence starts here. Refusing it keeps raw
            // ill-formed bytes out of the tree and ensures that m_at moves forward on each round.
            if (length == 0)
                return error("invalid UTF-8 in a string");
            out.append(m_text.substr(m_at, length));
            m_at += length;
        }
    }

    // Checks the JSON number grammar without computing a value, so neither size nor precision is
    // limited here.
    Result<void> read_number(Value& value)
    {
        value.kind = Kind::number;
        std::size_t start = m_at;
        auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
        if (peek() == '-')
            ++m_at;
        if (!digit())
            return error("invalid number");
        // A leading zero stands alone. In "01" the number ends after the 0, and the 1 is then
        // refused as unexpected by the caller.
        if (peek() == '0') {
            ++m_at;
        } else {
            while (digit())
                ++m_at;
        }
        if (!at_end() && peek() == '.') {
            ++m_at;
            if (!digit())
                return error("invalid number");
            while (digit())
                ++m_at;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++m_at;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++m_at;
            if (!digit())
                return error("invalid number");
            while (digit())
                ++m_at;
        }
        // Kept exactly as written, so that 1.50 or a number too large for 64 bits is written back
        // unchanged.
        value.text = std::string(m_text.substr(start, m_at - start));
        return {};
    }

    std::string_view m_text;
    // Offset of the next unread byte, at most m_text.size(); at_end, the substr calls and
    // read_hex4 rely on that bound.
    std::size_t m_at = 0;
};

// Appends the compact form, with no whitespace, to `out`. One string is shared by the whole
// recursion, so nested values are not built separately and copied.
void write_to(std::string& out, const Value& value)
{
    switch (value.kind) {
    case Kind::null:
        out += "null";
        return;
    case Kind::boolean:
        out += value.boolean ? "true" : "false";
        return;
    case Kind::number:
        // A number value without text would leave a gap and make the output invalid JSON, so it is
        // written as 0.
        out += value.text.empty() ? "0" : value.text;
        return;
    case Kind::string:
        out += quote(value.text);
        return;
    case Kind::array: {
        out += '[';
        bool first = true;
        for (const Value& item : value.items) {
            if (!first)
                out += ',';
            first = false;
            write_to(out, item);
        }
        out += ']';
        return;
    }
    case Kind::object: {
        out += '{';
        bool first = true;
        for (const Member& member : value.members) {
            if (!first)
                out += ',';
            first = false;
            out += quote(member.name);
            out += ':';
            write_to(out, member.value);
        }
        out += '}';
        return;
    }
    }
}

} // namespace

Result<Document> Document::parse(std::string_view text)
{
    Reader reader(text);
    Value root = QB_TRY(reader.read_document());
    Document document;
    // The tree's offsets refer to this text. The copy lets position work after the caller's buffer
    // is gone.
    document.m_source = std::string(text);
    document.m_root = std::move(root);
    return document;
}

std::string Document::position(std::size_t offset) const
{
    return position_in(m_source, offset);
}

Result<ObjectReader> ObjectReader::open(
    const Document& document, const Value& value, std::string_view what)
{
    if (value.kind != Kind::object) {
        return fail("expected " + std::string(what) + " to be an object at "
            + document.position(value.offset));
    }
    return ObjectReader(document, value);
}

// Returns a pointer into the tree, so it is good only while the tree lives unchanged. Null is
// returned only for an absent member that is not required; a member present as JSON null is still
// checked against `kind` and fails if another kind was asked for.
Result<const Value*> ObjectReader::get(std::string_view name, Kind kind, bool required) const
{
    const Member* found = nullptr;
    for (const Member& member : m_value->members) {
        if (member.name != name)
            continue;
        // The search goes on after a match to find a second one: {"a":1,"a":2} fails for "a", at
        // the second name, so neither value silently wins. Repeats of names that are not asked for
        // go unnoticed.
        if (found) {
            return fail(
                "repeated member " + quote(name) + " at " + m_document->position(member.offset));
        }
        found = &member;
    }
    if (!found) {
        if (!required)
            return static_cast<const Value*>(nullptr);
        return fail(
            "missing member " + quote(name) + " at " + m_document->position(m_value->offset));
    }
    if (found->value.kind != kind) {
        return fail("member " + quote(name) + " must be " + std::string(kind_name(kind)) + ", not "
            + std::string(kind_name(found->value.kind)) + " at "
            + m_document->position(found->value.offset));
    }
    return &found->value;
}

Result<std::string> ObjectReader::string(std::string_view name) const
{
    const Value* value = QB_TRY(get(name, Kind::string));
    // Dereferenced without a test, which holds only as long as get is asked for a required member;
    // the same goes for the two getters below.
    return value->text;
}

Result<bool> ObjectReader::boolean(std::string_view name) const
{
    const Value* value = QB_TRY(get(name, Kind::boolean));
    return value->boolean;
}

Result<std::uint64_t> ObjectReader::unsigned_integer(std::string_view name) const
{
    const Value* value = QB_TRY(get(name, Kind::number));
    auto number = to_unsigned(*value);
    // A number can be valid JSON and still fail here: -1, 1.0 and 1e3 all contain something other
    // than digits.
    if (!number) {
        return fail("member " + quote(name) + " is not an unsigned integer at "
            + m_document->position(value->offset));
    }
    return *number;
}

Result<std::optional<std::vector<std::string>>> ObjectReader::string_array(
    std::string_view name, bool required) const
{
    const Value* value = QB_TRY(get(name, Kind::array, required));
    if (!value)
        return std::optional<std::vector<std::string>>();
    std::vector<std::string> texts;
    texts.reserve(value->items.size());
    for (const Value& item : value->items) {
        if (item.kind != Kind::string) {
            return fail("member " + quote(name) + " must hold only strings, not "
                + std::string(kind_name(item.kind)) + " at " + m_document->position(item.offset));
        }
        texts.push_back(item.text);
    }
    return std::optional<std::vector<std::string>>(std::move(texts));
}

Result<const std::vector<Value>*> array_items(
    const Document& document, const Value& value, std::string_view what)
{
    if (value.kind != Kind::array) {
        return fail("expected " + std::string(what) + " to be an array at "
            + document.position(value.offset));
    }
    // Points into `value` itself, which must outlive the use of the result.
    return &value.items;
}

std::optional<std::uint64_t> to_unsigned(const Value& number)
{
    if (number.kind != Kind::number || number.text.empty())
        return std::nullopt;
    std::uint64_t result = 0;
    for (char c : number.text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as the product could wrap. With result 1844674407370955161,
        // digit 5 passes and yields UINT64_MAX, but for digit 6 the bound drops to
        // 1844674407370955160 and the number is refused.
        if (result > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

std::string quote(std::string_view text)
{
    static constexpr char k_hex[] = "0123456789abcdef";
    // Ill-formed UTF-8 never reaches the output: it is replaced by U+FFFD first.
    std::string repaired;
    // `repaired` is declared outside this block because `text` views it until the end of the
    // function.
    if (!utf8::is_valid(text)) {
        repaired = utf8::to_valid(text);
        text = repaired;
    }
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char byte : text) {
        auto c = static_cast<unsigned char>(byte);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += k_hex[c >> 4];
                out += k_hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string write(const Value& value)
{
    std::string out;
    write_to(out, value);
    return out;
}

Value make_null()
{
    // Relies on a default-constructed Value being of kind null.
    return Value {};
}

Value make_boolean(bool value)
{
    Value result;
    result.kind = Kind::boolean;
    result.boolean = value;
    return result;
}

Value make_string(std::string text)
{
    Value result;
    result.kind = Kind::string;
    result.text = std::move(text);
    return result;
}

Value make_number(std::uint64_t number)
{
    Value result;
    result.kind = Kind::number;
    // Plain decimal digits, which to_unsigned turns back into the same number over the whole
    // 64-bit range.
    result.text = std::to_string(number);
    return result;
}

// Takes the items by value and moves them in, so a caller that moves its vector avoids copying the
// subtree.
Value make_array(std::vector<Value> items)
{
    Value result;
    result.kind = Kind::array;
    result.items = std::move(items);
    return result;
}

// Members are written in the order given, and names are not checked for repeats; a repeated name
// would make ObjectReader::get fail when the text is read back and that name is asked for.
Value make_object(std::vector<Member> members)
{
    Value result;
    result.kind = Kind::object;
    result.members = std::move(members);
    return result;
}

} // namespace qb::json
