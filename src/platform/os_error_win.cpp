#include "platform/os_error.h"
#include "platform/wide_text_win.h"

#include <cstring>
#include <windows.h>

namespace qb::platform {

namespace {

// The system's message for a Windows error code, in English where the system has it (the
// launcher's texts are English throughout), else in the system's own language.
std::string system_message(DWORD code)
{
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS
        | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    for (DWORD language : {DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0)}) {
        wchar_t* buffer = nullptr;
        DWORD length = ::FormatMessageW(
            flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length == 0 || !buffer)
            continue;
        std::wstring_view message(buffer, length);
        // The system's messages end with a line break (CR LF), which the house form has no
        // place for; the closing period is part of the system's sentence and stays.
        while (!message.empty()
            && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
            message.remove_suffix(1);
        std::string text = windows::utf8_of(message);
        ::LocalFree(buffer);
        if (!text.empty())
            return text;
    }
    return "Unknown error";
}

} // namespace

std::string os_error_text(int code)
{
    return system_message(static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text()
{
    return os_error_text(static_cast<int>(::GetLastError()));
}

std::string os_error_text(const std::error_code& error)
{
    // libstdc++ for mingw reports the C library's failures as errno values in the generic
    // category and the system's own as Windows codes in the system category, so each keeps the
    // text of its own table.
    if (error.category() == std::system_category())
        return os_error_text(error.value());
    if (error.category() == std::generic_category())
        return std::string(std::strerror(error.value())) + " (os error "
            + std::to_string(error.value()) + ")";
    return error.message();
}

} // namespace qb::platform
