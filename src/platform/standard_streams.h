#pragma once

// Makes the standard streams reach a person where the system does not connect them by itself.

namespace qb::platform {

// A Windows program with a window gets no console: when it is started from a command prompt,
// its standard error goes nowhere. This connects standard error (and output) to the console of
// the process that started it, when there is one and the stream is not already redirected to a
// file or a pipe. POSIX systems always hand on the streams, so there it does nothing. Call it
// early in the process entry, before anything is written.
void prepare_standard_streams();

} // namespace qb::platform
