#include "base/message_inserts.h"
#include "base/os_error.h"
#include "base/wide_text_win.h"

#include <cstring>
#include <windows.h>

namespace qb::base {

namespace {

// The system's message for a Windows error code, in English where the system has it (the
// launcher's texts are English throughout), else in the system's own language, with its inserts
// filled from `values`.
//
// The message is fetched with its inserts ignored: FormatMessage would fill them from an
// argument list that must have a value for every insert of a message the system chooses, and
// would read past the end of a shorter one. fill_message_inserts fills them instead, and leaves
// those without a value out of the sentence.
std::string system_message(DWORD code, std::span<const std::string> values)
{
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS
        | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    for (DWORD language : {DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0)}) {
        wchar_t* buffer = nullptr;
        DWORD length = ::FormatMessageW(
            flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length == 0 || !buffer)
            continue;
        // The system's messages end with a line break (CR LF), which the house form has no
        // place for and which the filling turns into a space it then drops; the closing period
        // is part of the system's sentence and stays.
        std::string text
            = fill_message_inserts(windows::utf8_of(std::wstring_view(buffer, length)), values);
        ::LocalFree(buffer);
        if (!text.empty())
            return text;
    }
    return "Unknown error";
}

std::string house_form(std::string message, int code)
{
    return message + " (os error " + std::to_string(code) + ")";
}

} // namespace

std::string os_error_text(int code)
{
    return house_form(system_message(static_cast<DWORD>(code), {}), code);
}

std::string os_error_text(int code, const std::filesystem::path& subject)
{
    if (subject.empty())
        return os_error_text(code);
    std::string values[] = {"\"" + windows::utf8_of_path(subject) + "\""};
    return house_form(system_message(static_cast<DWORD>(code), values), code);
}

std::string last_os_error_text()
{
    return os_error_text(static_cast<int>(::GetLastError()));
}

std::string last_os_error_text(const std::filesystem::path& subject)
{
    return os_error_text(static_cast<int>(::GetLastError()), subject);
}

std::string os_error_text(const std::error_code& error)
{
    // libstdc++ for mingw reports the C library's failures as errno values in the generic
    // category and the system's own as Windows codes in the system category, so each keeps the
    // text of its own table.
    if (error.category() == std::system_category())
        return os_error_text(error.value());
    if (error.category() == std::generic_category())
        return house_form(std::strerror(error.value()), error.value());
    return error.message();
}

} // namespace qb::base
