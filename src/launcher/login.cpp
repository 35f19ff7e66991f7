#include "launcher/login.h"

#include <string>

namespace qb::launcher {

std::string sign_in_address(const Game& game)
{
    // The api is an origin without a trailing "/", so nothing is inserted, removed or escaped.
    return game.api + "/auth/start?desktop=1";
}

Result<void> login(const Library& games, std::string_view id, const Opener& open)
{
    const Game* game = find_game(games, id);
    if (!game)
        return fail("Unknown game");
    return open(sign_in_address(*game));
}

} // namespace qb::launcher
