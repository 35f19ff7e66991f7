#include "platform/path_rules.h"

namespace qb {

// libstdc++ on Windows misjudges share and verbatim paths, so the text rules decide.
bool is_absolute_path(const std::filesystem::path& path)
{
    std::u8string text = path.u8string();
    return is_windows_absolute(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

} // namespace qb
