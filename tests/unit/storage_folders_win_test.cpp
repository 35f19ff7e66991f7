// The window's storage folders below the user's local application data folder.

#include "system/storage_folders.h"

#include <gtest/gtest.h>

namespace qb::system {
namespace {

TEST(UserStorageFolders, lie_apart_below_the_local_application_data_folder)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> variables;
        std::wstring base;
    };
    const Case cases[] = {
        {"local application data", {{"LOCALAPPDATA", "C:\\Users\\Ann\\AppData\\Local"}},
            L"C:\\Users\\Ann\\AppData\\Local\\Quellbrand"},
        // The value's text is UTF-8 and must arrive as the UTF-16 name the disk has.
        {"a name beyond ASCII", {{"LOCALAPPDATA", "C:\\Users\\J\xC3\xBCrgen \xE2\x98\x83"}},
            L"C:\\Users\\J\u00FCrgen \u2603\\Quellbrand"},
        // std::filesystem on mingw takes a share for a relative path; the Windows rules do not.
        {"a profile on a share", {{"LOCALAPPDATA", "\\\\server\\home\\ann\\Local"}},
            L"\\\\server\\home\\ann\\Local\\Quellbrand"},
        {"relative local application data",
            {{"LOCALAPPDATA", "AppData\\Local"}, {"USERPROFILE", "D:\\Profiles\\ann"}},
            L"D:\\Profiles\\ann\\AppData\\Local\\Quellbrand"},
        {"only the profile", {{"USERPROFILE", "D:\\Profiles\\ann"}},
            L"D:\\Profiles\\ann\\AppData\\Local\\Quellbrand"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        StorageFolders folders = user_storage_folders(MapEnvironment(item.variables), "Quellbrand");
        EXPECT_EQ(folders.data.native(), item.base + L"\\Data");
        EXPECT_EQ(folders.cache.native(), item.base + L"\\Cache");
    }
}

TEST(UserStorageFolders, without_a_profile_fall_back_to_the_temporary_folder)
{
    StorageFolders folders = user_storage_folders(
        MapEnvironment({{"LOCALAPPDATA", "relative"}, {"USERPROFILE", "C:"}}), "Quellbrand");
    std::filesystem::path temporary = std::filesystem::temp_directory_path();
    EXPECT_EQ(folders.data, temporary / "Quellbrand" / "Data");
    EXPECT_EQ(folders.cache, temporary / "Quellbrand" / "Cache");
}

} // namespace
} // namespace qb::system
