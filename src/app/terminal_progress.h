#pragma once

// The progress of --sync on a terminal: one line that the meter's events draw again in place,
// cleared when the run ends. Where standard error is no terminal nothing is drawn at all, so
// that a pipe, a file or a scheduled task gets exactly what it got before: nothing.

#include "update/progress_meter.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb::app {

// `text` cut to fewer characters than the terminal has columns, at a character's boundary, so
// that drawing it never wraps onto a second line, which a carriage return could not reach.
std::string fit_to_columns(std::string_view text, std::optional<std::size_t> columns);

class TerminalProgress {
public:
    // Draws on standard error when it is a terminal; does nothing otherwise.
    TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;
    // Clears the line once the run has ended, however it ended.
    ~TerminalProgress();

    // The sink to give the run: empty when nothing is drawn.
    update::ProgressSink sink();

private:
    std::optional<update::ProgressMeter> m_meter;
    bool m_drawn = false;
};

} // namespace qb::app
