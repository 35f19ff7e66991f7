// with_variable.exe <name> <value> <program> [arguments...]: runs <program> with one variable
// more in its environment, for the tests that run the Windows launcher under Wine with a value
// that no Linux environment can hand it. In <value>, "<U+D800>" stands for the unpaired
// surrogate U+D800: Wine decodes a Unix environment as UTF-8, which cannot carry a surrogate,
// while a Windows name can. The program inherits the standard streams, and this one ends with
// its status (or 120 when it cannot be started, saying why on standard error).

#include "base/wide_text_win.h"
#include "system/command_line.h"

#include <string>
#include <vector>
#include <windows.h>

// The shell's declarations need the base declarations before them.
#include <shellapi.h>

namespace {

constexpr int k_not_started = 120;

void write_error(const std::string& line)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
        &written, nullptr);
}

std::wstring with_surrogates(std::wstring value)
{
    const std::wstring marker = L"<U+D800>";
    for (std::size_t at = value.find(marker); at != std::wstring::npos; at = value.find(marker, at))
        value.replace(at, marker.size(), 1, wchar_t(0xD800));
    return value;
}

} // namespace

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 4) {
        write_error("usage: with_variable <name> <value> <program> [arguments...]\n");
        return k_not_started;
    }
    if (!SetEnvironmentVariableW(arguments[1], with_surrogates(arguments[2]).c_str())) {
        write_error("cannot set the variable (os error " + std::to_string(GetLastError()) + ")\n");
        return k_not_started;
    }
    std::vector<std::string> argv;
    for (int i = 3; i < count; ++i)
        argv.push_back(qb::base::windows::utf8_of(arguments[i]));
    std::wstring command_line = qb::base::windows::utf16_of(qb::system::windows_command_line(argv));

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION created {};
    if (!CreateProcessW(arguments[3], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
            nullptr, &startup, &created)) {
        write_error("cannot start the program (os error " + std::to_string(GetLastError()) + ")\n");
        return k_not_started;
    }
    CloseHandle(created.hThread);
    WaitForSingleObject(created.hProcess, INFINITE);
    DWORD status = k_not_started;
    GetExitCodeProcess(created.hProcess, &status);
    CloseHandle(created.hProcess);
    LocalFree(arguments);
    return static_cast<int>(status);
}
