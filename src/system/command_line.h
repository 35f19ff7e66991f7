#pragma once

// Windows passes a program one command line, not an argument vector: the program splits it
// itself, by the rules of CommandLineToArgvW (which the C runtime's start-up follows too). These
// pure functions build such a line from a vector and split one again; they are text rules only,
// tested on every platform, and used by the Windows process back end.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::system {

// The command line that CommandLineToArgvW splits into exactly `arguments`. The first one is
// the program, which follows rules of its own: it is always quoted and taken as it is, so it
// must not contain a double quote (no Windows path does). Every later argument is quoted only
// when it needs to be: when it is empty or holds a space, a tab, a line break or a quote.
std::string windows_command_line(std::span<const std::string> arguments);

// One argument after the program, quoted so that the splitting rules yield it back unchanged.
std::string quote_windows_argument(std::string_view argument);

// Splits a command line as CommandLineToArgvW does: the program up to the next quote when it
// begins with one, else up to the first space or tab; after it, spaces and tabs outside quotes
// separate arguments, 2n backslashes before a quote become n and the quote opens or closes a
// quoted part, 2n+1 become n and a literal quote, other backslashes stay as they are, and a
// quote right after a closing one is a literal quote. An empty line yields no arguments (where
// the system would yield the program's own path).
std::vector<std::string> split_windows_command_line(std::string_view command_line);

} // namespace qb::system
