#include "platform/path_rules.h"
#include "platform/path_text.h"

namespace qb {

// libstdc++ on Windows misjudges share and verbatim paths, so the text rules decide.
bool is_absolute_path(const std::filesystem::path& path)
{
    // Through the one conversion, which never throws: u8string() does for an unpaired surrogate.
    return is_windows_absolute(platform::utf8_from_path(path));
}

} // namespace qb
