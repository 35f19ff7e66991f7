// Any bytes, read as the beginning of a program file: telling its kind never reads past the
// bytes given, and a kind is only ever given to bytes that carry that kind's own headers.
#include "update/executable_kind.h"

#include <cstdint>
#include <cstdlib>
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
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    switch (qb::update::executable_kind(bytes)) {
    case qb::update::ExecutableKind::windows_x86_64:
        // A DOS header that points at a PE signature, which the COFF header follows.
        check(bytes.size() >= 0x40 && bytes.starts_with("MZ"));
        check(bytes.find(std::string_view("PE\0\0", 4)) != std::string_view::npos);
        break;
    case qb::update::ExecutableKind::linux_x86_64:
        check(bytes.size() >= 64
            && bytes.starts_with("\x7F"
                                 "ELF"));
        break;
    case qb::update::ExecutableKind::unknown:
        break;
    }
    // Only the first k_executable_header_limit bytes count.
    if (bytes.size() > qb::update::k_executable_header_limit)
        check(qb::update::executable_kind(bytes)
            == qb::update::executable_kind(bytes.substr(0, qb::update::k_executable_header_limit)));
    return 0;
}
