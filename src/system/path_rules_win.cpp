#include "base/path_text.h"
#include "system/path_rules.h"

namespace qb::system {

// libstdc++ on Windows misjudges share and verbatim paths, so the text rules decide.
bool is_absolute_path(const std::filesystem::path& path)
{
    // Through the one conversion, which never throws: u8string() does for an unpaired surrogate.
    return is_windows_absolute(base::utf8_from_path(path));
}

} // namespace qb::system
