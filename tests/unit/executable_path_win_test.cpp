#include "base/files.h"
#include "system/executable_path.h"
#include "system/path_rules.h"

#include <gtest/gtest.h>

using namespace qb;
using namespace qb::system;

TEST(executable_path, names_this_test_program_by_its_full_path)
{
    auto path = executable_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(is_absolute_path(*path)) << path->string();
    EXPECT_TRUE(base::is_existing_file(*path)) << path->string();
    EXPECT_NE(path->filename().wstring().find(L"executable_path_win_test"), std::wstring::npos)
        << path->string();
}
