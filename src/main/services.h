#pragma once

// The launcher's real command bodies.

#include "main/commands.h"
#include "update/download.h"

namespace qb {

// The real play, login and synchronisation, and a thread per blocking task. A synchronisation
// run that replaces the launcher hands over to the new one as `after` says: the window ends at
// once, --sync waits for its successor's outcome.
CommandServices default_services(update::AfterHandover after);

} // namespace qb
