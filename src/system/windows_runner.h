#pragma once

// What this system needs to start a program built for Windows. Windows starts one itself; every
// other system needs a runner such as Wine, which takes the program and its arguments on its own
// command line. The choice of runner is the launcher's logic (launcher/windows_client.h); this
// layer only says whether one is needed and finds programs by name the way this system does.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qb::system {

// False on Windows, true everywhere else.
bool windows_programs_need_runner();

// The first program called `name` in the folders of `search_path` (the value of PATH), or none.
// On POSIX systems the folders are separated by ':' and a candidate must be an executable
// regular file; on Windows they are separated by ';', a candidate must be an existing file, and
// no extension is added to the name. Empty and relative entries are skipped, so a program is
// never taken from whatever the current folder happens to be.
std::optional<std::filesystem::path> find_program(
    std::string_view name, std::string_view search_path);

} // namespace qb::system
