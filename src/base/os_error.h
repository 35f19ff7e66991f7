#pragma once

// The one place where operating-system failures become text. Every such failure reads
// "<system message> (os error <number>)", for example
// "No such file or directory (os error 2)".

#include "base/result.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace qb::base {

// The text for an errno value (POSIX) or a system error code (Windows). Windows' messages may
// have inserts for what the failing call was given; without a subject they are left out of the
// sentence ("Bad EXE format for %1." reads "Bad EXE format.").
std::string os_error_text(int code);

// The text for the failure of a call that was given `subject`: the program that could not be
// started. Windows' messages for such failures name it in their first insert ("%1 is not a
// valid Win32 application."), and the text names it there, in quotation marks; a message
// without inserts reads as it does without a subject. POSIX messages never name one.
std::string os_error_text(int code, const std::filesystem::path& subject);

// The text for the calling thread's last error (errno; GetLastError on Windows).
std::string last_os_error_text();
std::string last_os_error_text(const std::filesystem::path& subject);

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
inline Error os_failure(int code, const std::filesystem::path& subject)
{
    return Error {os_error_text(code, subject)};
}
inline Error last_os_failure(const std::filesystem::path& subject)
{
    return Error {last_os_error_text(subject)};
}

} // namespace qb::base
