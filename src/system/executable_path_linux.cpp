/*
 * Reads the link to the running executable, growing the buffer until the whole target fits.
 */
#include "base/os_error.h"
#include "system/executable_path.h"

#include <climits>
#include <string>
#include <unistd.h>

namespace qb::system {

Result<std::filesystem::path> executable_path()
{
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return base::last_os_failure();
        // readlink truncates silently, so a completely filled buffer may hold a cut path and is
        // doubled for another try.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace qb::system
