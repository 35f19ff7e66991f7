// hang.exe: a new launcher that never answers, for the tests that run the Windows launcher's
// self-update under Wine. It starts one more copy of itself, which inherits its standard
// streams and writes one line to its standard output ("child waits"), and then both wait for
// ten minutes, far beyond any time limit of the tests: a caller whose standard output and error
// they hold learns of their end only when they are ended.
//
// It is a console program, so that its standard streams are the ones it was given.

#include <cstring>
#include <string>
#include <windows.h>

int main(int argc, char** argv)
{
    // Started as a launcher, it gets the launcher's arguments; only its own copy gets "child".
    bool is_child = argc >= 2 && std::strcmp(argv[argc - 1], "child") == 0;
    if (!is_child) {
        wchar_t own[MAX_PATH];
        DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return 2;
        std::wstring command_line = L"\"" + std::wstring(own, length) + L"\" child";
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
            SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        PROCESS_INFORMATION started {};
        if (!CreateProcessW(own, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                &startup, &started))
            return 3;
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    } else {
        // Written, not only inherited: under Wine a process holds the system's end of a stream
        // only once it has used it.
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "child waits\n", 12, &written, nullptr);
    }
    Sleep(600000);
    return 0;
}
