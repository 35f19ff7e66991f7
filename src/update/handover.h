#pragma once

// The updater's seams filled in for the real process. Only the process entry's own services
// use these: each of them restarts the real process or ends it, which no test may do by
// accident, so they are kept out of the headers that declare the seams.

#include "update/download.h"
#include "update/sync.h"

#include <filesystem>

namespace qb::update {

// The real hand-over: the current process's own arguments, the new launcher probed through
// system::probe_successor and started through system::start_successor, tied to this
// process as `after` asks, and this process ended as `after` says. A command line that cannot
// be read makes every start fail with the reason, so that the old launcher stays.
Handover process_handover(AfterHandover after);

// The real process: a real HTTPS client, the launcher's path as the process took it at start-up,
// process_handover(after), the release key compiled into this build and the given update lock
// file.
SyncContext process_sync_context(
    AfterHandover after, std::filesystem::path launcher, std::filesystem::path lock_file);

} // namespace qb::update
