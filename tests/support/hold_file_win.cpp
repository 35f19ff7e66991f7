// hold_file.exe <file> [seconds]: holds <file> open the way a running game holds one of its
// archives, for the tests that run the Windows launcher under Wine. The file is opened for
// reading with read sharing only, so no other program may write, rename over or delete it while
// it is held. One line on standard output says that it is held; the program lets go when its
// standard input closes, or after the time limit (60 seconds unless given) so that a test which
// forgets it cannot leave it running.
//
// It is a console program: the test talks to it through its standard streams.

#include <cwchar>
#include <string>
#include <windows.h>

// The shell's declarations need the base declarations before them.
#include <shellapi.h>

namespace {

void write_line(HANDLE stream, const std::string& line)
{
    DWORD written = 0;
    WriteFile(stream, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    FlushFileBuffers(stream);
}

// Reads standard input until it ends; the bytes themselves mean nothing.
DWORD WINAPI drain_input(void* input)
{
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(static_cast<HANDLE>(input), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    return 0;
}

} // namespace

int main()
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) {
        write_line(output, "usage: hold_file <file> [seconds]\n");
        return 2;
    }
    DWORD limit_ms = 60000;
    if (count >= 3)
        limit_ms = static_cast<DWORD>(std::wcstoul(arguments[2], nullptr, 10)) * 1000;

    HANDLE held = CreateFileW(arguments[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        write_line(
            output, "cannot open the file (os error " + std::to_string(GetLastError()) + ")\n");
        return 1;
    }
    write_line(output, "holding\n");

    HANDLE reader
        = CreateThread(nullptr, 0, drain_input, GetStdHandle(STD_INPUT_HANDLE), 0, nullptr);
    DWORD waited = reader == nullptr ? WAIT_FAILED : WaitForSingleObject(reader, limit_ms);
    CloseHandle(held);
    LocalFree(arguments);
    return waited == WAIT_OBJECT_0 ? 0 : 3;
}
