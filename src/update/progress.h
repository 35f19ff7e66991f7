#pragma once

// What a synchronisation run reports while it works, for the window's progress line and bar
// and for --sync on a terminal. The run reports facts as they change; a meter above it decides
// how often anyone is told, and works out the rate and the time left.

#include <cstdint>
#include <functional>

namespace qb::update {

enum class Phase {
    // Comparing the installed files with the release (sizes, then digests).
    checking,
    // Fetching the files that differ, and verifying them.
    downloading,
};

// The run's state at one moment. Totals are those of the current phase: while checking, the
// files the run compares and their sizes; while downloading, the files it fetches and their
// sizes. Done counts never exceed their totals.
struct Progress {
    Phase phase = Phase::checking;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    // Of bytes_done, those a download found already on disk (the kept part of a transfer cut
    // in an earlier run): done, but not part of the rate at which the line delivers.
    std::uint64_t bytes_kept = 0;
};

// Receives a run's progress whenever it changes, as often as every piece of a file that
// arrives or is read. Calls never overlap (a run that works on several threads reports through
// one lock), but they may come from any of the run's threads, so a receiver hands the report on
// to its own thread rather than doing slow work in the call. An empty sink receives nothing.
using ProgressSink = std::function<void(const Progress&)>;

} // namespace qb::update
