#pragma once

// The real process's context: the one place where the launcher's outside world is made of the
// system's own parts. Only the process entry builds it, first thing: each part it holds starts
// games, opens the browser, connects to hosts or restarts the launcher, which no test may do by
// accident, so tests fill launcher::Context with fakes of their own.

#include "launcher/context.h"
#include "update/handover.h"

namespace qb::app {

// The executable's path and the environment taken now; the library file read through
// launcher::read_library_file; real processes, the system opener, real HTTPS clients and the
// release key compiled into this build; a thread per blocking task; and a hand-over to a new
// launcher that ends this process as `after` says (the window at once, --sync once its
// successor has ended, with the successor's status).
launcher::Context real_context(update::AfterHandover after);

} // namespace qb::app
