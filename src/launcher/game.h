#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::launcher {

// One game of the launcher's library.
//
// Folders and programs are kept as paths in the system's own form, exactly as they were read:
// a name that is not valid Unicode (bytes that are not UTF-8 on POSIX systems, an unpaired
// surrogate on Windows) still names the player's file. Text is made from them only where a
// person or the game reads it.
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
    // The game's command-line arguments. For an entry with a game folder (the built-in one),
    // element k_game_folder_argument stands for that folder: play puts the folder's text there
    // when it starts the game, and nothing reads it before.
    std::vector<std::string> args;
    // The game folder, which holds the archives: the built-in entry's, from QB_GAME_DIR or
    // beside the launcher. Library file entries have none.
    std::optional<std::filesystem::path> game_folder {};
    // Whether the player named the client (QB_CLIENT) or the game folder (QB_GAME_DIR) for the
    // built-in entry: the updater then leaves that part of the installation alone.
    bool own_client = false;
    bool own_game_folder = false;
};

// Entry 0 is always the built-in Battlefield 1942 entry; library file entries follow.
using Library = std::vector<Game>;

inline constexpr const char* k_builtin_id = "bf1942";

// The element of the built-in entry's arguments that is its game folder ("--game-dir" is
// element 0).
inline constexpr std::size_t k_game_folder_argument = 1;

// The first entry whose id equals `id` exactly, or nullptr.
inline const Game* find_game(const Library& games, std::string_view id)
{
    for (const Game& game : games) {
        if (game.id == id)
            return &game;
    }
    return nullptr;
}

} // namespace qb::launcher
