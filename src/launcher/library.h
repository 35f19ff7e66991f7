#pragma once

// The game library: built once at start-up from the built-in Battlefield 1942 entry, the QB_
// environment variables and an optional library file, and validated as a whole. One invalid
// entry fails the whole build; nothing on disk is read but the library file, and nothing is
// written.
//
// Each variable is read once, here. QB_GAME_DIR and QB_CLIENT are read as paths, so the
// built-in entry names the player's folder and client exactly, whatever their names hold, and
// the entry records that the player set them; nothing later reads them again.

#include "base/json.h"
#include "base/result.h"
#include "launcher/context.h"
#include "launcher/game.h"
#include "system/environment.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qb::launcher {

// The deployment's defaults for the built-in entry (set at build time).
extern const char* const k_default_api;
extern const char* const k_default_game_address;

// The largest library file read. A list of games is a few kilobytes; anything near this is no
// library, and reading it whole could take all the memory there is.
inline constexpr std::uint64_t k_library_file_limit = std::uint64_t(1024) * 1024;

inline constexpr const char* k_library_not_a_file
    = "The library file is not a regular file (a folder, a device or a pipe)";
inline constexpr const char* k_library_too_large = "The library file is larger than 1 MiB";

// Reads the context's environment, the executable's path it took at start-up, and the library
// file through its read_file.
Result<Library> build_library(const Context& context);

// The whole library file, when it is a regular file of at most k_library_file_limit bytes.
// Anything else is refused before a byte is read, and without waiting on it: a pipe, a device
// such as /dev/zero or a serial port, or a folder (k_library_not_a_file), and a larger file
// (k_library_too_large). The system's text when it cannot be opened or read.
Result<std::string> read_library_file(const std::filesystem::path& path);

// The folder "Quellbrand" beside the executable, which holds the built-in entry's defaults.
std::filesystem::path launcher_data_folder(const std::filesystem::path& executable);

// The library file's entries, in file order (strict JSON; whole-file failure).
Result<Library> parse_library_file(std::string_view text);

// A variable whose value is a text (QB_API, QB_GAME_ADDR, QB_WINE): a value that is not valid
// Unicode counts as not set.
std::optional<std::string> text_variable(
    const system::Environment& environment, std::string_view name);

// The page view: one object per entry with exactly "id", "title" and "api".
json::Value page_view(const Library& games);

} // namespace qb::launcher
