#pragma once

// What the launcher takes from the outside world once, in its process entry, before anything
// else runs, so that every part of the process sees the same answer however long it runs.
//
// The executable's path is the one that matters most: the launcher's data folder lies beside
// it, and it is the file a self-update compares with the release and replaces. Asked again
// later, the system may name another file: once another launcher has replaced this one, Linux's
// /proc/self/exe names the running image wherever it went (the previous copy), and a window
// opened before that replacement would replace the previous copy instead of the launcher.

#include "base/result.h"
#include "system/environment.h"

#include <filesystem>

namespace qb::launcher {

struct ProcessContext {
    // The launcher executable's full path as the system reported it at start-up, or the
    // system's text when it could not. On Linux this is /proc/self/exe resolved, so a launcher
    // started through a symbolic link has the real file's path.
    Result<std::filesystem::path> executable;
    // The process environment. The library reads each of its variables once, when it is built.
    const system::Environment* environment = nullptr;
};

// The real process's context. Call it once, first thing in the process entry.
ProcessContext take_process_context();

} // namespace qb::launcher
