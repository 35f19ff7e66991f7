#include <thread>

#include "main/commands.h"
#include "main/login.h"
#include "main/play.h"
#include "update/sync.h"

namespace qb {

CommandServices default_services()
{
    CommandServices services;
    services.play = [](const Library& games, std::string_view id, std::string_view ticket) {
        return play(games, id, ticket);
    };
    services.login = [](const Library& games, std::string_view id) { return login(games, id); };
    services.sync = [](const Game& game, bool download) -> Result<std::string> {
        return update::sync_files(game, download);
    };
    services.run_blocking = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return services;
}

} // namespace qb
