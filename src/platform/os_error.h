#pragma once

// The one place where operating-system failures become text. Every such failure reads
// "<system message> (os error <number>)", for example
// "No such file or directory (os error 2)".

#include "platform/result.h"

#include <string>
#include <system_error>

namespace qb::platform {

// The text for an errno value (POSIX) or a system error code (Windows).
std::string os_error_text(int code);

// The text for the calling thread's last error (errno; GetLastError on Windows).
std::string last_os_error_text();

// The text for an error code from the standard library's file-system or thread calls.
std::string os_error_text(const std::error_code& error);

inline Error os_failure(int code)
{
    return Error {os_error_text(code)};
}
inline Error last_os_failure()
{
    return Error {last_os_error_text()};
}

} // namespace qb::platform
