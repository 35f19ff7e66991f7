#include "main/process_services.h"

#include "main/library.h"
#include "main/login.h"
#include "main/play.h"
#include "main/sync_target.h"
#include "platform/environment.h"
#include "platform/executable_path.h"
#include "update/process_sync.h"

#include <thread>

namespace qb {

CommandServices process_command_services(update::AfterHandover after)
{
    CommandServices services;
    services.play = [](const Library& games, std::string_view id, std::string_view ticket) {
        return play(games, id, ticket, process_game_starter());
    };
    services.login = [](const Library& games, std::string_view id) {
        return login(games, id, platform::open_uri);
    };
    services.sync = [after](const Game& game, bool download) -> Result<std::string> {
        // The lock file lives in the launcher data folder, beside the executable whose
        // replacement it guards.
        auto executable = QB_TRY(platform::executable_path());
        auto context = update::process_sync_context(
            after, launcher_data_folder(executable) / update::k_lock_file_name);
        // Both the window's update command and --sync come here, so this is the one place
        // where a library entry becomes what a run brings in line.
        return update::sync_files(
            sync_target(game, platform::process_environment()), download, context);
    };
    services.run_blocking
        = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return services;
}

} // namespace qb
