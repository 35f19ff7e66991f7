#include "main/process_services.h"

#include "main/library.h"
#include "main/login.h"
#include "main/play.h"
#include "main/sync_target.h"
#include "update/process_sync.h"

#include <thread>

namespace qb {

CommandServices process_command_services(const ProcessContext& context, update::AfterHandover after)
{
    CommandServices services;
    services.play = [](const Library& games, std::string_view id, std::string_view ticket) {
        return play(games, id, ticket, process_game_starter());
    };
    services.login = [](const Library& games, std::string_view id) {
        return login(games, id, platform::open_uri);
    };
    services.sync = [after, executable = context.executable](
                        const Game& game, bool download) -> Result<std::string> {
        // The path the process took at start-up, never the running image's asked anew: the
        // lock file lives in the launcher data folder beside it, and it is the file a newer
        // launcher replaces. (Without a path the library was not built, so no run gets here.)
        std::filesystem::path launcher = QB_TRY(executable);
        auto lock_file = launcher_data_folder(launcher) / update::k_lock_file_name;
        auto run_context
            = update::process_sync_context(after, std::move(launcher), std::move(lock_file));
        // Both the window's update command and --sync come here, so this is the one place
        // where a library entry becomes what a run brings in line.
        return update::sync_files(sync_target(game), download, run_context);
    };
    services.run_blocking
        = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return services;
}

} // namespace qb
