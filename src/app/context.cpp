#include "app/context.h"

#include "launcher/library.h"
#include "launcher/login.h"
#include "launcher/play.h"
#include "launcher/sync_target.h"
#include "update/handover.h"
#include "update/release_fetch.h"
#include "update/sync.h"

#include <thread>

namespace qb::app {

launcher::CommandServices process_command_services(
    const launcher::ProcessContext& context, update::AfterHandover after)
{
    launcher::CommandServices services;
    services.play
        = [](const launcher::Library& games, std::string_view id, std::string_view ticket) {
              return play(games, id, ticket, launcher::process_game_starter());
          };
    services.login = [](const launcher::Library& games, std::string_view id) {
        return login(games, id, system::open_uri);
    };
    services.sync = [after, executable = context.executable](
                        const launcher::Game& game, bool download) -> Result<std::string> {
        // The path the process took at start-up, never the running image's asked anew: the
        // lock file lives in the launcher data folder beside it, and it is the file a newer
        // launcher replaces. (Without a path the library was not built, so no run gets here.)
        std::filesystem::path launcher = QB_TRY(executable);
        auto lock_file = launcher::launcher_data_folder(launcher) / update::k_lock_file_name;
        update::SyncContext run_context;
        run_context.make_client = [] { return net::make_client(); };
        run_context.launcher = std::move(launcher);
        run_context.handover = update::successor_handover(after);
        run_context.release_key = std::string(update::release_key());
        run_context.lock_file = std::move(lock_file);
        // Both the window's update command and --sync come here, so this is the one place
        // where a library entry becomes what a run brings in line.
        return update::sync_files(sync_target(game), download, run_context);
    };
    services.run_blocking
        = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return services;
}

} // namespace qb::app
