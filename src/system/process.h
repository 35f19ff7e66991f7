#pragma once

// Starting other programs: the game client (play) and the launcher's own replacement
// (self-update). A program is always started directly from its path and an argument vector,
// never through a shell, so no argument is ever interpreted.

#include "base/owned_handle.h"
#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qb::system {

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
// left in place, and every later start would fail. So the new executable is first started as a
// probe, from the verified temporary file and before it takes the launcher's place, and only a
// probe that has confirmed puts it there; it is then started for real and confirms once more.
//
// Either start hands the new launcher one end of a private channel, named in the variable
// QB_HANDOVER (read by the launcher alone, never a command-line word a person could type), and
// the new launcher's first act is `confirm_start`, which answers on it. A probe then ends at
// once, having run nothing else. A real successor waits until its predecessor lets it go on:
// the predecessor keeps the update lock until it has its answer, so that a failed start is
// undone under the lock, and lets the successor go on once it has given the lock up, so that
// the successor's own run finds it free.
//
// An unconfirmed new launcher runs in a group of its own (a process group on POSIX systems, a
// job object on Windows), so that ending it also ends whatever it has started: a child it left
// behind would otherwise keep the caller's standard streams open long after.

// How long a replaced launcher waits for its successor's answer. Generous, because a new
// executable's first start can be held up by the system (a virus scan of a new program on
// Windows takes seconds), and a launcher that starts slowly is still better than none.
inline constexpr std::chrono::seconds k_successor_answer_limit {10};

// What becomes of a confirmed successor's group when its predecessor ends.
enum class SuccessorTie {
    // The predecessor waits for the successor's end and ends with its status (--sync): the
    // successor's run is the predecessor's work, handed on. On POSIX systems the successor joins
    // the predecessor's process group before it answers, so that what ends or interrupts that
    // group (Ctrl-C or a hang-up of the terminal, a caller that ends the group) reaches both; on
    // Windows its job ends with the predecessor, so whoever ends the waiting launcher ends the
    // work it handed on too.
    waited_for,
    // The predecessor ends at once (the window): the successor runs on its own. It keeps its own
    // process group on POSIX systems, so that the end of a predecessor that leads a terminal's
    // session cannot hang it up, and on Windows its job does not end with the predecessor.
    on_its_own,
};

// A successor that has confirmed its start and waits to go on.
class Successor {
public:
    Successor() = default;
    Successor(Process process, base::OwnedHandle channel, base::OwnedHandle group = {})
        : m_process(process)
        , m_channel(std::move(channel))
        , m_group(std::move(group))
    {
    }

    Process process() const { return m_process; }
    // Lets the successor go on past its start-up; its destruction does the same.
    void let_go() { m_channel.reset(); }

private:
    Process m_process;
    // The successor waits for the end of the stream on its side of the channel.
    base::OwnedHandle m_channel;
    // Windows: the successor's job, held for as long as this process lives, since a job that
    // ends with its predecessor ends when its last handle closes. None on POSIX systems.
    base::OwnedHandle m_group;
};

// Starts `description` as this launcher's successor, in a group of its own, and waits up to
// `limit` for it to confirm its start. Yields the running, confirmed successor, which waits
// until it is let go; `tie` says what its group becomes. Fails with the operating system's text
// when the program cannot be started at all, with "The new launcher ended at start with status
// N" (or "... by signal N") when it ended without confirming, and with "The new launcher did
// not start within N seconds" when it neither confirmed nor ended in time. After a failure no
// process of it remains: it and everything it started are ended with its group.
Result<Successor> start_successor(const ProcessDescription& description, SuccessorTie tie,
    std::chrono::milliseconds limit = k_successor_answer_limit);

// Starts `description` as a probe: in the mode in which a launcher only confirms that it has
// reached its own start-up and then ends, running nothing else. Waits up to `limit` for the
// answer and fails as start_successor does. Whatever the outcome, no process of it remains
// afterwards: it and everything it started are ended with its group.
Result<void> probe_successor(const ProcessDescription& description,
    std::chrono::milliseconds limit = k_successor_answer_limit);

// Tells the launcher that started this process, if one did, that this process has reached its
// own start-up. Started as a probe, this process then ends at once with status 0. Started as a
// successor, it joins its predecessor's process group first where the predecessor waits for it
// (POSIX), and after answering waits until the predecessor lets it go on (or has ended; at most
// k_successor_answer_limit). Removes QB_HANDOVER from this process's environment, so that
// nothing it starts later sees the variable. Does nothing when the variable is absent or does
// not name a channel. Call it first in the process entry, while the process has one thread.
void confirm_start();

} // namespace qb::system
