#include "launcher/login.h"

#include "system/log.h"

#include <string>

namespace qb::launcher {

std::string sign_in_address(const Game& game)
{
    // The api is an origin without a trailing "/", so nothing is inserted, removed or escaped.
    return game.api + "/auth/start?desktop=1";
}

Result<void> login(const Library& games, std::string_view id, const Context& context)
{
    const Game* game = find_game(games, id);
    if (!game)
        return fail("Unknown game");
    std::string address = sign_in_address(*game);
    QB_TRY(context.open(address));
    // The address's query is no secret today, but the log never carries a query.
    system::log_event(
        "login " + game->id + ": the browser was opened at " + system::address_for_log(address));
    return {};
}

} // namespace qb::launcher
