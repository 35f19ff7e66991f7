/*
 * Reads whole files and classifies paths through direct POSIX calls, reporting read failures as
 * error texts and attribute failures as a plain false.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/os_error.h"

namespace qb::platform {

Result<std::string> read_file(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return last_os_failure();
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because close may overwrite errno before the text is made from it.
            int code = errno;
            ::close(fd);
            return os_failure(code);
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

bool is_existing_file(const std::filesystem::path& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link counts as its target and a dangling one as not
    // existing.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool is_existing_folder(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace qb::platform
