// Where a Windows program without a console of its own writes its stop line. The test owns a
// console and starts this program again, detached from every console, the way a window program
// starts from a command prompt; the child writes a line after preparing its streams, and the
// parent reads what reached the console's screen and what reached a redirect.

#include "base/wide_text_win.h"
#include "system/command_line.h"
#include "system/executable_path.h"
#include "system/process.h"
#include "system/standard_streams.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

using namespace qb;
using namespace qb::system;

namespace {

constexpr const wchar_t* k_child_variable = L"QB_TEST_STREAM_CHILD";

bool is_child()
{
    wchar_t value[8];
    return ::GetEnvironmentVariableW(k_child_variable, value, 8) != 0;
}

// Everything on the console's screen buffer, one text with the rows joined.
std::string console_text()
{
    HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE)
        return {};
    CONSOLE_SCREEN_BUFFER_INFO info {};
    std::wstring text;
    if (::GetConsoleScreenBufferInfo(screen, &info)) {
        DWORD cells = DWORD(info.dwSize.X) * DWORD(info.dwSize.Y);
        text.resize(cells);
        DWORD read = 0;
        if (::ReadConsoleOutputCharacterW(screen, text.data(), cells, COORD {0, 0}, &read))
            text.resize(read);
        else
            text.clear();
    }
    ::CloseHandle(screen);
    return base::windows::utf8_of(text);
}

struct Outcome {
    DWORD status = 0;
    std::string console;
    std::optional<std::string> redirected;
};

// Starts this program as the child with no console and no inherited handle, unless
// `redirect_error` hands it a pipe as its standard error.
Outcome run_detached_child(const std::string& line, bool redirect_error)
{
    Outcome outcome;
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    SECURITY_ATTRIBUTES inheritable {sizeof inheritable, nullptr, TRUE};
    if (redirect_error) {
        EXPECT_TRUE(::CreatePipe(&reader, &writer, &inheritable, 0));
        ::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
    }
    std::vector<std::string> arguments {base::windows::utf8_of_path(executable_path().value()),
        "--gtest_filter=child.writes_its_line", line};
    std::wstring command = base::windows::utf16_of(windows_command_line(arguments));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    if (redirect_error) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = writer;
    }
    ::SetEnvironmentVariableW(k_child_variable, L"1");
    PROCESS_INFORMATION process {};
    BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, redirect_error,
        DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(k_child_variable, nullptr);
    EXPECT_TRUE(started) << ::GetLastError();
    if (writer)
        ::CloseHandle(writer);
    if (started) {
        EXPECT_EQ(::WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
        ::GetExitCodeProcess(process.hProcess, &outcome.status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    if (reader) {
        std::string bytes;
        char buffer[512];
        DWORD got = 0;
        while (::ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0)
            bytes.append(buffer, got);
        ::CloseHandle(reader);
        outcome.redirected = bytes;
    }
    outcome.console = console_text();
    return outcome;
}

class StandardStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (is_child())
            GTEST_SKIP() << "the child only writes its line";
        // A console of this test's own, so what a child writes there can be read back.
        ::FreeConsole();
        if (!::AllocConsole())
            GTEST_SKIP() << "no console can be made here (error " << ::GetLastError() << ")";
    }
    void TearDown() override { ::FreeConsole(); }
};

} // namespace

TEST(child, writes_its_line)
{
    if (!is_child())
        GTEST_SKIP() << "only run as a started child";
    auto arguments = current_arguments().value();
    prepare_standard_streams();
    write_standard_error(arguments.back() + "\n");
    ::ExitProcess(101);
}

TEST_F(StandardStreams, a_program_started_from_a_console_writes_its_stop_line_there)
{
    Outcome outcome = run_detached_child("launcher startup failed: seen on the console", false);
    EXPECT_EQ(outcome.status, 101u);
    EXPECT_NE(
        outcome.console.find("launcher startup failed: seen on the console"), std::string::npos)
        << outcome.console;
}

TEST_F(StandardStreams, a_redirected_standard_error_gets_the_line_and_the_console_does_not)
{
    Outcome outcome = run_detached_child("launcher startup failed: sent to the file", true);
    EXPECT_EQ(outcome.status, 101u);
    ASSERT_TRUE(outcome.redirected.has_value());
    EXPECT_EQ(*outcome.redirected, "launcher startup failed: sent to the file\n");
    EXPECT_EQ(outcome.console.find("sent to the file"), std::string::npos) << outcome.console;
}
