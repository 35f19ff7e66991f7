/*
 * Checks that text survives conversion between UTF-8 and UTF-16, and that file paths carry the
 * same names. Well-formed text must round-trip exactly, while ill-formed input in either encoding
 * turns into U+FFFD instead of failing. The path tests build on this, ending with a real file
 * looked up through the wide system call.
 */
#include "base/files.h"
#include "base/path_text.h"
#include "base/wide_text_win.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace qb::base;
using namespace qb::base::windows;

TEST(wide_text, valid_text_converts_both_ways)
{
    struct Case {
        std::string utf8;
        std::wstring utf16;
    };
    // The last code point, U+10FFFF, is the pair DBFF DFFF: 0x10000 + (0x3FF << 10) + 0x3FF. The
    // nul case passes its length, 3 + 1 + 6 = 10, because a bare literal would end at the nul.
    const Case cases[] = {
        {"", L""},
        {"plain ascii", L"plain ascii"},
        {"caf\xc3\xa9", L"caf\u00e9"},
        {"\xe6\x97\xa5\xe6\x9c\xac", L"\u65e5\u672c"},
        {"\xef\xbf\xbd", L"\ufffd"},
        // Above the basic plane: one surrogate pair.
        {"\xf0\x9f\x8e\xae", std::wstring {wchar_t(0xD83C), wchar_t(0xDFAE)}},
        {"\xf4\x8f\xbf\xbf", std::wstring {wchar_t(0xDBFF), wchar_t(0xDFFF)}},
        {std::string("nul\0inside", 10), std::wstring(L"nul\0inside", 10)},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(utf16_of(item.utf8), item.utf16) << item.utf8;
        EXPECT_EQ(utf8_of(item.utf16), item.utf8) << item.utf8;
        EXPECT_TRUE(is_valid_utf16(item.utf16)) << item.utf8;
    }
}

TEST(wide_text, unpaired_surrogates_become_replacement_characters)
{
    struct Case {
        std::wstring utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {std::wstring {wchar_t(0xD800)}, "\xef\xbf\xbd"},
        {std::wstring {wchar_t(0xDC00), L'x'}, "\xef\xbf\xbdx"},
        {std::wstring {L'a', wchar_t(0xD83C), L'b'},
            "a\xef\xbf\xbd"
            "b"},
        // Two high halves: the first is unpaired, the second pairs with the low one.
        {std::wstring {wchar_t(0xD83C), wchar_t(0xD83C), wchar_t(0xDFAE)},
            "\xef\xbf\xbd\xf0\x9f\x8e\xae"},
        {std::wstring {wchar_t(0xDFAE), wchar_t(0xD83C)}, "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(utf8_of(item.utf16), item.utf8);
        EXPECT_FALSE(is_valid_utf16(item.utf16));
        // A path with such a name has no text that names it again.
        std::filesystem::path path(L"C:\\games\\" + item.utf16);
        // The lossy form still yields text, with U+FFFD for each lone half; the exact form gives
        // nullopt, since that text would name another file.
        EXPECT_EQ(utf8_from_path(path), "C:\\games\\" + item.utf8);
        EXPECT_EQ(exact_utf8_from_path(path), std::nullopt);
    }
    EXPECT_EQ(exact_utf8_from_path(std::filesystem::path(L"C:\\g\u00e9 \U0001F3AE")),
        "C:\\g\xc3\xa9 \xf0\x9f\x8e\xae");
}

TEST(wide_text, ill_formed_utf8_becomes_replacement_characters)
{
    // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
    EXPECT_EQ(utf16_of("a\xff"
                       "b"),
        L"a\ufffdb");
    EXPECT_EQ(utf16_of("\xc3"), L"\ufffd");
    // An encoded surrogate is ill-formed in UTF-8, not a way to smuggle one into UTF-16.
    EXPECT_EQ(utf16_of("\xed\xa0\x80"), L"\ufffd\ufffd\ufffd");
    // C0 can never begin a sequence and AF is a stray continuation byte, so each is replaced
    // separately.
    EXPECT_EQ(utf16_of("\xc0\xaf"), L"\ufffd\ufffd");
}

TEST(wide_text, paths_are_built_from_utf16_and_name_the_file_the_system_sees)
{
    std::string name = "\xc3\xa9t\xc3\xa9-\xe6\x97\xa5.txt";
    std::filesystem::path path = path_of_utf8(name);
    EXPECT_EQ(path.native(), L"\u00e9t\u00e9-\u65e5.txt");
    EXPECT_EQ(utf8_of_path(path), name);

    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    std::filesystem::path file = std::filesystem::path(base) / path;
    ASSERT_TRUE(write_file_atomically(file, "x", k_ordinary_file_permissions));
    // GetTempPathW ends its result with a backslash, so the name is appended directly.
    std::wstring wide = std::wstring(base) + L"\u00e9t\u00e9-\u65e5.txt";
    EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(remove_file(file));
}
