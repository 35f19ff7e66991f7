#pragma once

// The parts of the child process support that are the same on every system.

#include <string>

namespace qb::test {

struct ChildResult {
    int status = -1; // exit status, or 128 + signal on POSIX systems
    bool timed_out = false;
    std::string out;
    std::string err;
};

enum class ProcessState { running, ended, gone };

} // namespace qb::test
