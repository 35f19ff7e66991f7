#pragma once

// The process's log (system/log.h) as the process entry opens and begins it.
//
// The log lives in the folder "logs" of the launcher data folder beside the executable (the
// folder that holds update.lock), whatever QB_GAME_DIR and QB_CLIENT say, so that a player
// always finds it in the same place. Its first event says what is running: the launcher's
// version and build, the system, the executable, and which QB_ variables are set. Of those only
// the names are written, but for QB_API and QB_GAME_ADDR, which are addresses and are written
// without user information, query or fragment; no other variable (DISCORD_CLIENT_SECRET among
// them) is ever named.

#include "launcher/context.h"
#include "launcher/game.h"
#include "system/environment.h"

#include <string>
#include <string_view>
#include <vector>

namespace qb::app {

// Opens the process's log beside the executable the context took, for the mode that `arguments`
// select, and writes the start event. A log that cannot be opened writes nothing and changes
// nothing else.
void start_process_log(const launcher::Context& context, const std::vector<std::string>& arguments);

// The start event's text for these variables; `names` are the environment's variable names.
std::string start_event(const system::Environment& environment,
    const std::vector<std::string>& names, std::string_view executable);

// Writes the ids of the games in the library, once it is built.
void log_library(const launcher::Library& games);

} // namespace qb::app
