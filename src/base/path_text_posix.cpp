/*
 * Converts by copying the native string; only the exact variant can refuse.
 */
#include "base/path_text.h"
#include "base/utf8.h"

namespace qb::base {

std::filesystem::path path_from_utf8(std::string_view text)
{
    return {std::string(text)};
}

std::string utf8_from_path(const std::filesystem::path& path)
{
    return path.native();
}

std::optional<std::string> exact_utf8_from_path(const std::filesystem::path& path)
{
    // A name holding byte 0xFF gives none here, yet utf8_from_path returns it.
    if (!utf8::is_valid(path.native()))
        return std::nullopt;
    return path.native();
}

} // namespace qb::base
