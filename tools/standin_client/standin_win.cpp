#include "base/os_error.h"
#include "base/wide_text_win.h"
#include "standin_system.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <windows.h>

// The shell's declarations need the base declarations before them.
#include <shellapi.h>

using qb::base::windows::path_of_utf8;
using qb::base::windows::utf16_of;
using qb::base::windows::utf8_of;
using qb::base::windows::utf8_of_path;

namespace standin {

// The C runtime's argument vector is in the system's code page, which cannot hold every name;
// the wide command line, split as the system splits it, is what the program was given.
std::vector<std::string> arguments(int /*argc*/, char** /*argv*/)
{
    std::vector<std::string> split;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return split;
    for (int i = 0; i < count; ++i)
        split.push_back(utf8_of(wide[i]));
    ::LocalFree(wide);
    return split;
}

std::optional<std::string> variable(const char* name)
{
    std::wstring wide_name = utf16_of(name);
    std::wstring value(32767, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(
        wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    value.resize(length);
    return utf8_of(value);
}

std::vector<std::string> variable_names()
{
    std::vector<std::string> names;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
            std::wstring_view item(entry);
            // The hidden entries of the current folders per drive ("=C:=C:\games") begin with
            // "=", which belongs to their name.
            names.push_back(utf8_of(item.substr(0, item.find(L'=', 1))));
        }
        ::FreeEnvironmentStringsW(block);
    }
    return names;
}

long process_id()
{
    return static_cast<long>(::GetCurrentProcessId());
}

std::optional<std::string> current_folder()
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::nullopt : std::optional<std::string>(utf8_of_path(folder));
}

std::optional<std::string> own_folder()
{
    std::wstring self(32768, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length >= self.size())
        return std::nullopt;
    self.resize(length);
    return utf8_of_path(std::filesystem::path(self).parent_path());
}

bool write_atomically(const std::string& path, const std::string& text)
{
    std::filesystem::path target = path_of_utf8(path);
    std::filesystem::path temporary = target;
    temporary += L".tmp" + std::to_wstring(::GetCurrentProcessId());
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)
        && written == text.size();
    ok = ::FlushFileBuffers(file) && ok;
    ok = ::CloseHandle(file) && ok;
    // Unlike rename, MoveFileExW with MOVEFILE_REPLACE_EXISTING puts the new record in place of
    // an earlier one in one step.
    if (ok
        && ::MoveFileExW(
            temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD failure = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    ::SetLastError(failure);
    return false;
}

bool holds_file(const std::string& path)
{
    // Windows cannot list a process's own handles, but a file opened without sharing by one
    // process cannot be opened again until every handle of it is closed, inherited ones
    // included. The one that started this process closes its own handle once the start has
    // returned, so the file becomes free within moments unless this process holds a copy.
    std::filesystem::path file = path_of_utf8(path);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string failure_text()
{
    return qb::base::last_os_error_text();
}

} // namespace standin
