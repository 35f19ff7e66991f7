#include "main/sync_target.h"

namespace qb {

update::SyncTarget sync_target(const Game& game, const platform::Environment& environment)
{
    update::SyncTarget target;
    target.api = game.api;
    target.client = game.client;
    target.game_folder = game_folder(game);
    // The variables that pointed the library at the player's own files also keep the run from
    // replacing them.
    target.own_client = environment.get("QB_CLIENT").has_value();
    target.own_archives = environment.get("QB_GAME_DIR").has_value();
    return target;
}

} // namespace qb
