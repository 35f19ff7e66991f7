/*
 * Builds one user's data and cache paths purely from environment variables; the folders themselves
 * are neither created nor checked here.
 */
#include "base/ascii.h"
#include "base/path_text.h"
#include "system/storage_folders.h"

#include <string>

namespace qb::system {

StorageFolders user_storage_folders(const Environment& environment, std::string_view name)
{
    std::string folder_name = to_ascii_lower(name);
    auto base = [&](std::string_view variable, const char* fallback) {
        auto value = environment.get_path(variable);
        if (value && value->is_absolute())
            return *value;
        // With XDG_CACHE_HOME=cache and HOME=/home/a, the relative value is passed over and the
        // name App gives /home/a/.cache/app.
        auto home = environment.get_path("HOME").value_or("/tmp");
        return home / fallback;
    };
    StorageFolders folders;
    folders.data = base("XDG_DATA_HOME", ".local/share") / base::path_from_utf8(folder_name);
    folders.cache = base("XDG_CACHE_HOME", ".cache") / base::path_from_utf8(folder_name);
    return folders;
}

} // namespace qb::system
