#include "system/path_rules.h"

#include <utility>

namespace qb::system {

namespace {

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool is_drive(std::string_view path)
{
    char letter = path.empty() ? '\0' : path[0];
    bool alphabetic = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
    return path.size() >= 2 && alphabetic && path[1] == ':';
}

// The component up to the next separator ("\" or "/"), and the text after that separator.
std::pair<std::string_view, std::string_view> next_component(std::string_view path)
{
    std::size_t end = 0;
    while (end < path.size() && !is_separator(path[end]))
        ++end;
    std::string_view rest = end < path.size() ? path.substr(end + 1) : std::string_view();
    return {path.substr(0, end), rest};
}

} // namespace

// The prefixes are Rust's std::path ones on Windows. Every prefix that begins with two
// separators carries an implicit root, so it makes the path absolute on its own; a drive
// ("C:") only does with a separator right after it.
bool is_windows_absolute(std::string_view path)
{
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        std::string_view rest = path.substr(2);
        // Verbatim ("\\?\..."), including "\\?\C:\" and "\\?\UNC\server\share": any text
        // after it, since the system takes it as it stands. Only backslashes make it verbatim.
        if (path.substr(0, 4) == R"(\\?\)")
            return true;
        // A device ("\\.\COM1", also written with slashes).
        if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1]))
            return true;
        // A share needs both a server and a share name ("\\server\share").
        auto [server, after_server] = next_component(rest);
        auto [share, after_share] = next_component(after_server);
        return !server.empty() && !share.empty();
    }
    return is_drive(path) && path.size() > 2 && is_separator(path[2]);
}

} // namespace qb::system
