#pragma once

// Turns a run's progress reports, which may come for every piece of a file that arrives, into
// the few events a person can follow: at most one per k_progress_interval, and always the one
// that completes a phase, so that the last event of a run that got through equals its totals.
// It also works out what the reports alone do not say: the rate over the last few seconds, and
// from it the time left.
//
// The meter takes its time from the clock it is given, so tests drive it with a simulated one.
// It holds no lock: its caller calls it the way a run calls its sink, never two calls at once.

#include "update/progress.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace qb::update {

using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// The shortest time between two events, except the one that completes a phase.
inline constexpr std::chrono::milliseconds k_progress_interval {100};
// The rate is measured over this much of the most recent past, so that it follows a line that
// becomes faster or slower within a few seconds.
inline constexpr std::chrono::seconds k_rate_window {5};
// No rate is given before a phase has measured this long: the first pieces of a transfer come
// in bursts that say little about the line.
inline constexpr std::chrono::seconds k_rate_after {1};
// No time left is given before a phase has measured this long.
inline constexpr std::chrono::seconds k_estimate_after {3};

struct ProgressEvent {
    Progress progress;
    // Bytes per second of the current phase, over the rate window; absent until known.
    std::optional<std::uint64_t> rate;
    // Whole seconds until the phase's bytes are done at that rate, rounded up; absent until a
    // few seconds of rate are known, and while the rate is zero.
    std::optional<std::uint64_t> seconds_left;
};

class ProgressMeter {
public:
    ProgressMeter(ProgressClock clock, std::function<void(const ProgressEvent&)> emit);

    // Takes the run's latest state. Emits it when it completes its phase (done counts equal to
    // totals) or when k_progress_interval has passed since the last event; otherwise keeps it
    // for the next event.
    void report(const Progress& progress);

    // The run has ended: emits the last state it reported if that was kept back, so that the
    // final event shows where the run stopped.
    void finish();

private:
    struct Sample {
        std::chrono::steady_clock::time_point time;
        std::uint64_t bytes = 0;
    };

    ProgressEvent measure(const Progress& progress, std::chrono::steady_clock::time_point now);
    void send(const ProgressEvent& event, std::chrono::steady_clock::time_point now);

    ProgressClock m_clock;
    std::function<void(const ProgressEvent&)> m_emit;
    std::optional<Phase> m_phase;
    std::chrono::steady_clock::time_point m_phase_start;
    std::deque<Sample> m_samples;
    std::optional<std::chrono::steady_clock::time_point> m_last_sent;
    std::optional<ProgressEvent> m_kept;
    // The state of the last event, so that a phase's end is told once.
    std::optional<Progress> m_last_event;
};

// One line for a person, for example "Checking files... 3 of 12" or
// "Downloading and verifying files... 412.5 of 980.0 MB · 8.4 MB/s · about 1 min left". The
// rate and the time left appear once the event has them. Numbers are written with a "."
// whatever the process's locale.
std::string progress_text(const ProgressEvent& event);

// The fraction of the phase that is done, from 0 to 1: by bytes, or by files where the phase
// has no bytes.
double progress_fraction(const Progress& progress);

} // namespace qb::update
