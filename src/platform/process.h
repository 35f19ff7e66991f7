#pragma once

// Starting other programs: the game client (play) and the launcher's own replacement
// (self-update). A program is always started directly from its path and an argument vector,
// never through a shell, so no argument is ever interpreted.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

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

// Ends the current process at once with `status`, running no destructors.
[[noreturn]] void exit_process(int status);

} // namespace qb::platform
