// The update lock on Windows, within one process and across two: the test starts this program
// again with QB_TEST_LOCK naming the lock file, and child.tries_the_lock reports by its status.

#include "base/wide_text_win.h"
#include "system/executable_path.h"
#include "system/file_lock.h"
#include "system/process.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace qb;
using namespace qb::system;

namespace {

constexpr int k_locked = 10;
constexpr int k_refused = 11;
constexpr int k_failed = 12;

std::filesystem::path lock_path(const char* test)
{
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    return std::filesystem::path(base)
        / ("qb-lock-" + std::to_string(::GetCurrentProcessId()) + "-" + test);
}

// The other process's answer: whether it could take the lock on `path`.
int status_of_child(const std::filesystem::path& path)
{
    ProcessDescription description;
    description.program = executable_path().value();
    description.arguments = {"--gtest_filter=child.tries_the_lock"};
    description.set_environment.emplace_back("QB_TEST_LOCK", base::windows::utf8_of_path(path));
    auto started = start_process(description);
    if (!started)
        return -1;
    return wait_for_exit(*started).value();
}

} // namespace

TEST(child, tries_the_lock)
{
    wchar_t value[32768];
    DWORD length = ::GetEnvironmentVariableW(L"QB_TEST_LOCK", value, 32768);
    if (length == 0)
        GTEST_SKIP() << "only run as a started child";
    auto lock = FileLock::try_lock(std::filesystem::path(std::wstring(value, length)));
    exit_process(!lock ? k_failed : lock->has_value() ? k_locked : k_refused);
}

TEST(file_lock, a_held_lock_is_refused_in_another_process_and_free_after_it)
{
    std::filesystem::path path = lock_path("other");
    {
        auto lock = FileLock::try_lock(path);
        ASSERT_TRUE(lock) << lock.error();
        ASSERT_TRUE(lock->has_value());
        EXPECT_EQ(status_of_child(path), k_refused);
    }
    EXPECT_EQ(status_of_child(path), k_locked);
    ::DeleteFileW(path.c_str());
}

TEST(file_lock, a_second_lock_in_the_same_process_is_refused)
{
    std::filesystem::path path = lock_path("same");
    {
        auto first = FileLock::try_lock(path);
        ASSERT_TRUE(first && first->has_value());
        auto second = FileLock::try_lock(path);
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(second->has_value());
    }
    {
        auto again = FileLock::try_lock(path);
        ASSERT_TRUE(again && again->has_value());
    }
    // The lock file stays, so that a second locker never gets a new file of the same name.
    EXPECT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    ::DeleteFileW(path.c_str());
}

TEST(file_lock, a_lock_in_a_missing_folder_fails_with_the_system_text)
{
    auto lock = FileLock::try_lock(lock_path("missing") / "update.lock");
    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().ends_with(" (os error 3)")) << lock.error();
}
