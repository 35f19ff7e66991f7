#pragma once

// Windows keeps its system messages as templates whose inserts the caller fills:
// "%1 is not a valid Win32 application." names in %1 the program that could not start.
// FormatMessage fills them only from an argument list that holds a value for every insert the
// message has, which no caller can know for a message the system chose, and it reads past the
// end of a shorter list. So the launcher fetches a message with its inserts left as they are
// and fills them here, by these rules, which are pure text rules tested on every platform.

#include <span>
#include <string>
#include <string_view>

namespace qb::base {

// The message with every insert %1 to %99 (with or without a "!format!" part) replaced by the
// value of that number in `values` (%1 by the first). A value is put in as it is and is never
// read for inserts of its own.
//
// An insert without a value (none given, or an empty one) is left out, and so is what only
// served it, so that the sentence still reads: an attached "0x", the quotation marks around it,
// the prepositions and articles before it when it ends a clause ("Bad EXE format for %1." becomes
// "Bad EXE format."), and a parenthesis it stands in; one that begins a sentence becomes "It"
// ("It is not a valid Win32 application."). The printf conversions that some messages carry over
// from the kernel's status texts ("%hs", "0x%08lx") count as inserts without a value.
//
// The message's escapes are resolved: "%0" ends it, "%%", "%.", "%!" and "% " stand for their
// second character, and "%n", "%r", "%t" and line breaks become one space, since the launcher's
// texts are one line. Runs of spaces become one, and none is left at either end or before
// closing punctuation.
std::string fill_message_inserts(std::string_view message, std::span<const std::string> values);

} // namespace qb::base
