#include "platform/standard_streams.h"

#include <cstdio>
#include <windows.h>

namespace qb::platform {

namespace {

// A stream the process already has: a redirect to a file or a pipe, or a console.
bool is_connected(DWORD which)
{
    HANDLE stream = ::GetStdHandle(which);
    return stream != nullptr && stream != INVALID_HANDLE_VALUE
        && ::GetFileType(stream) != FILE_TYPE_UNKNOWN;
}

// Points both the system's standard handle and the C library's stream at the console.
void reopen_on_console(DWORD which, std::FILE* stream)
{
    if (!std::freopen("CONOUT$", "w", stream))
        return;
    HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE)
        ::SetStdHandle(which, console);
    std::setvbuf(stream, nullptr, _IONBF, 0);
}

} // namespace

void prepare_standard_streams()
{
    // A redirected standard error stays as it is: a script that reads it must get the lines.
    bool error_connected = is_connected(STD_ERROR_HANDLE);
    bool output_connected = is_connected(STD_OUTPUT_HANDLE);
    if (error_connected && output_connected)
        return;
    // Fails when the parent has no console (a start from the desktop), which needs nothing.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!error_connected)
        reopen_on_console(STD_ERROR_HANDLE, stderr);
    if (!output_connected)
        reopen_on_console(STD_OUTPUT_HANDLE, stdout);
}

} // namespace qb::platform
