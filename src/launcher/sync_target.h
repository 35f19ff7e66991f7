#pragma once

// What a synchronisation run of a library entry brings in line.

#include "launcher/game.h"
#include "update/sync.h"

namespace qb::launcher {

// The entry's host, client and game folder as the library holds them, and whether the client
// and the archives are the player's own (the entry's own_client and own_game_folder, which the
// library took from QB_CLIENT and QB_GAME_DIR; the environment is not read again).
update::SyncTarget sync_target(const Game& game);

} // namespace qb::launcher
