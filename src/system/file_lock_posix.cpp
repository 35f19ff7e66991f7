#include "base/os_error.h"
#include "system/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qb::system {

// flock locks belong to the open file description, so a second open of the same file, in this
// process or another, is refused while the first is held, and the lock ends with the last
// descriptor of it. The descriptor is never handed to a started program (close-on-exec).
Result<std::optional<FileLock>> FileLock::try_lock(const std::filesystem::path& path)
{
    int handle = -1;
    do
        handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    while (handle < 0 && errno == EINTR);
    if (handle < 0)
        return base::last_os_failure();
    FileLock lock {base::OwnedHandle(handle)};
    for (;;) {
        if (::flock(handle, LOCK_EX | LOCK_NB) == 0)
            return std::optional<FileLock>(std::move(lock));
        if (errno == EWOULDBLOCK)
            return std::optional<FileLock> {};
        if (errno != EINTR)
            return base::last_os_failure();
    }
}

} // namespace qb::system
