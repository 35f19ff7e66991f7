#pragma once

// The `login` command: opens the host's desktop sign-in page of a library game in the user's
// default browser. It sends no request itself and waits only for the system opener's answer.

#include "base/result.h"
#include "launcher/game.h"
#include "system/opener.h"

#include <functional>
#include <string_view>

namespace qb::launcher {

// Hands an address to the default handler; the real one is system::open_uri.
using Opener = std::function<Result<void>(std::string_view address)>;

// The sign-in address of a host: its origin followed directly by the desktop sign-in path.
std::string sign_in_address(const Game& game);

// "Unknown game" when no entry has exactly this id (nothing is opened then); otherwise the
// opener's outcome, its error text unchanged.
Result<void> login(const Library& games, std::string_view id, const Opener& open);

} // namespace qb::launcher
