#pragma once

// The `login` command: opens the host's desktop sign-in page of a library game in the user's
// default browser. It sends no request itself and waits only for the system opener's answer.

#include "base/result.h"
#include "launcher/context.h"
#include "launcher/game.h"

#include <functional>
#include <string_view>

namespace qb::launcher {

// The sign-in address of a host: its origin followed directly by the desktop sign-in path.
std::string sign_in_address(const Game& game);

// "Unknown game" when no entry has exactly this id (nothing is opened then); otherwise the
// outcome of the context's opener, its error text unchanged.
Result<void> login(const Library& games, std::string_view id, const Context& context);

} // namespace qb::launcher
