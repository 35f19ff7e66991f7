#pragma once

// Starting other programs: the game client (play) and the launcher's own replacement
// (self-update). A program is always started directly from its path and an argument vector,
// never through a shell, so no argument is ever interpreted.

#include "platform/owned_handle.h"
#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qb::platform {

struct ProcessDescription {
    std::filesystem::path program;
    // Arguments after the program name, each passed as one argument.
    std::vector<std::string> arguments;
    // Changes to the inherited environment: variables set (replacing any earlier value) and
    // variables removed. Everything else is inherited unchanged, as are the current folder
    // and the standard streams. No other open file is handed on, and the program starts with
    // no signal blocked or ignored, as a freshly started process would.
    std::vector<std::pair<std::string, std::string>> set_environment;
    std::vector<std::string> remove_environment;
};

// A started process that nobody has waited for yet.
class Process {
public:
    Process() = default;
    explicit Process(long id)
        : m_id(id)
    {
    }
    long id() const { return m_id; }

private:
    long m_id = -1;
};

// Creates the process. A refusal by the system (not executable, access denied, ...) fails
// with the operating system's text in the "(os error N)" form.
Result<Process> start_process(const ProcessDescription& description);

// Waits without a time limit for the process to end and releases it (no zombie remains on
// POSIX systems); the exit code and any error of the wait are ignored.
void reap_process(Process process);

// Waits without a time limit for the process to end, releases it, and yields its exit status;
// a process ended by a signal (POSIX) yields 128 plus the signal's number, as shells report it.
Result<int> wait_for_exit(Process process);

// Ends the current process at once with `status`, running no destructors.
[[noreturn]] void exit_process(int status);

// The current process's command line after the program name, exactly as it was given to it:
// empty arguments and arguments with spaces included, in order.
Result<std::vector<std::string>> current_arguments();

// ---------------------------------------------------------------------------------------------
// The confirmed hand-over to a successor launcher.
//
// A launcher that has replaced its own executable must not end before it knows that the new
// one runs: a new executable that cannot reach its own start-up (a missing shared library makes
// the dynamic loader end it with status 127, a broken build may exit at once) would otherwise be
// left in place, and every later start would fail. So the successor is started holding one end
// of a private channel whose name it finds in the variable QB_HANDOVER (read by the launcher
// alone), and the new launcher's first act is `confirm_start`, which answers on it and then
// waits until its predecessor lets it go on. The predecessor keeps the update lock until it has
// its answer, so that a failed start is undone under the lock, and lets the successor go on once
// it has given the lock up, so that the successor's own run finds it free.

// How long a replaced launcher waits for its successor's answer. Generous, because a new
// executable's first start can be held up by the system (a virus scan of a new program on
// Windows takes seconds), and a launcher that starts slowly is still better than none.
inline constexpr std::chrono::seconds k_successor_answer_limit {10};

// A successor that has confirmed its start and waits to go on.
class Successor {
public:
    Successor() = default;
    Successor(Process process, OwnedHandle channel)
        : m_process(process)
        , m_channel(std::move(channel))
    {
    }

    Process process() const { return m_process; }
    // Lets the successor go on past its start-up; its destruction does the same.
    void let_go() { m_channel.reset(); }

private:
    Process m_process;
    // The successor waits for the end of the stream on its side of the channel.
    OwnedHandle m_channel;
};

// Starts `description` as this launcher's successor and waits up to `limit` for it to confirm
// its start. Yields the running, confirmed successor, which waits until it is let go. Fails with
// the operating system's text when the program cannot be started at all, with "The new launcher
// ended at start with status N" (or "... by signal N") when it ended without confirming, and
// with "The new launcher did not start within N seconds" when it neither confirmed nor ended in
// time; in that case it is ended. After a failure no process of it remains.
Result<Successor> start_successor(const ProcessDescription& description,
    std::chrono::milliseconds limit = k_successor_answer_limit);

// Tells the launcher that started this process as its successor, if one did, that this process
// has reached its own start-up, and waits until that launcher lets it go on (or has ended; at
// most k_successor_answer_limit). Removes QB_HANDOVER from this process's environment, so that
// nothing it starts later sees the variable. Does nothing when the variable is absent or does
// not name a channel. Call it first in the process entry, while the process has one thread.
void confirm_start();

} // namespace qb::platform
