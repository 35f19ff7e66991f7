#include <thread>

#include "main/commands.h"
#include "update/sync.h"

namespace qb {

CommandServices default_services()
{
    CommandServices services;
    services.play = [](const Library&, std::string_view, std::string_view) -> Result<void> {
        return fail("play is not available in this build yet");
    };
    services.login = [](const Library&, std::string_view) -> Result<void> {
        return fail("login is not available in this build yet");
    };
    services.sync = [](const Game& game, bool download) -> Result<std::string> {
        return update::sync_files(game, download);
    };
    services.run_blocking = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return services;
}

} // namespace qb
