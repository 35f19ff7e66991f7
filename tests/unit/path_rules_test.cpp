#include "system/path_rules.h"

#include <gtest/gtest.h>

using namespace qb;

TEST(windows_path_rules, a_prefix_and_a_root_make_a_path_absolute)
{
    const char* absolute[] = {
        "C:\\Games\\game.exe",
        "c:/Games/game.exe",
        "Z:\\",
        "C:/",
        "\\\\server\\share\\game.exe",
        "\\\\server\\share",
        "//server/share/game.exe",
        "\\\\server/share",
        "\\\\?\\C:\\Games\\game.exe",
        "\\\\?\\UNC\\server\\share\\game.exe",
        "\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\game.exe",
        "\\\\?\\x",
        "\\\\.\\COM1",
        "//./pipe/launcher",
        // Written with slashes, "?" is just a server name, and "x" its share.
        "//?/x",
    };
    for (const char* path : absolute)
        EXPECT_TRUE(system::is_windows_absolute(path)) << path;
}

TEST(windows_path_rules, drive_relative_rooted_and_relative_paths_are_not_absolute)
{
    const char* relative[] = {
        "C:game.exe",
        "C:",
        "\\game.exe",
        "/game.exe",
        "bin\\game.exe",
        "bin/game.exe",
        "game.exe",
        "",
        ".\\game.exe",
        "..\\game.exe",
        "\\\\server",
        "\\\\server\\",
        "//server/",
        "\\\\\\share",
        "1:\\game.exe",
        ":\\game.exe",
        "CC:\\game.exe",
        "//?/",
    };
    for (const char* path : relative)
        EXPECT_FALSE(system::is_windows_absolute(path)) << path;
}

#ifdef _WIN32
// The native rule of the Windows build is the text rule itself, because libstdc++ there takes
// share and verbatim paths for relative ones.
TEST(native_path_rules, are_the_windows_rules)
{
    const char* paths[] = {"C:\\Games\\game.exe", "\\\\server\\share\\game.exe", "\\\\?\\C:\\x",
        "\\\\.\\COM1", "C:game.exe", "\\Games", "/opt/quellbrand", "bin", ""};
    for (const char* path : paths)
        EXPECT_EQ(system::is_absolute_path(path), system::is_windows_absolute(path)) << path;

    // A name may hold an unpaired surrogate, which has no UTF-8 form; the rule still answers
    // (path::u8string() would throw) and judges the prefix alone.
    const std::wstring odd = {L'x', wchar_t(0xD800)};
    EXPECT_TRUE(system::is_absolute_path(std::filesystem::path(L"C:\\Spiele\\" + odd)));
    EXPECT_TRUE(system::is_absolute_path(std::filesystem::path(L"\\\\server\\share\\" + odd)));
    EXPECT_FALSE(system::is_absolute_path(std::filesystem::path(L"Spiele\\" + odd)));
}
#else
TEST(posix_path_rules, only_a_leading_slash_makes_a_path_absolute)
{
    EXPECT_TRUE(system::is_absolute_path("/opt/quellbrand/bf_client"));
    EXPECT_FALSE(system::is_absolute_path("bin/bf_client"));
    EXPECT_FALSE(system::is_absolute_path(""));
    // Windows forms are plain relative names on POSIX systems.
    EXPECT_FALSE(system::is_absolute_path("C:\\Games\\game.exe"));
}
#endif
