// read_shared.exe <file>: reads <file> the way an editor such as Notepad opens one, for reading
// and sharing it with readers and writers, and copies its bytes to standard output; for the test
// that reads the launcher's log while the launcher holds it. When the file cannot be opened it
// says "cannot open the file (os error N)" and ends with status 1.
//
// It is a console program: the test reads its standard output.

#include <string>
#include <windows.h>

// The shell's declarations need the base declarations before them.
#include <shellapi.h>

int main()
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 2) {
        WriteFile(output, "usage: read_shared <file>\n", 26, &written, nullptr);
        return 2;
    }
    HANDLE file = CreateFileW(arguments[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(arguments);
    if (file == INVALID_HANDLE_VALUE) {
        std::string line
            = "cannot open the file (os error " + std::to_string(GetLastError()) + ")\n";
        WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        return 1;
    }
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        WriteFile(output, buffer, got, &written, nullptr);
    CloseHandle(file);
    return 0;
}
