/*
 * Walks a PATH-style list from left to right, testing each candidate on the disk, and returns the
 * first that can be started.
 */
#include "system/windows_runner.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qb::system {

bool windows_programs_need_runner()
{
    return true;
}

std::optional<std::filesystem::path> find_program(
    std::string_view name, std::string_view search_path)
{
    while (true) {
        // For "/a:/b", `end` is 2 and then npos, which substr takes as "the rest".
        std::size_t end = search_path.find(':');
        std::filesystem::path folder(std::string(search_path.substr(0, end)));
        if (folder.is_absolute()) {
            std::filesystem::path candidate = folder / std::string(name);
            struct stat attributes { };
            // A folder is searchable, and so passes the execute test, but cannot be started.
            if (::stat(candidate.c_str(), &attributes) == 0 && S_ISREG(attributes.st_mode)
                && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        // Must come before the removal below: npos + 1 wraps to 0, and the loop would never end.
        if (end == std::string_view::npos)
            return std::nullopt;
        search_path.remove_prefix(end + 1);
    }
}

} // namespace qb::system
