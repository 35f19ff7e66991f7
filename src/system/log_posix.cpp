#include "base/owned_handle.h"
#include "system/log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace qb::system {

// O_APPEND makes each write land at the end of the file as one step, whoever else appends, so
// lines from two launchers interleave whole. The descriptor is never handed to a started game.
LogFile LogFile::open(const std::filesystem::path& path)
{
    int handle = -1;
    do
        handle = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    while (handle < 0 && errno == EINTR);
    LogFile file;
    if (handle >= 0)
        file.m_handle = base::OwnedHandle(handle);
    return file;
}

std::uint64_t LogFile::size() const
{
    struct stat info { };
    if (!is_open() || ::fstat(static_cast<int>(m_handle.get()), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

bool LogFile::is_at(const std::filesystem::path& path) const
{
    struct stat mine { };
    struct stat named { };
    if (!is_open() || ::fstat(static_cast<int>(m_handle.get()), &mine) != 0
        || ::stat(path.c_str(), &named) != 0)
        return false;
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

bool LogFile::append(std::string_view bytes)
{
    if (!is_open())
        return false;
    // Only an interrupted write, which wrote nothing, is tried again; the rest of a short write
    // is not, since it would no longer be one append.
    for (;;) {
        ssize_t written = ::write(static_cast<int>(m_handle.get()), bytes.data(), bytes.size());
        if (written >= 0)
            return static_cast<std::size_t>(written) == bytes.size();
        if (errno != EINTR)
            return false;
    }
}

long current_process_id()
{
    return static_cast<long>(::getpid());
}

std::string system_description()
{
    struct utsname names { };
    if (::uname(&names) != 0)
        return "unknown system";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

} // namespace qb::system
