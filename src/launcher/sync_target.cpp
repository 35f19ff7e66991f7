#include "launcher/sync_target.h"

namespace qb::launcher {

update::SyncTarget sync_target(const Game& game)
{
    update::SyncTarget target;
    target.api = game.api;
    target.client = game.client;
    target.game_folder = game.game_folder;
    // The variables that pointed the library at the player's own files also keep the run from
    // replacing them.
    target.own_client = game.own_client;
    target.own_archives = game.own_game_folder;
    return target;
}

} // namespace qb::launcher
