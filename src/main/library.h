#pragma once

// The game library: built once at start-up from the built-in Battlefield 1942 entry, the QB_
// environment variables and an optional library file, and validated as a whole. One invalid
// entry fails the whole build; nothing on disk is read but the library file, and nothing is
// written.

#include "main/game.h"
#include "platform/environment.h"
#include "platform/json.h"
#include "platform/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// The deployment's defaults for the built-in entry (set at build time).
extern const char* const k_default_api;
extern const char* const k_default_game_address;

// What build_library reads from the outside world.
struct LibrarySources {
    const platform::Environment* environment = nullptr;
    std::function<Result<std::filesystem::path>()> executable_path;
    std::function<Result<std::string>(const std::filesystem::path&)> read_file;
};

// The real process: its environment, its executable's path and the file system.
LibrarySources process_library_sources();

Result<Library> build_library(const LibrarySources& sources);
Result<Library> build_library();

// The folder "Quellbrand" beside the executable, which holds the built-in entry's defaults.
std::filesystem::path launcher_data_folder(const std::filesystem::path& executable);

// The library file's entries, in file order (strict JSON; whole-file failure).
Result<Library> parse_library_file(std::string_view text);

// A variable whose value is a text (QB_API, QB_GAME_ADDR, QB_WINE): a value that is not valid
// Unicode counts as not set.
std::optional<std::string> text_variable(
    const platform::Environment& environment, std::string_view name);

// The page view: one object per entry with exactly "id", "title" and "api".
json::Value page_view(const Library& games);

} // namespace qb
