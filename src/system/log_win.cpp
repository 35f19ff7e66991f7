#include "base/handle_win.h"
#include "system/log.h"

#include <windows.h>

namespace qb::system {

namespace {

// The byte that writers lock while they append: at 2^63 - 2^32, far beyond the end of any log.
constexpr DWORD k_lock_offset_high = 0x7FFFFFFF;
constexpr ULONGLONG k_lock_patience_ms = 50;

// The identity of an open file: its volume and its index on that volume.
bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION& identity)
{
    return ::GetFileInformationByHandle(handle, &identity) != 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
        && a.nFileIndexLow == b.nFileIndexLow;
}

} // namespace

// A handle with append access and no write access writes every WriteFile at the end of the file
// as one step, whoever else appends, so lines from two launchers interleave whole. Read access
// is there for the lock that append takes. The sharing
// lets a player open the file in an editor while the launcher runs, and lets another launcher
// rename it away when it rotates the log. The handle is not inheritable, so no started game
// holds it on.
LogFile LogFile::open(const std::filesystem::path& path)
{
    HANDLE handle = ::CreateFileW(path.c_str(),
        FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    LogFile file;
    if (handle != INVALID_HANDLE_VALUE)
        file.m_handle = base::owned(handle);
    return file;
}

std::uint64_t LogFile::size() const
{
    LARGE_INTEGER size {};
    if (!is_open() || !::GetFileSizeEx(base::handle_of(m_handle), &size))
        return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool LogFile::is_at(const std::filesystem::path& path) const
{
    if (!is_open())
        return false;
    // Opening for attributes only takes no part in sharing, so it works whoever holds the file.
    HANDLE named = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    base::OwnedHandle closing = base::owned(named);
    BY_HANDLE_FILE_INFORMATION mine {};
    BY_HANDLE_FILE_INFORMATION theirs {};
    return identity_of(base::handle_of(m_handle), mine) && identity_of(named, theirs)
        && same_file(mine, theirs);
}

bool LogFile::append(std::string_view bytes)
{
    if (!is_open())
        return false;
    HANDLE handle = base::handle_of(m_handle);
    // Windows writes each append at the end of the file as one step. Wine, which runs the
    // Windows tests, finds the end and writes in two, so two launchers could write at the same
    // place there. A lock on one byte far beyond any end orders the writers of one file and
    // costs little where the system needs none. It is only ever held for one write, so a writer
    // that finds it taken tries again for a moment, and writes without it when the holder does
    // not let go (a process stopped in a debugger), rather than wait.
    OVERLAPPED place {};
    place.OffsetHigh = k_lock_offset_high;
    bool locked = false;
    for (ULONGLONG until = ::GetTickCount64() + k_lock_patience_ms;;) {
        locked = ::LockFileEx(
            handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place);
        if (locked || ::GetLastError() != ERROR_LOCK_VIOLATION || ::GetTickCount64() > until)
            break;
        ::SwitchToThread();
    }
    DWORD written = 0;
    bool whole
        = ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        && written == bytes.size();
    if (locked)
        ::UnlockFileEx(handle, 0, 1, 0, &place);
    return whole;
}

long current_process_id()
{
    return static_cast<long>(::GetCurrentProcessId());
}

std::string system_description()
{
    // GetVersionEx answers with the version the executable's manifest claims to support, not the
    // system's; ntdll's RtlGetVersion tells the truth. Under Wine, ntdll also says which Wine.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    std::string text = "Windows";
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    using WineVersion = const char*(CDECL*)();
    if (ntdll != nullptr) {
        auto get_version = reinterpret_cast<GetVersion>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
        OSVERSIONINFOW version {};
        version.dwOSVersionInfoSize = sizeof version;
        if (get_version != nullptr && get_version(&version) == 0)
            text += " " + std::to_string(version.dwMajorVersion) + "."
                + std::to_string(version.dwMinorVersion) + "."
                + std::to_string(version.dwBuildNumber);
    }
    SYSTEM_INFO machine {};
    ::GetNativeSystemInfo(&machine);
    switch (machine.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        text += " x86_64";
        break;
    case PROCESSOR_ARCHITECTURE_ARM64:
        text += " arm64";
        break;
    case PROCESSOR_ARCHITECTURE_INTEL:
        text += " x86";
        break;
    default:
        break;
    }
    if (ntdll != nullptr) {
        auto wine_version = reinterpret_cast<WineVersion>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
        if (wine_version != nullptr)
            text += std::string(" (Wine ") + wine_version() + ")";
    }
    return text;
}

} // namespace qb::system
