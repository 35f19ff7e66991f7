#include "base/os_error.h"

#include <cerrno>
#include <cstring>

namespace qb::base {

std::string os_error_text(int code)
{
    // strerror_r in its GNU form may return a static string instead of filling the buffer.
    char buffer[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* message = strerror_r(code, buffer, sizeof buffer);
#else
    const char* message = strerror_r(code, buffer, sizeof buffer) == 0 ? buffer : "Unknown error";
#endif
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

// The C library's messages name nothing ("Exec format error"), so a subject adds nothing.
std::string os_error_text(int code, const std::filesystem::path&)
{
    return os_error_text(code);
}

std::string last_os_error_text()
{
    return os_error_text(errno);
}

std::string last_os_error_text(const std::filesystem::path&)
{
    return os_error_text(errno);
}

std::string os_error_text(const std::error_code& error)
{
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

} // namespace qb::base
