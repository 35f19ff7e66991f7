/*
 * Passes the bytes through unchanged both ways, so text that is not valid UTF-8 survives.
 */
#include "platform/path_text.h"

namespace qb::platform {

std::filesystem::path path_from_utf8(std::string_view text)
{
    return {std::string(text)};
}

std::string utf8_from_path(const std::filesystem::path& path)
{
    return path.native();
}

} // namespace qb::platform
