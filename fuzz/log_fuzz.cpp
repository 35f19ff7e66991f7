// Any byte string becomes one line of valid UTF-8 with no control character, within the length
// limit; and where nothing needed escaping, no address in it keeps a query, a fragment or user
// information.
#include "base/utf8.h"
#include "system/log.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool is_blank_or_quote(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '"'
        || c == '\'' || c == '<' || c == '>';
}

// Printable ASCII without a backslash: the log writes such text as it is, apart from addresses.
bool needs_no_escape(std::string_view text)
{
    for (char c : text) {
        if (c < 0x20 || c > 0x7E || c == '\\')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view event(reinterpret_cast<const char*>(data), size);
    std::string written = qb::system::log_text(event);
    if (!qb::utf8::is_valid(written)
        || written.size() > qb::system::k_longest_log_event + std::string_view(" [cut]").size())
        std::abort();
    for (char c : written) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            std::abort();
    }
    // No C1 control (U+0080 to U+009F) and no line or paragraph separator either.
    for (std::size_t at = 0; at + 1 < written.size(); ++at) {
        auto next = static_cast<unsigned char>(written[at + 1]);
        if (written[at] == '\xC2' && next >= 0x80 && next <= 0x9F)
            std::abort();
    }
    if (written.find("\xE2\x80\xA8") != std::string::npos
        || written.find("\xE2\x80\xA9") != std::string::npos)
        std::abort();
    if (!needs_no_escape(event) || written.ends_with(" [cut]"))
        return 0;
    for (std::size_t mark = written.find("://"); mark != std::string::npos;
         mark = written.find("://", mark + 1)) {
        bool in_authority = true;
        for (std::size_t at = mark + 3; at < written.size() && !is_blank_or_quote(written[at]);
             ++at) {
            char c = written[at];
            if (c == '?' || c == '#' || (in_authority && c == '@'))
                std::abort();
            if (c == '/')
                in_authority = false;
        }
    }
    return 0;
}
