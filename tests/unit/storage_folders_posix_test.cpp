// The window's storage folders by the XDG base directory rules.

#include "system/storage_folders.h"

#include <gtest/gtest.h>

namespace qb::system {
namespace {

TEST(UserStorageFolders, follow_the_xdg_rules_with_home_as_the_fallback)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> variables;
        const char* data;
        const char* cache;
    };
    const Case cases[] = {
        {"both set", {{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/home/ann"}},
            "/d/quellbrand", "/c/quellbrand"},
        {"neither set", {{"HOME", "/home/ann"}}, "/home/ann/.local/share/quellbrand",
            "/home/ann/.cache/quellbrand"},
        // The rules say a relative value is invalid and is to be ignored, and so is an empty one.
        {"relative and empty values",
            {{"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", ""}, {"HOME", "/home/ann"}},
            "/home/ann/.local/share/quellbrand", "/home/ann/.cache/quellbrand"},
        {"no home either", {}, "/tmp/.local/share/quellbrand", "/tmp/.cache/quellbrand"},
        // Paths are bytes here: a value that is not UTF-8 is taken as it is.
        {"bytes that are not UTF-8", {{"XDG_DATA_HOME", "/d/\xFF"}, {"HOME", "/h"}},
            "/d/\xFF/quellbrand", "/h/.cache/quellbrand"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        StorageFolders folders = user_storage_folders(MapEnvironment(item.variables), "Quellbrand");
        EXPECT_EQ(folders.data.native(), item.data);
        EXPECT_EQ(folders.cache.native(), item.cache);
    }
}

} // namespace
} // namespace qb::system
