/*
 * Searches a folder list in order; the first existing file of the given name wins, whether or not
 * it can be run.
 */
#include "base/files.h"
#include "base/path_text.h"
#include "system/windows_runner.h"

namespace qb::system {

bool windows_programs_need_runner()
{
    return false;
}

std::optional<std::filesystem::path> find_program(
    std::string_view name, std::string_view search_path)
{
    while (true) {
        std::size_t end = search_path.find(';');
        std::filesystem::path folder = base::path_from_utf8(search_path.substr(0, end));
        // An entry with no drive, such as \tools, is not absolute on Windows and is skipped too.
        if (folder.is_absolute()) {
            std::filesystem::path candidate = folder / base::path_from_utf8(name);
            if (base::is_existing_file(candidate))
                return candidate;
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        search_path.remove_prefix(end + 1);
    }
}

} // namespace qb::system
