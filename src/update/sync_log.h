#pragma once

// What a synchronisation run writes to the process's log (system/log.h), so that a player's log
// says what the run did: where it synchronised from, what the release held, each file's outcome
// with its name, size and time, the hand-over to a new launcher, and the run's final text.
// Nothing of the release's signature and no secret reaches the log; file names come from a
// release that has passed its checks, and the log escapes them like any other text.

#include "base/result.h"
#include "update/download.h"
#include "update/release_format.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::update {

// Writes the run's start, runs it, writes its final text (the status text or the failure) with
// the time it took, and yields its outcome unchanged.
Result<std::string> logged_run(
    std::string_view api, bool download, const std::function<Result<std::string>()>& run);

// The log of the files of one run.
class RunLog {
public:
    // Writes the number of the release's entries and the bytes they hold together.
    void release(const std::vector<File>& release);

    // Runs `download` for `entry`, writes its outcome (current, replaced, or failed with the
    // failure's text) with the entry's name and size and the time it took, and yields the
    // outcome unchanged.
    Result<Outcome> file(const File& entry, const std::function<Result<Outcome>()>& download);

    // Writes the outcome of `entry` (current, replaced, or failed with the failure's text)
    // with its name and size and the time it took, for a file whose work was done elsewhere
    // (the client and the archives, compared and fetched several at a time).
    void outcome(const File& entry, std::chrono::steady_clock::duration took,
        const Result<Outcome>& outcome) const;

    // Writes that the file now being downloaded, the launcher, has replaced the executable and
    // that the new launcher has confirmed its start. Called from the hand-over's exit, after
    // which `file` never returns.
    void handing_over() const;

private:
    const File* m_current = nullptr;
    std::chrono::steady_clock::time_point m_started;
};

} // namespace qb::update
