// Any text as a Windows message template, with a program's path as its first insert and with
// no value at all. Besides not crashing or reading past its input, the filling must give one
// tidy line: no control character, no space at an end, doubled or before closing punctuation,
// and no "%" that the template did not ask for with "%%" or the value did not bring.
#include "base/message_inserts.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void check_one_tidy_line(std::string_view text, bool may_hold_percent)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        check(!(c >= '\0' && c < ' ') && c != '\x7f');
        check(may_hold_percent || c != '%');
        if (c == ' ') {
            check(at > 0 && at + 1 < text.size());
            check(text[at + 1] != ' ');
            check(std::string_view(".,;:!?)").find(text[at + 1]) == std::string_view::npos);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view message(reinterpret_cast<const char*>(data), size);
    bool asks_for_percent = message.find("%%") != std::string_view::npos;

    check_one_tidy_line(qb::base::fill_message_inserts(message, {}), asks_for_percent);

    const std::string values[] = {"\"C:\\Games\\client.bat\""};
    check_one_tidy_line(qb::base::fill_message_inserts(message, values), asks_for_percent);
    return 0;
}
