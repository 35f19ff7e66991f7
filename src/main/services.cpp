#include <thread>

#include "main/commands.h"
#include "main/login.h"
#include "main/play.h"

namespace qb {

CommandServices default_services()
{
    CommandServices services;
    services.play = [](const Library& games, std::string_view id, std::string_view ticket) {
        return play(games, id, ticket);
    };
    services.login = [](const Library& games, std::string_view id) { return login(games, id); };
    services.sync = [](const Game&, bool) -> Result<std::string> {
        return fail("update is not available in this build yet");
    };
    services.run_blocking = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return services;
}

} // namespace qb
