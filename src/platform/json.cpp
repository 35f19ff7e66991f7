// Placeholder until the reader lands.
#include "platform/json.h"

namespace qb::json {
std::string_view kind_name(Kind) { return "a value"; }
Result<Document> Document::parse(std::string_view) { return fail("json reader not built"); }
std::string Document::position(std::size_t) const { return {}; }
Result<ObjectReader> ObjectReader::open(const Document&, const Value&, std::string_view) { return fail("json"); }
Result<const Value*> ObjectReader::get(std::string_view, Kind, bool) const { return fail("json"); }
Result<std::string> ObjectReader::string(std::string_view) const { return fail("json"); }
Result<bool> ObjectReader::boolean(std::string_view) const { return fail("json"); }
Result<std::uint64_t> ObjectReader::unsigned_integer(std::string_view) const { return fail("json"); }
Result<std::optional<std::vector<std::string>>> ObjectReader::string_array(std::string_view, bool) const { return fail("json"); }
Result<const std::vector<Value>*> array_items(const Document&, const Value&, std::string_view) { return fail("json"); }
std::optional<std::uint64_t> to_unsigned(const Value&) { return std::nullopt; }
std::string quote(std::string_view t) { return "\"" + std::string(t) + "\""; }
std::string write(const Value&) { return "null"; }
// Sets no kind, so the result is null only as long as a default Value is.
Value make_null() { return {}; }
Value make_boolean(bool b) { Value v; v.kind = Kind::boolean; v.boolean = b; return v; }
// The text is stored raw, without quotes or escapes, and is moved in, so a caller that passes a
// temporary pays for no copy.
Value make_string(std::string t) { Value v; v.kind = Kind::string; v.text = std::move(t); return v; }
// The number is held as decimal text in the same field as a string's, so only the kind tells 7
// from "7"; 18446744073709551615 keeps all its digits, which a double would not.
Value make_number(std::uint64_t n) { Value v; v.kind = Kind::number; v.text = std::to_string(n); return v; }
Value make_array(std::vector<Value> i) { Value v; v.kind = Kind::array; v.items = std::move(i); return v; }
// Members stay in the order given, and a repeated name is neither merged nor refused here.
Value make_object(std::vector<Member> m) { Value v; v.kind = Kind::object; v.members = std::move(m); return v; }
}
