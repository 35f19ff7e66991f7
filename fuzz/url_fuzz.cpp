// Arbitrary bytes as a URL, a socket address and a Windows path. Besides not crashing, a
// successful URL parse must give an origin that parses back to itself, and the two independent
// address parsers must agree where their rules overlap.
#include "base/url.h"
#include "net/socket_address.h"
#include "system/path_rules.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto parsed = qb::url::parse(text);
    if (parsed) {
        std::string origin = parsed->origin();
        if (origin != "null") {
            // A tuple origin is itself a URL whose origin is the same text.
            auto again = qb::url::parse(origin);
            check(again.ok());
            check(again->origin() == origin);
            if (parsed->scheme != "blob") {
                check(again->host == parsed->host);
                check(again->port == parsed->port);
            }
        }
        if (parsed->special && parsed->scheme != "file")
            check(!parsed->host.empty());
    }

    // Every socket address is also a valid http authority; a strict dotted-decimal IPv4 address
    // is already in the URL Standard's serialised form.
    if (qb::net::is_socket_address(text)) {
        auto as_url = qb::url::parse("http://" + std::string(text) + "/");
        check(as_url.ok());
        if (text.front() != '[')
            check(as_url->host == text.substr(0, text.rfind(':')));
        else
            check(as_url->host.front() == '[');
    }

    // Text after an absolute path never makes it relative.
    if (qb::system::is_windows_absolute(text))
        check(qb::system::is_windows_absolute(std::string(text) + "\\game.exe"));
    return 0;
}
