#include "system/standard_streams.h"

#include <cstdio>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qb::system {

// A POSIX program inherits its standard streams whatever it is, so nothing is missing here.
void prepare_standard_streams()
{
}

void write_standard_error(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool standard_error_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

std::optional<std::size_t> standard_error_columns()
{
    winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return size.ws_col;
}

void redraw_standard_error_line(std::string_view text)
{
    // Carriage return, the text, then "erase to the end of the line" (ECMA-48 EL).
    write_standard_error("\r" + std::string(text) + "\x1b[K");
}

} // namespace qb::system
