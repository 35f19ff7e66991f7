#include "system/command_line.h"

namespace qb::system {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string quote_windows_argument(std::string_view argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only in front of a quote: there each one is doubled, and one more
        // makes the quote itself literal.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(std::span<const std::string> arguments)
{
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i == 0) {
            // The program's name knows no escapes: it runs to the next quote.
            line += '"';
            line += arguments[0];
            line += '"';
        } else {
            line += ' ';
            line += quote_windows_argument(arguments[i]);
        }
    }
    return line;
}

std::vector<std::string> split_windows_command_line(std::string_view line)
{
    std::vector<std::string> arguments;
    if (line.empty())
        return arguments;
    std::size_t at = 0;
    std::string program;
    if (line[0] == '"') {
        std::size_t close = line.find('"', 1);
        program = std::string(line.substr(1, close == std::string_view::npos ? close : close - 1));
        at = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (at < line.size() && !is_blank(line[at]))
            program += line[at++];
    }
    arguments.push_back(std::move(program));

    while (at < line.size() && is_blank(line[at]))
        ++at;
    if (at == line.size())
        return arguments;

    // Mirrors the system's state machine: `quotes` counts the quotes of the current run, odd
    // while inside a quoted part; a third quote in a row stands for itself.
    std::string current;
    std::size_t backslashes = 0;
    int quotes = 0;
    while (at < line.size()) {
        char c = line[at];
        if (is_blank(c) && quotes == 0) {
            arguments.push_back(std::move(current));
            current.clear();
            backslashes = 0;
            while (at < line.size() && is_blank(line[at]))
                ++at;
            if (at == line.size())
                return arguments;
        } else if (c == '\\') {
            current += c;
            ++backslashes;
            ++at;
        } else if (c == '"') {
            current.resize(current.size() - backslashes / 2);
            if (backslashes % 2 == 0) {
                ++quotes;
            } else {
                current.back() = '"';
            }
            ++at;
            backslashes = 0;
            while (at < line.size() && line[at] == '"') {
                if (++quotes == 3) {
                    current += '"';
                    quotes = 0;
                }
                ++at;
            }
            if (quotes == 2)
                quotes = 0;
        } else {
            current += c;
            backslashes = 0;
            ++at;
        }
    }
    arguments.push_back(std::move(current));
    return arguments;
}

} // namespace qb::system
