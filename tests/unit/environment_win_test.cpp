#include "system/environment.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace qb::system;

namespace {

// Sets a variable for one test and removes it afterwards.
class ScopedVariable {
public:
    // Keeps the pointer, not a copy, so the name must outlive the object; string literals do.
    ScopedVariable(const wchar_t* name, const std::wstring& value)
        : m_name(name)
    {
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(m_name, nullptr); }

private:
    const wchar_t* m_name;
};

} // namespace

TEST(process_environment, values_are_read_as_utf8)
{
    struct Case {
        std::wstring value;
        std::string utf8;
    };
    // An empty value must come back as empty text, not as missing. The pair D83C DFAE is one
    // character, U+1F3AE, which takes four bytes in UTF-8.
    const Case cases[] = {
        {L"", ""},
        {L"https://api.example", "https://api.example"},
        {L"caf\u00e9 \u65e5\u672c", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
        {std::wstring {wchar_t(0xD83C), wchar_t(0xDFAE)}, "\xf0\x9f\x8e\xae"},
        // Longer than the first buffer the reader tries.
        {std::wstring(5000, L'x') + L"\u00e9", std::string(5000, 'x') + "\xc3\xa9"},
    };
    for (const Case& item : cases) {
        ScopedVariable set(L"QB_TEST_VALUE", item.value);
        EXPECT_EQ(process_environment().get("QB_TEST_VALUE"), item.utf8);
        EXPECT_EQ(process_environment().get_path("QB_TEST_VALUE")->native(), item.value);
    }
}

TEST(process_environment, a_missing_variable_is_not_set)
{
    ::SetEnvironmentVariableW(L"QB_TEST_MISSING", nullptr);
    EXPECT_EQ(process_environment().get("QB_TEST_MISSING"), std::nullopt);
    EXPECT_EQ(process_environment().get_path("QB_TEST_MISSING"), std::nullopt);
}

TEST(process_environment, names_are_matched_without_regard_to_case)
{
    ScopedVariable set(L"QB_Test_Case", L"value");
    EXPECT_EQ(process_environment().get("qb_test_case"), "value");
}

TEST(process_environment, a_value_with_an_unpaired_surrogate_is_no_text_but_a_path)
{
    std::wstring value = std::wstring(L"C:\\games\\") + wchar_t(0xD800) + L"x";
    ScopedVariable set(L"QB_TEST_BROKEN", value);
    EXPECT_EQ(process_environment().get("QB_TEST_BROKEN"), std::nullopt);
    auto path = process_environment().get_path("QB_TEST_BROKEN");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->native(), value);
}
