#pragma once

// Where an application keeps what its window stores for one user, by the platform's rules.

#include "system/environment.h"

#include <filesystem>
#include <string_view>

namespace qb::system {

// The window's data (cookies, local storage) and its cache, kept apart so that the cache can be
// cleared on its own without losing what the page saved.
struct StorageFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};

// The folders of the application called `name`, read from `environment`.
//
// POSIX systems follow the XDG base directory rules: $XDG_DATA_HOME/<name> and
// $XDG_CACHE_HOME/<name>, with the name in lower case as is the custom there. A value that is
// not an absolute path counts as unset, and then $HOME/.local/share and $HOME/.cache are used
// ("/tmp" in place of an unset HOME).
//
// Windows keeps both below the user's local (not roaming) application data folder, since a
// cache has no business following the user to another machine: %LOCALAPPDATA%\<name>\Data and
// %LOCALAPPDATA%\<name>\Cache. Without an absolute %LOCALAPPDATA%, %USERPROFILE%\AppData\Local
// is used, and without that either the system's temporary folder.
StorageFolders user_storage_folders(const Environment& environment, std::string_view name);

} // namespace qb::system
