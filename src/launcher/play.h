#pragma once

// The `play` command: starts a game of the library so that it joins its server with a join
// ticket, and returns as soon as the game process exists.
//
// The checks run in a fixed order and the first failing one decides the text: the ticket's
// form ("Invalid ticket"), the lookup ("Unknown game"), the executable ("Game executable
// missing. Check the local library."), for "bf1942" the game folder ("Set QB_GAME_DIR to your
// game installation", then k_game_folder_not_text when the folder's name cannot be given to
// the game as text), then the system's refusal to create the process. Every failure comes
// before a process exists. The server address and the ticket reach the game only through its
// environment (QB_SERVER, QB_TICKET and, for "bf1942", BF_JOIN and BF_TICKET), never on its
// command line; DISCORD_CLIENT_SECRET is removed from that environment.
//
// Where the system cannot start a Windows program itself, a client that is one (it begins with
// "MZ") is started through a runner instead: Wine, or the program QB_WINE names. The runner gets
// the client's path and then the same arguments, with the game folder of "bf1942" in the
// Windows form Wine gives it; the environment is the same, and the waiting thread waits for the
// runner. Without a runner the text is k_no_windows_runner.
//
// The id and the ticket are only compared and copied, never interpreted. The ticket is never
// written to the log or put on a command line; the log learns the id, that a ticket was given,
// and the game's process id.

#include "base/result.h"
#include "launcher/context.h"
#include "launcher/game.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace qb::launcher {

// The game is given its folder as an argument, which is text. A folder whose name is not valid
// Unicode (bytes that are not UTF-8 on POSIX systems, an unpaired surrogate on Windows) has no
// text that names it, and any other would send the game to a folder the player never named.
inline constexpr const char* k_game_folder_not_text
    = "The game folder's name is not valid Unicode, so the game cannot be given it; move the "
      "game to another folder";

// 64 ASCII hexadecimal digits, either case.
bool is_ticket(std::string_view ticket);

// Creates the game process with the context's start_process, waits for its end with its
// reap_process on a thread of its own, and asks its windows_runner where one is needed.
Result<void> play(
    const Library& games, std::string_view id, std::string_view ticket, const Context& context);

} // namespace qb::launcher
