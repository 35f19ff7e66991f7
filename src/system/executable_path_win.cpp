#include "base/os_error.h"
#include "system/executable_path.h"

#include <string>
#include <windows.h>

namespace qb::system {

// GetModuleFileNameW cuts a path that does not fit and says so only by filling the whole
// buffer, so the buffer grows until the path fits with room to spare: a path under a long
// folder or a \\?\ prefix can exceed MAX_PATH.
Result<std::filesystem::path> executable_path()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length
            = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return base::last_os_failure();
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace qb::system
