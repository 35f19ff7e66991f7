#include "base/handle_win.h"
#include "base/os_error.h"
#include "system/file_lock.h"

#include <windows.h>

namespace qb::system {

// LockFileEx locks belong to the handle, so a second handle of the same file, in this process
// or another, is refused while the first holds the lock, and the system drops the lock when the
// handle is closed or its process ends. The file is opened with full sharing, since it is the
// lock on the bytes that excludes, not the open; the handle is not inheritable, so no started
// program holds the lock on.
Result<std::optional<FileLock>> FileLock::try_lock(const std::filesystem::path& path)
{
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return base::last_os_failure();
    FileLock lock {base::owned(handle)};
    // The whole possible range, so that the lock does not depend on the file's size.
    OVERLAPPED where {};
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
            MAXDWORD, &where))
        return std::optional<FileLock>(std::move(lock));
    if (::GetLastError() == ERROR_LOCK_VIOLATION)
        return std::optional<FileLock> {};
    return base::last_os_failure();
}

} // namespace qb::system
