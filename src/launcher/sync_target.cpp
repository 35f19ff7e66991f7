#include "launcher/sync_target.h"

#include "launcher/library.h"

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

Result<std::string> sync_game(
    const Game& game, bool download, const Context& context, update::ProgressSink progress)
{
    // The path the process took at start-up, never the running image's asked anew: the lock
    // file lives in the launcher data folder beside it, and it is the file a newer launcher
    // replaces. (Without a path the library was not built, so no run gets here.)
    std::filesystem::path launcher = QB_TRY(context.executable);
    update::SyncContext run;
    run.make_client = context.make_client;
    run.lock_file = launcher_data_folder(launcher) / update::k_lock_file_name;
    run.launcher = std::move(launcher);
    run.handover = context.handover;
    run.release_key = context.release_key;
    run.progress = std::move(progress);
    return update::sync_files(sync_target(game), download, run);
}

} // namespace qb::launcher
