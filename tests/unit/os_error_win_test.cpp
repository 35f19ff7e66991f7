// The texts of Windows' own messages, as this system words them: inserts filled with the
// program a failure names or left out of the sentence, one line, in the house form.

#include "base/os_error.h"
#include "base/wide_text_win.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace qb::base;

namespace {

// What every text must be, whatever the system's wording: the house form, one line, and no
// insert or escape of the template left in it.
void expect_house_form(const std::string& text, int code)
{
    std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(text.ends_with(suffix)) << text;
    std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_FALSE(message.empty()) << text;
    EXPECT_FALSE(message.starts_with("Unknown error")) << text;
    EXPECT_EQ(message.find_first_of("%\r\n\t"), std::string::npos) << text;
    EXPECT_EQ(message.find("  "), std::string::npos) << text;
    EXPECT_EQ(message.find(" ."), std::string::npos) << text;
    EXPECT_NE(message.front(), ' ') << text;
    EXPECT_NE(message.back(), ' ') << text;
}

} // namespace

TEST(os_error_text, a_refused_program_is_named_where_the_message_names_it)
{
    const std::filesystem::path programs[] = {
        L"C:\\Games\\client.bat",
        L"C:\\Program Files\\Quellbrand\\M\u00fcller \u65e5\u672c.exe",
        // The path is put in as it is, never read for inserts of its own.
        L"C:\\100%1\\%2%0%%\\client.exe",
    };
    for (int code : {ERROR_BAD_EXE_FORMAT, ERROR_EXE_MARKED_INVALID, ERROR_INVALID_EXE_SIGNATURE}) {
        for (const std::filesystem::path& program : programs) {
            std::string text = os_error_text(code, program);
            SCOPED_TRACE(text);
            std::string quoted = "\"" + windows::utf8_of_path(program) + "\"";
            std::size_t named = text.find(quoted);
            ASSERT_NE(named, std::string::npos);
            // The template's own part, around the path, has nothing of the template left.
            std::string rest = text;
            rest.erase(named, quoted.size());
            EXPECT_EQ(rest.find('%'), std::string::npos);
            EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(code) + ")"));
        }
    }
}

TEST(os_error_text, messages_with_inserts_read_without_them_when_nothing_is_named)
{
    // Messages with one insert, with two (ERROR_MR_MID_NOT_FOUND), with three on Windows
    // (ERROR_WRONG_DISK), and with none.
    for (int code : {ERROR_BAD_EXE_FORMAT, ERROR_INVALID_ORDINAL, ERROR_EXE_MACHINE_TYPE_MISMATCH,
             ERROR_MR_MID_NOT_FOUND, ERROR_WRONG_DISK, ERROR_NOT_READY, ERROR_FILE_NOT_FOUND,
             ERROR_ACCESS_DENIED}) {
        SCOPED_TRACE(code);
        expect_house_form(os_error_text(code), code);
        expect_house_form(os_error_text(code, std::filesystem::path()), code);
        ::SetLastError(static_cast<DWORD>(code));
        expect_house_form(last_os_error_text(), code);
    }
}

TEST(os_error_text, a_message_without_inserts_is_the_same_with_a_subject)
{
    const std::filesystem::path program = L"C:\\Games\\client.exe";
    for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
        EXPECT_EQ(os_error_text(code, program), os_error_text(code));
        ::SetLastError(static_cast<DWORD>(code));
        EXPECT_EQ(last_os_error_text(program), os_error_text(code));
        EXPECT_EQ(last_os_failure(program).text, os_error_text(code));
    }
}
