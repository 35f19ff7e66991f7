/*
 * Builds a set of callables that forward to the play, login and synchronisation functions; nothing
 * runs until one is invoked, and only synchronisation keeps a setting, the handover choice.
 */
#include "main/services.h"

#include "main/library.h"
#include "main/login.h"
#include "main/play.h"
#include "platform/executable_path.h"
#include "update/sync.h"

#include <thread>

namespace qb {

CommandServices default_services(update::AfterHandover after)
{
    CommandServices services;
    services.play = [](const Library& games, std::string_view id, std::string_view ticket) {
        return play(games, id, ticket);
    };
    services.login = [](const Library& games, std::string_view id) { return login(games, id); };
    // Captured by value, since the callable outlives this function's parameter.
    services.sync = [after](const Game& game, bool download) -> Result<std::string> {
        // The lock file lives in the launcher data folder, beside the executable whose
        // replacement it guards.
        auto executable = platform::executable_path();
        // Without this path the lock file has no location, so the error is returned before
        // synchronisation starts.
        if (!executable)
            return executable.take_error();
        auto context = update::SyncContext::for_this_process(
            after, launcher_data_folder(*executable) / update::k_lock_file_name);
        return update::sync_files(game, download, context);
    };
    // Nothing joins the thread, so the work must own what it uses; an exception escaping it
    // terminates the process.
    services.run_blocking
        = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return services;
}

} // namespace qb
