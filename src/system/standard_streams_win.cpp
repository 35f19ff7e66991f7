#include "base/wide_text_win.h"
#include "system/standard_streams.h"

#include <string>
#include <windows.h>

namespace qb::system {

namespace {

// A stream the process already has: a redirect to a file or a pipe, or a console.
bool is_connected(DWORD which)
{
    HANDLE stream = ::GetStdHandle(which);
    return stream != nullptr && stream != INVALID_HANDLE_VALUE
        && ::GetFileType(stream) != FILE_TYPE_UNKNOWN;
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
    // The system handle is what write_standard_error uses. The C library's streams of a window
    // program stay unconnected: its freopen refuses a stream that had no file at start-up.
    HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return;
    if (!error_connected)
        ::SetStdHandle(STD_ERROR_HANDLE, console);
    if (!output_connected)
        ::SetStdHandle(STD_OUTPUT_HANDLE, console);
}

void write_standard_error(std::string_view text)
{
    HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (::GetConsoleMode(stream, &mode)) {
        // A console shows characters, whatever its code page: hand it UTF-16.
        std::wstring wide = base::windows::utf16_of(text);
        DWORD written = 0;
        ::WriteConsoleW(stream, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!::WriteFile(stream, text.data(), DWORD(text.size()), &written, nullptr)
            || written == 0)
            return;
        text.remove_prefix(written);
    }
}

bool standard_error_is_terminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::optional<std::size_t> standard_error_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return std::nullopt;
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns <= 0)
        return std::nullopt;
    return static_cast<std::size_t>(columns);
}

void redraw_standard_error_line(std::string_view text)
{
    // Older consoles take no escape sequences, so what the last line left beyond the new one is
    // overwritten with blanks, and the cursor goes back to the new line's end.
    static std::size_t drawn = 0;
    std::wstring wide = base::windows::utf16_of(text);
    std::wstring line = L"\r" + wide;
    if (drawn > wide.size())
        line += std::wstring(drawn - wide.size(), L' ') + L"\r" + wide;
    drawn = wide.size();
    HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    ::WriteConsoleW(stream, line.data(), DWORD(line.size()), &written, nullptr);
}

} // namespace qb::system
