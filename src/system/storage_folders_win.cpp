#include "base/path_text.h"
#include "system/path_rules.h"
#include "system/storage_folders.h"

#include <system_error>

namespace qb::system {

namespace {

// The local application data folder as the environment names it. The variables are read as
// paths, so that a name with an unpaired surrogate still leads to the folder on the disk.
std::filesystem::path local_application_data(const Environment& environment)
{
    auto local = environment.get_path("LOCALAPPDATA");
    if (local && is_absolute_path(*local))
        return *local;
    auto profile = environment.get_path("USERPROFILE");
    if (profile && is_absolute_path(*profile))
        return *profile / "AppData" / "Local";
    std::error_code error;
    return std::filesystem::temp_directory_path(error);
}

} // namespace

StorageFolders user_storage_folders(const Environment& environment, std::string_view name)
{
    std::filesystem::path base = local_application_data(environment) / base::path_from_utf8(name);
    return StorageFolders {base / "Data", base / "Cache"};
}

} // namespace qb::system
