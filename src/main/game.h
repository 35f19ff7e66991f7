#pragma once

#include "platform/path_text.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// One game of the launcher's library.
struct Game {
    // Unique within the library, never empty, compared byte for byte.
    std::string id;
    std::string title;
    // The origin of the game's host web service: scheme "://" host [":" port], no path and no
    // trailing "/". Service paths are appended to it directly.
    std::string api;
    // The game client executable; always absolute.
    std::filesystem::path client;
    // The game server, "IP:port", exactly as configured.
    std::string address;
    // The game's command-line arguments. For the built-in entry, element 1 is the game folder.
    std::vector<std::string> args;
};

// Entry 0 is always the built-in Battlefield 1942 entry; library file entries follow.
using Library = std::vector<Game>;

inline constexpr const char* k_builtin_id = "bf1942";

// The game folder of the built-in entry's kind: element 1 of the arguments. Absent when the
// arguments are too few to name one.
inline std::optional<std::filesystem::path> game_folder(const Game& game)
{
    if (game.args.size() < 2)
        return std::nullopt;
    return platform::path_from_utf8(game.args[1]);
}

// The first entry whose id equals `id` exactly, or nullptr.
inline const Game* find_game(const Library& games, std::string_view id)
{
    for (const Game& game : games) {
        if (game.id == id)
            return &game;
    }
    return nullptr;
}

} // namespace qb
