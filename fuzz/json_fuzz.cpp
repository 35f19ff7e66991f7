// Any byte string either fails to parse or parses to a value whose written form parses back to
// the same written form.
#include "base/json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = qb::json::Document::parse(text);
    if (!parsed)
        return 0;
    std::string written = qb::json::write(parsed->root());
    auto again = qb::json::Document::parse(written);
    if (!again || qb::json::write(again->root()) != written)
        std::abort();
    // Quoting arbitrary bytes must always give a valid JSON string.
    auto quoted = qb::json::Document::parse(qb::json::quote(text));
    if (!quoted || quoted->root().kind != qb::json::Kind::string)
        std::abort();
    return 0;
}
