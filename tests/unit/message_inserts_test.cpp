// The filling of Windows' message templates, on the wordings of Windows and of Wine.

#include "base/message_inserts.h"

#include <gtest/gtest.h>
#include <vector>

using qb::base::fill_message_inserts;

namespace {

struct Case {
    const char* message;
    std::vector<std::string> values;
    const char* expected;
};

void check(const std::vector<Case>& cases)
{
    for (const Case& item : cases)
        EXPECT_EQ(fill_message_inserts(item.message, item.values), item.expected) << item.message;
}

const std::string k_program = "\"C:\\Games\\client.bat\"";

} // namespace

TEST(message_inserts, a_given_value_takes_the_place_of_its_insert)
{
    check({
        {"Bad EXE format for %1.\r\n", {k_program},
            "Bad EXE format for \"C:\\Games\\client.bat\"."},
        {"%1 is not a valid Win32 application.\r\n", {k_program},
            "\"C:\\Games\\client.bat\" is not a valid Win32 application."},
        {"Cannot run %1!s! in Win32 mode.", {k_program},
            "Cannot run \"C:\\Games\\client.bat\" in Win32 mode."},
        {"The system cannot find message text for message number 0x%1 in the message file for "
         "%2.\r\n",
            {"1F", "kernel32.dll"},
            "The system cannot find message text for message number 0x1F in the message file for "
            "kernel32.dll."},
        // Values are put in once and never read for inserts or escapes of their own.
        {"Bad EXE format for %1.", {"C:\\100%1\\%2%0%%%n.exe"},
            "Bad EXE format for C:\\100%1\\%2%0%%%n.exe."},
        {"Bad EXE format for %1.", {"C:\\Spiele\\M\xc3\xbcller  \xe6\x97\xa5.exe"},
            "Bad EXE format for C:\\Spiele\\M\xc3\xbcller  \xe6\x97\xa5.exe."},
    });
}

TEST(message_inserts, an_insert_without_a_value_leaves_a_sentence_that_reads)
{
    check({
        {"Bad EXE format for %1.\r\n", {}, "Bad EXE format."},
        {"Insert disk for drive %1.\r\n", {}, "Insert disk for drive."},
        {"%1 is not a valid Win32 application.\r\n", {}, "It is not a valid Win32 application."},
        {"The image file %1 is valid, but is for a machine type other than the current "
         "machine.\r\n",
            {},
            "The image file is valid, but is for a machine type other than the current machine."},
        {"The file '%1' is in use by \"%2\".", {}, "The file is in use."},
        // Several inserts, none given.
        {"The system cannot find message text for message number 0x%1 in the message file for "
         "%2.\r\n",
            {}, "The system cannot find message text for message number in the message file."},
        {"Message 0x%1 not found in file %2.\r\n", {}, "Message not found in file."},
        {"The wrong diskette is in the drive.\r\nInsert %2 (Volume Serial Number: %3) into drive "
         "%1.\r\n",
            {}, "The wrong diskette is in the drive. Insert into drive."},
        // More inserts than values, and an empty value, which counts as none.
        {"Message 0x%1 not found in file %2.", {"", "kernel32.dll"},
            "Message not found in file kernel32.dll."},
        {"The wrong diskette is in the drive. Insert %2 (Volume Serial Number: %3) into drive %1.",
            {"A:", "Disk 2"}, "The wrong diskette is in the drive. Insert Disk 2 into drive A:."},
        {"Drive %1 (%2, serial %3) is not ready.", {"A:", "floppy"},
            "Drive A: (floppy, serial) is not ready."},
        {"Access is denied. %1 is locked by the system.", {},
            "Access is denied. It is locked by the system."},
        // An insert has at most two digits: "%100" is insert 10 and a "0".
        {"Insert %99 and %100.", {}, "Insert and 0."},
    });
}

TEST(message_inserts, status_texts_printf_conversions_count_as_inserts_without_a_value)
{
    check({
        {"The exception %s (0x%08lx) occurred in the application at location 0x%08lx.\r\n", {},
            "The exception occurred in the application at location."},
        {"{Delayed Write Failed}\r\nWindows was unable to save all the data for the file %hs; the "
         "data has been lost.",
            {},
            "{Delayed Write Failed} Windows was unable to save all the data for the file; the data "
            "has been lost."},
        {"The instruction at %p referenced memory at %p. The memory could not be %s.", {k_program},
            "The instruction at referenced memory. The memory could not be."},
    });
}

TEST(message_inserts, escapes_and_line_breaks_make_one_line)
{
    check({
        {"100%% of %1%0 never shown %1", {"it"}, "100% of it"},
        {"First line%nsecond%rthird%tfourth% fifth%.%!", {},
            "First line second third fourth fifth.!"},
        {"  Lines\r\n\r\n  and\ttabs  \r\n", {}, "Lines and tabs"},
        {"A control \x01 or \x02 character is a space.", {}, "A control or character is a space."},
        {"A lone percent at the end %", {}, "A lone percent at the end"},
        {"Unknown %q escape", {}, "Unknown q escape"},
        {"", {k_program}, ""},
    });
}
