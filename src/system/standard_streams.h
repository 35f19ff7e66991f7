#pragma once

// Makes the standard streams reach a person where the system does not connect them by itself,
// and writes the launcher's stop lines there.

#include <cstddef>
#include <optional>
#include <string_view>

namespace qb::system {

// A Windows program with a window gets no console: when it is started from a command prompt,
// its standard error goes nowhere. This connects standard error (and output) to the console of
// the process that started it, when there is one and the stream is not already redirected to a
// file or a pipe. POSIX systems always hand on the streams, so there it does nothing. Call it
// early in the process entry, before anything is written.
void prepare_standard_streams();

// Writes `text` (UTF-8) to standard error at once and unbuffered. A redirect to a file or a
// pipe receives the bytes exactly as given, line ends included; a Windows console receives the
// characters they encode. A stream that leads nowhere swallows the text.
void write_standard_error(std::string_view text);

// Whether standard error is a terminal (a console on Windows), on which a line can be drawn
// again in place; false for a file, a pipe or nothing.
bool standard_error_is_terminal();

// How many columns standard error's terminal has, when it says.
std::optional<std::size_t> standard_error_columns();

// Draws `text` (UTF-8, one line that fits the terminal) over the line the terminal's cursor is
// on, from its start, and erases whatever was there beyond it. The empty text clears the line.
// Only for a terminal.
void redraw_standard_error_line(std::string_view text);

} // namespace qb::system
