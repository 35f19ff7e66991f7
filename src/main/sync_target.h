#pragma once

// What a synchronisation run of a library entry brings in line.

#include "main/game.h"
#include "platform/environment.h"
#include "update/sync.h"

namespace qb {

// The entry's host, client and game folder (game_folder), and whether the client and the
// archives are the player's own: QB_CLIENT and QB_GAME_DIR in `environment`, which count when
// they are set at all, also when empty.
update::SyncTarget sync_target(const Game& game, const platform::Environment& environment);

} // namespace qb
