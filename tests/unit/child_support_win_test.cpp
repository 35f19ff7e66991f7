// The Windows form of the tests' child process support (support/child.h), which the process
// tests rely on to see what a child printed and to end what a child leaves behind. Each test
// starts this program again with QB_TEST_CHILD naming a part to play, and the
// child_support.plays_its_part test plays it (and is skipped in a normal run).

#include "../support/child.h"
#include "../support/temp_folder.h"
#include "base/path_text.h"
#include "base/wide_text_win.h"
#include "system/executable_path.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

// The shell's declarations need the base declarations before them.
#include <shellapi.h>

using namespace qb::test;
using qb::base::utf8_from_path;

namespace {

std::string own_path()
{
    return utf8_from_path(qb::system::executable_path().value());
}

std::vector<std::string> part(const std::string& name)
{
    return {own_path(), "--gtest_filter=child_support.plays_its_part", "--part=" + name};
}

std::string part_argument()
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::string found;
    for (int i = 1; arguments && i < count; ++i) {
        std::wstring argument = arguments[i];
        if (argument.rfind(L"--part=", 0) == 0)
            found = qb::base::windows::utf8_of(argument.substr(7));
    }
    ::LocalFree(arguments);
    return found;
}

} // namespace

// The child's side of the tests below.
TEST(child_support, plays_its_part)
{
    std::string name = part_argument();
    if (name.empty())
        GTEST_SKIP() << "only run as a started child";
    if (name == "print") {
        std::fputs("to the output", stdout);
        std::fputs("to the error stream", stderr);
        std::fflush(nullptr);
        ::ExitProcess(7);
    }
    if (name == "linger") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        ::ExitProcess(0);
    }
    if (name == "leave") {
        // Starts a lingering copy of itself the plain way, as a launcher starts its successor,
        // and ends at once, leaving it behind.
        std::wstring command_line = qb::base::windows::utf16_of(
            "\"" + own_path() + "\" --gtest_filter=child_support.plays_its_part --part=linger");
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started {};
        if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                nullptr, &startup, &started))
            ::ExitProcess(1);
        std::wstring record(MAX_PATH * 4, L'\0');
        record.resize(::GetEnvironmentVariableW(
            L"QB_TEST_RECORD", record.data(), static_cast<DWORD>(record.size())));
        if (std::FILE* file = ::_wfopen(record.c_str(), L"wb")) {
            std::fprintf(file, "%lu", static_cast<unsigned long>(started.dwProcessId));
            std::fclose(file);
        }
        ::ExitProcess(0);
    }
    FAIL() << "unknown part " << name;
}

TEST(ChildSupport, output_and_error_come_back_apart_with_the_exit_status)
{
    ChildResult result = run_child(part("print"), clean_environment());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 7);
    // The output holds GoogleTest's own lines first.
    EXPECT_TRUE(result.out.ends_with("\nto the output")) << result.out;
    EXPECT_EQ(result.err, "to the error stream");
}

TEST(ChildSupport, a_child_past_its_time_limit_is_ended)
{
    auto started = std::chrono::steady_clock::now();
    ChildResult result = run_child(part("linger"), clean_environment(), std::chrono::seconds(1));
    EXPECT_TRUE(result.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(OrphanAdoption::children(), std::vector<ChildId> {});
}

TEST(ChildSupport, a_program_that_cannot_start_is_said_so)
{
    TempFolder folder;
    ChildResult result = run_child({utf8_from_path(folder / "missing.exe")}, clean_environment());
    EXPECT_EQ(result.status, -1);
    EXPECT_TRUE(result.err.starts_with("spawn failed: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(" (os error 2)")) << result.err;
}

TEST(ChildSupport, what_a_background_child_leaves_behind_is_found_and_ended_with_the_adoption)
{
    TempFolder folder;
    long left_behind = 0;
    {
        OrphanAdoption adoption;
        ASSERT_TRUE(adoption.adopting());
        ChildId id = start_child(part("leave"),
            clean_environment({{"QB_TEST_RECORD", utf8_from_path(folder / "record")}}),
            utf8_from_path(folder / "output.txt"));
        ASSERT_NE(id, -1);
        EXPECT_EQ(wait_child(id, std::chrono::seconds(20)), 0);
        left_behind = std::stol(read_file(folder / "record"));

        // Its parent has ended; the job still holds it.
        std::vector<ChildId> running
            = OrphanAdoption::children_running(qb::system::executable_path().value());
        EXPECT_NE(std::find(running.begin(), running.end(), left_behind), running.end());
        EXPECT_EQ(process_state(left_behind), ProcessState::running);
    }
    EXPECT_NE(process_state(left_behind), ProcessState::running);
    EXPECT_EQ(OrphanAdoption::children(), std::vector<ChildId> {});
}
