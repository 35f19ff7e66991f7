#pragma once

// Starting a game client that is a Windows program on a system that is not Windows: through
// Wine, or through a runner the player names in QB_WINE that takes Wine's command line
// (`<runner> <client.exe> <arguments...>`). On Windows none of this applies; the client starts
// directly there (system::windows_programs_need_runner).

#include "base/result.h"
#include "system/environment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb::launcher {

inline constexpr const char* k_no_windows_runner
    = "The game client is a Windows program; install Wine or name a runner in QB_WINE";

inline constexpr const char* k_unreadable_game_folder
    = "The game folder's path has a character Windows programs cannot use (\\ : * ? \" < > |); "
      "move the game to another folder";

// Whether the file begins with the "MZ" signature of a Windows executable. A file that cannot
// be read counts as none, so that starting it fails with the system's own text as before.
bool is_windows_executable(const std::filesystem::path& file);

// The program that runs a Windows client here: the one QB_WINE names, else "wine" found on PATH.
// A QB_WINE value without a "/" is a name, looked up on PATH like "wine"; an empty value or one
// that is not valid Unicode counts as not set. Fails with k_no_windows_runner when there is
// none. The runner is the player's own choice from their own environment, so it is trusted as a
// program; it is only ever started directly, never through a shell.
Result<std::filesystem::path> windows_runner(const system::Environment& environment);

// The Windows path under which Wine shows a program the POSIX path `path`: Wine maps the root
// "/" to the drive Z:, so "/home/p/data" becomes "Z:\home\p\data". A relative path stays
// relative, with its separators turned. Repeated separators count as one. None when a name in
// the path holds a character that a Windows path cannot carry ('\', ':', '*', '?', '"', '<',
// '>', '|' or a control character): Wine shows such a name under a made-up short name, so no
// text made from the path would name the same folder.
std::optional<std::string> wine_windows_path(std::string_view path);

} // namespace qb::launcher
