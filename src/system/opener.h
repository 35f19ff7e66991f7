#pragma once

// The system opener: hands an address to the user's default handler for it (the default web
// browser for an http or https address). The address is passed as one value to the handler's
// own launch mechanism, never through a shell command line, so nothing in it is interpreted.

#include "base/result.h"

#include <string_view>

namespace qb::system {

// Succeeds once the handler has been started with the address; it does not wait for the
// browser. A failure (no handler, a handler that cannot be started) carries the system's own
// text unchanged, for example "Operation not supported".
Result<void> open_uri(std::string_view uri);

} // namespace qb::system
