#pragma once

// The command services of the real process. Kept apart from the command table's own header
// (launcher/commands.h), so that only the process entry can reach the real play, login and
// synchronisation, which start games, open the browser and may restart the launcher.

#include "launcher/commands.h"
#include "launcher/process_context.h"
#include "update/download.h"

namespace qb::app {

// The real play, login and synchronisation, and a thread per blocking task. A synchronisation
// run replaces the launcher at the path that `context` took at start-up, and takes the update
// lock in the data folder beside it. A run that replaces the launcher hands over to the new one
// as `after` says: the window ends at once, --sync waits for its successor's outcome.
launcher::CommandServices process_command_services(
    const launcher::ProcessContext& context, update::AfterHandover after);

} // namespace qb::app
