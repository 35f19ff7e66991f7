#include "system/command_line.h"

#include <gtest/gtest.h>

using namespace qb::system;

namespace {

using Arguments = std::vector<std::string>;

// Argument vectors whose every argument must come back unchanged from the command line.
const Arguments k_nasty_vectors[] = {
    {"C:\\Games\\BF1942.exe"},
    {"C:\\Program Files\\Game\\BF1942.exe", "+restart", "1"},
    {"game.exe", ""},
    {"game.exe", "", "", "x", ""},
    {"game.exe", "two words", "tab\there", "new\nline", "vertical\vtab"},
    {"game.exe", "\"", "\"\"", "say \"hi\"", "a\"b"},
    {"game.exe", "\\", "\\\\", "C:\\dir\\", "C:\\dir with space\\", "end\\\\"},
    {"game.exe", "\\\"", "a\\\"b", "a\\\\\"b", "\\\\\"\\\\"},
    {"game.exe", "+connect", "127.0.0.1:14567", "+password", "p ss\"w\\rd\\"},
    {"game.exe", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac \xe8\xaa\x9e", "\xf0\x9f\x8e\xae"},
    {"C:\\odd\\", "x"},
};

} // namespace

TEST(windows_command_line, every_argument_comes_back_from_the_split)
{
    for (const Arguments& arguments : k_nasty_vectors) {
        std::string line = windows_command_line(arguments);
        EXPECT_EQ(split_windows_command_line(line), arguments) << line;
    }
}

TEST(windows_command_line, arguments_are_quoted_only_when_they_need_it)
{
    struct Case {
        std::string argument;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"C:\\dir\\file", "C:\\dir\\file"},
        // Backslashes are literal where no quote follows, also at the end of an unquoted one.
        {"C:\\dir\\", "C:\\dir\\"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\tx", "\"tab\tx\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        // Inside quotes, trailing backslashes are doubled so that the closing quote stays one.
        {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
        {"x y\\\\", "\"x y\\\\\\\\\""},
    };
    for (const Case& item : cases)
        EXPECT_EQ(quote_windows_argument(item.argument), item.quoted) << item.argument;
}

TEST(windows_command_line, the_program_is_always_quoted_and_takes_no_escapes)
{
    Arguments arguments = {"C:\\Program Files\\Game\\", "a"};
    EXPECT_EQ(windows_command_line(arguments), "\"C:\\Program Files\\Game\\\" a");
}

TEST(windows_command_line, the_split_follows_the_system_rules)
{
    struct Case {
        std::string line;
        Arguments arguments;
    };
    // The first four are the examples of the system's own documentation of the rules.
    const Case cases[] = {
        {"p \"abc\" d e", {"p", "abc", "d", "e"}},
        {"p a\\\\b d\"e f\"g h", {"p", "a\\\\b", "de fg", "h"}},
        {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        // The program runs to the next quote, backslashes and spaces included, or to a blank.
        {"\"C:\\a b\\\"x", {"C:\\a b\\", "x"}},
        {"C:\\a\\p.exe  \t x", {"C:\\a\\p.exe", "x"}},
        {"\"unclosed program", {"unclosed program"}},
        // Blanks after the last argument make no empty argument, but quotes do.
        {"p a   ", {"p", "a"}},
        {"p \"\"", {"p", ""}},
        {"p \"\" \"\"", {"p", "", ""}},
        {"p \"open to the end", {"p", "open to the end"}},
        {"p", {"p"}},
        {"", {}},
    };
    for (const Case& item : cases)
        EXPECT_EQ(split_windows_command_line(item.line), item.arguments) << item.line;
}
