#pragma once

// What a synchronisation run of a library entry brings in line.

#include "launcher/context.h"
#include "launcher/game.h"
#include "update/sync.h"

namespace qb::launcher {

// The entry's host, client and game folder as the library holds them, and whether the client
// and the archives are the player's own (the entry's own_client and own_game_folder, which the
// library took from QB_CLIENT and QB_GAME_DIR; the environment is not read again).
update::SyncTarget sync_target(const Game& game);

// One synchronisation run of `game` with the context's HTTP client factory, hand-over and
// release key. The run replaces the launcher at the path the context took at start-up, and takes
// the update lock in the data folder beside it. Both the window's update command and --sync
// come here, so this is the one place where a library entry becomes what a run brings in line.
// The run reports its progress to `progress`, when given.
Result<std::string> sync_game(
    const Game& game, bool download, const Context& context, update::ProgressSink progress = {});

} // namespace qb::launcher
