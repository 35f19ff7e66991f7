/*
 * Writes the log lines of one sync run. logged_run brackets the whole run with a start line and a
 * result line; inside it, RunLog reports the release and then each file's outcome. The launcher
 * goes through file, which remembers the entry in progress so that handing_over can still report
 * it if the process ends before file returns.
 */
#include "update/sync_log.h"

#include "system/log.h"

#include <limits>

namespace qb::update {

namespace {

std::string milliseconds(std::chrono::steady_clock::duration took)
{
    // Rounds toward zero, so 1999 microseconds are logged as 1 ms.
    auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    return std::to_string(taken.count()) + " ms";
}

std::string milliseconds_since(std::chrono::steady_clock::time_point started)
{
    return milliseconds(std::chrono::steady_clock::now() - started);
}

std::string file_heading(const File& entry)
{
    return "file " + entry.name + " (" + std::to_string(entry.size) + " bytes): ";
}

} // namespace

Result<std::string> logged_run(
    std::string_view api, bool download, const std::function<Result<std::string>()>& run)
{
    system::log_event(std::string("sync run from ") + std::string(api)
        + (download ? ", downloading a missing game" : ", not downloading a missing game"));
    auto started = std::chrono::steady_clock::now();
    // A handover may end the process inside this call, and then no result line follows.
    Result<std::string> outcome = run();
    if (outcome)
        system::log_event("sync run done in " + milliseconds_since(started) + ": " + *outcome);
    else
        system::log_event(
            "sync run failed after " + milliseconds_since(started) + ": " + outcome.error());
    return outcome;
}

void RunLog::release(const std::vector<File>& release)
{
    // Compares with the room left because adding first could wrap: with room for 5 bytes, an entry
    // of 6 sets the sum to the maximum, where it stays.
    std::uint64_t bytes = 0;
    for (const File& entry : release) {
        // A release may list a size up to the largest the format allows; the sum stays there.
        bytes = entry.size > std::numeric_limits<std::uint64_t>::max() - bytes
            ? std::numeric_limits<std::uint64_t>::max()
            : bytes + entry.size;
    }
    system::log_event("release fetched: " + std::to_string(release.size()) + " entries, "
        + std::to_string(bytes) + " bytes");
}

Result<Outcome> RunLog::file(const File& entry, const std::function<Result<Outcome>()>& download)
{
    // Set only while download runs. It points at the caller's entry, which must outlive the call.
    m_current = &entry;
    m_started = std::chrono::steady_clock::now();
    Result<Outcome> result = download();
    m_current = nullptr;
    outcome(entry, std::chrono::steady_clock::now() - m_started, result);
    return result;
}

// The caller supplies the duration because bring_in_line may log a file well after its work
// finished, while waiting for earlier ones. A handed_over outcome matches no branch and writes
// nothing, as handing_over has its own line.
void RunLog::outcome(const File& entry, std::chrono::steady_clock::duration took,
    const Result<Outcome>& outcome) const
{
    std::string time = milliseconds(took);
    if (!outcome)
        system::log_event(file_heading(entry) + "failed after " + time + ": " + outcome.error());
    else if (*outcome == Outcome::current)
        system::log_event(file_heading(entry) + "current, checked in " + time);
    else if (*outcome == Outcome::replaced)
        system::log_event(file_heading(entry) + "replaced in " + time);
}

void RunLog::handing_over() const
{
    // Outside of file there is no entry or start time to report.
    if (!m_current)
        return;
    system::log_event(file_heading(*m_current) + "replaced in " + milliseconds_since(m_started)
        + "; the new launcher confirmed its start and takes over");
}

} // namespace qb::update
