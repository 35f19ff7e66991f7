// Any bytes, read as a release document, as a release list, as hex and as an archive name,
// either fail with a text or yield a value that keeps every promise of the readers; nothing
// crashes, and no accepted archive name could leave the archives folder.
#include "base/ascii.h"
#include "update/release_fetch.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void check_archive_name(std::string_view name)
{
    check(name.size() >= 4);
    check(name.front() != '/' && name.back() != '/');
    check(name.find("//") == std::string_view::npos);
    check(name.find("./") == std::string_view::npos);
    check(!name.starts_with("../") && name != "..");
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 && byte < 0x7f && c != '\\' && c != ':');
    }
}

void check_release(const qb::Result<std::vector<qb::update::File>>& release)
{
    if (!release)
        return;
    for (const qb::update::File& file : *release) {
        check(file.sha.size() == 64 && file.size != 0);
        for (char c : file.sha)
            check(is_hex_digit(c));
        if (file.name != "launcher" && file.name != "client")
            check_archive_name(file.name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto manifest = qb::update::read_manifest(text);
    if (manifest) {
        // The seed corpus holds documents signed with the development key, so both the
        // verified path and the list reader behind it are reached.
        check_release(qb::update::verified_release(*manifest, qb::update::release_key()));
        check_release(qb::update::read_release_list(manifest->payload));
    }
    check_release(qb::update::read_release_list(text));

    auto bytes = qb::decode_hex(text);
    if (bytes) {
        check(bytes->size() * 2 == text.size());
        for (char c : text)
            check(is_hex_digit(c));
    }

    if (qb::update::is_archive_name(text))
        check_archive_name(text);
    return 0;
}
