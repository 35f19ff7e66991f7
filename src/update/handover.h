#pragma once

// How a launcher that has replaced its own executable hands over to its successor: the seam
// download_file goes through (Handover), the name its former executable is kept under, and the
// real hand-over to a successor process, which only the process entry builds.

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qb::update {

// What a launcher does once its successor has confirmed its start.
enum class AfterHandover {
    // End at once with status 0 (the window: the new launcher opens its own).
    end_now,
    // Wait for the successor to end and end with its status (--sync: the caller is told how the
    // work ended, not only that it was handed on).
    wait_for_successor,
};

// How a replaced launcher hands over to its successor. An empty one, as download_file takes by
// default, hands over to nothing, and a launcher destination is refused with it. The real
// process's is successor_handover.
struct Handover {
    // The arguments of the current process after the program name, unchanged and in order.
    std::vector<std::string> arguments;
    // Starts `program` (the verified temporary file, before it is put in place) with `arguments`
    // in the mode in which a launcher only confirms that it has reached its own start-up and
    // then ends, and waits for that answer. Fails as `start` does. Afterwards no process of it
    // runs.
    std::function<Result<void>(
        const std::filesystem::path& program, const std::vector<std::string>& arguments)>
        probe;
    // Starts `program` with `arguments`, inheriting environment, folder and standard streams,
    // and waits until the new launcher confirms that it has reached its own start-up. Fails when
    // it cannot be started, or when it ends or stays silent before confirming; it is then no
    // longer running.
    std::function<Result<void>(
        const std::filesystem::path& program, const std::vector<std::string>& arguments)>
        start;
    // Ends the current process after a confirmed start, as AfterHandover says.
    std::function<void()> exit;
};

// The name under which a replaced launcher keeps its former executable: the final name's
// extension (the part after its last ".") replaced by "exe.previous", or ".exe.previous"
// appended when the name has none (no "." at all, or only a leading one). Launcher.exe becomes
// Launcher.exe.previous, quellbrand becomes quellbrand.exe.previous.
std::filesystem::path previous_copy_path(const std::filesystem::path& destination);

// The real hand-over: the current process's own arguments, the new launcher probed through
// system::probe_successor and started through system::start_successor, tied to this
// process as `after` asks, and this process ended as `after` says. A command line that cannot
// be read makes every start fail with the reason, so that the old launcher stays.
Handover successor_handover(AfterHandover after);

} // namespace qb::update
