// The Windows process back end, driven through this test program itself: each test starts the
// program again with QB_TEST_CHILD naming a part to play, and the child.plays_its_part test
// plays it (and is skipped in a normal run).

#include "../support/temp_folder.h"
#include "base/files.h"
#include "base/wide_text_win.h"
#include "system/command_line.h"
#include "system/executable_path.h"
#include "system/process.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

using namespace qb;
using namespace qb::system;

namespace {

constexpr const char* k_child_variable = "QB_TEST_CHILD";
constexpr const char* k_record_variable = "QB_TEST_RECORD";

std::optional<std::string> variable(const wchar_t* name)
{
    wchar_t value[32768];
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(name, value, 32768);
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    return base::windows::utf8_of(std::wstring_view(value, length));
}

// Fields of a record, each closed by a NUL byte, since arguments may hold any other character.
std::string record_of(const std::vector<std::string>& fields)
{
    std::string record;
    for (const std::string& field : fields)
        record.append(field).push_back('\0');
    return record;
}

std::vector<std::string> fields_of(const std::string& record)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(record.substr(start, end - start));
    return fields;
}

void write_record(const std::vector<std::string>& fields)
{
    auto path = variable(L"QB_TEST_RECORD");
    if (path)
        (void)base::write_file_atomically(base::windows::path_of_utf8(*path), record_of(fields),
            base::k_ordinary_file_permissions);
}

class ProcessTest : public ::testing::Test {
protected:
    std::filesystem::path record_path() const { return m_folder / "record"; }

    // This program again, playing `part`, with `arguments` after the filter that selects it.
    ProcessDescription child(std::string part, std::vector<std::string> arguments = {}) const
    {
        ProcessDescription description;
        description.program = executable_path().value();
        description.arguments.push_back("--gtest_filter=child.plays_its_part");
        description.arguments.insert(
            description.arguments.end(), arguments.begin(), arguments.end());
        description.set_environment.emplace_back(k_child_variable, std::move(part));
        description.set_environment.emplace_back(
            k_record_variable, base::windows::utf8_of_path(record_path()));
        return description;
    }

    std::vector<std::string> record() const
    {
        auto text = base::read_file(record_path());
        return text ? fields_of(*text) : std::vector<std::string> {};
    }

    test::TempFolder m_temp;
    std::filesystem::path m_folder = m_temp.path();
};

} // namespace

// The child's side of every test below.
TEST(child, plays_its_part)
{
    auto part = variable(L"QB_TEST_CHILD");
    if (!part)
        GTEST_SKIP() << "only run as a started child";
    if (*part == "echo") {
        // Everything after the filter argument, as the system splits the command line, then the
        // environment this test looks at.
        auto arguments = current_arguments().value();
        std::vector<std::string> fields(arguments.begin() + 1, arguments.end());
        fields.push_back("--");
        fields.push_back(variable(L"QB_TEST_SET").value_or("<absent>"));
        fields.push_back(variable(L"QB_TEST_REMOVED").value_or("<absent>"));
        fields.push_back(variable(L"Path").has_value() ? "<path>" : "<no path>");
        write_record(fields);
        exit_process(42);
    }
    if (*part == "confirm") {
        confirm_start();
        write_record({"let go", variable(L"QB_HANDOVER").value_or("<absent>")});
        exit_process(0);
    }
    if (*part == "linger") {
        // Goes on past its start-up until the file QB_TEST_GO appears, for at most 30 seconds.
        confirm_start();
        auto go = base::windows::path_of_utf8(variable(L"QB_TEST_GO").value());
        bool seen = false;
        for (int attempt = 0; attempt < 3000 && !seen; ++attempt) {
            seen = base::is_existing_file(go);
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        write_record({seen ? "lingered" : "no go"});
        exit_process(0);
    }
    if (*part == "spawn_and_hang") {
        // Starts this program again to hang as well, and notes its process id.
        ProcessDescription description;
        description.program = executable_path().value();
        description.arguments.push_back("--gtest_filter=child.plays_its_part");
        description.set_environment.emplace_back(k_child_variable, "hang");
        auto started = start_process(description);
        write_record({started ? std::to_string(started->id()) : started.error()});
        std::this_thread::sleep_for(std::chrono::seconds(30));
        exit_process(0);
    }
    if (*part == "ignore") {
        // A file handle, a number that is no handle at all, and a pipe that is one of this
        // process's standard streams, in either form of the variable: each must be left alone.
        HANDLE file = ::CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE reading = nullptr;
        HANDLE writing = nullptr;
        ::CreatePipe(&reading, &writing, nullptr, 0);
        ::SetStdHandle(STD_ERROR_HANDLE, writing);
        auto number = [](HANDLE handle) {
            return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
        };
        const std::wstring values[] = {number(file) + L":999999", number(file) + L":probe",
            L"999999:probe", number(writing) + L":probe", number(writing) + L":" + number(file)};
        for (const std::wstring& value : values) {
            ::SetEnvironmentVariableW(L"QB_HANDOVER", value.c_str());
            confirm_start();
            DWORD flags = 0;
            if (::GetEnvironmentVariableW(L"QB_HANDOVER", nullptr, 0) != 0
                || !::GetHandleInformation(file, &flags)
                || !::GetHandleInformation(writing, &flags))
                exit_process(1);
        }
        DWORD available = 0;
        ::PeekNamedPipe(reading, nullptr, 0, nullptr, &available, nullptr);
        write_record({"went on", std::to_string(available)});
        exit_process(42);
    }
    if (*part == "exit3")
        exit_process(3);
    if (*part == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        exit_process(0);
    }
    if (*part == "handles") {
        // Succeeds once the parent has closed its handle, unless this process holds a copy.
        auto path = base::windows::path_of_utf8(variable(L"QB_TEST_HELD").value());
        std::string outcome = "held";
        for (int attempt = 0; attempt < 100; ++attempt) {
            HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                ::CloseHandle(handle);
                outcome = "free";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        write_record({outcome});
        exit_process(0);
    }
    FAIL() << "unknown part " << *part;
}

TEST_F(ProcessTest, nasty_arguments_and_the_environment_reach_the_child_unchanged)
{
    std::vector<std::string> arguments
        = {"", "two words", "tab\there", "\"", "say \"hi\"", "C:\\dir\\", "C:\\dir with space\\",
            "a\\\"b", "\\\\\"\\\\", "", "caf\xc3\xa9", "\xf0\x9f\x8e\xae", "end"};
    ::SetEnvironmentVariableW(L"QB_TEST_REMOVED", L"inherited");
    ProcessDescription description = child("echo", arguments);
    description.set_environment.emplace_back("QB_TEST_SET", "first");
    // A later setting wins, and names are the same whatever their case.
    description.set_environment.emplace_back("qb_test_set", "\xe6\x97\xa5\xe6\x9c\xac = x");
    description.remove_environment.push_back("qb_test_removed");
    auto started = start_process(description);
    ::SetEnvironmentVariableW(L"QB_TEST_REMOVED", nullptr);
    ASSERT_TRUE(started) << started.error();
    auto status = wait_for_exit(*started);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 42);

    std::vector<std::string> expected = arguments;
    expected.insert(expected.end(), {"--", "\xe6\x97\xa5\xe6\x9c\xac = x", "<absent>", "<path>"});
    EXPECT_EQ(record(), expected);
}

TEST_F(ProcessTest, a_missing_program_fails_with_the_system_text)
{
    ProcessDescription description;
    description.program = m_folder / "missing.exe";
    auto started = start_process(description);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().ends_with(" (os error 2)")) << started.error();
}

TEST_F(ProcessTest, no_handle_of_the_launcher_is_inherited)
{
    std::filesystem::path held = m_folder / "held";
    SECURITY_ATTRIBUTES inheritable {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE handle = ::CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ProcessDescription description = child("handles");
    description.set_environment.emplace_back("QB_TEST_HELD", base::windows::utf8_of_path(held));
    auto started = start_process(description);
    ::CloseHandle(handle);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_for_exit(*started));
    EXPECT_EQ(record(), std::vector<std::string> {"free"});
}

TEST_F(ProcessTest, a_confirmed_successor_waits_until_it_is_let_go)
{
    auto successor = start_successor(child("confirm"), SuccessorTie::on_its_own);
    ASSERT_TRUE(successor) << successor.error();
    // It has answered but must still be held in confirm_start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(base::is_existing_file(record_path()));
    Process process = successor->process();
    successor->let_go();
    auto status = wait_for_exit(process);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 0);
    // The variable is gone from the successor's environment once it has been read.
    EXPECT_EQ(record(), (std::vector<std::string> {"let go", "<absent>"}));
}

TEST_F(ProcessTest, a_probe_confirms_and_ends_at_its_start_up)
{
    auto probed = probe_successor(child("confirm"));
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_FALSE(base::is_existing_file(record_path())) << "the probe ran past its start-up";
}

TEST_F(ProcessTest, a_confirmed_successor_outlives_its_predecessor_only_when_it_runs_on_its_own)
{
    struct Case {
        SuccessorTie tie;
        std::vector<std::string> record;
    };
    // The predecessor's end closes its handles, the successor's job among them.
    const Case cases[] = {
        {SuccessorTie::on_its_own, {"lingered"}},
        {SuccessorTie::waited_for, {}},
    };
    std::filesystem::path go = m_folder / "go";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tie == SuccessorTie::on_its_own ? "on its own" : "waited for");
        (void)base::remove_file(record_path());
        (void)base::remove_file(go);
        ProcessDescription description = child("linger");
        description.set_environment.emplace_back("QB_TEST_GO", base::windows::utf8_of_path(go));
        Process process;
        {
            auto successor = start_successor(description, c.tie);
            ASSERT_TRUE(successor) << successor.error();
            process = successor->process();
        }
        if (c.tie == SuccessorTie::on_its_own) {
            ASSERT_TRUE(base::write_file_atomically(go, "", base::k_ordinary_file_permissions));
        }
        ASSERT_TRUE(wait_for_exit(process));
        EXPECT_EQ(record(), c.record);
    }
}

TEST_F(ProcessTest, a_new_launcher_that_fails_to_confirm_is_ended_with_what_it_started)
{
    struct Case {
        std::string part;
        std::chrono::milliseconds limit;
        std::string error;
    };
    const Case cases[] = {
        {"exit3", std::chrono::milliseconds(1000), "The new launcher ended at start with status 3"},
        {"hang", std::chrono::milliseconds(1000),
            "The new launcher did not start within 1 seconds"},
        {"spawn_and_hang", std::chrono::milliseconds(5000),
            "The new launcher did not start within 5 seconds"},
    };
    for (const Case& item : cases) {
        for (bool probe : {false, true}) {
            SCOPED_TRACE(item.part + (probe ? " as a probe" : " as a successor"));
            (void)base::remove_file(record_path());
            std::optional<std::string> error;
            if (probe) {
                auto probed = probe_successor(child(item.part), item.limit);
                if (!probed)
                    error = probed.error();
            } else {
                auto started
                    = start_successor(child(item.part), SuccessorTie::on_its_own, item.limit);
                if (!started)
                    error = started.error();
            }
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(*error, item.error);
            if (item.part != "spawn_and_hang")
                continue;
            // The process it started was ended with it.
            std::vector<std::string> noted = record();
            ASSERT_EQ(noted.size(), 1u);
            HANDLE started = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(noted[0]));
            if (started) {
                EXPECT_EQ(::WaitForSingleObject(started, 0), WAIT_OBJECT_0)
                    << "the child of the new launcher still runs";
                ::CloseHandle(started);
            }
        }
    }
}

TEST_F(ProcessTest, confirm_start_ignores_a_variable_that_names_no_channel)
{
    // Played by a child, since a probe's answer would end the process that gives it.
    auto started = start_process(child("ignore"));
    ASSERT_TRUE(started) << started.error();
    auto status = wait_for_exit(*started);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 42) << "confirm_start ended the process";
    EXPECT_EQ(record(), (std::vector<std::string> {"went on", "0"}));
}

TEST(process, the_split_matches_the_system_for_raw_command_lines)
{
    // The pure splitter is what the Linux tests check the quoting against, so it must agree
    // with the system's own CommandLineToArgvW, also where quotes follow each other.
    const char* lines[] = {
        "p \"abc\" d e",
        "p a\\\\b d\"e f\"g h",
        "p a\\\\\\\"b c d",
        "p a\\\\\\\\\"b c\" d e",
        "p a\"b\"\" c d",
        "p \"\"\"\" x",
        "p \"\"\"a\"\"\" b",
        "p \"a\"\"b\" c",
        "p \"\"\"",
        "p x\"\"y z",
        "\"C:\\a b\\\"x",
        "\"C:\\a\"b c",
        "p \"unclosed \\\" quote",
        "p a\\\\",
        "p \t a\t\tb ",
    };
    for (const char* line : lines) {
        int count = 0;
        std::wstring wide = base::windows::utf16_of(line);
        wchar_t** split = ::CommandLineToArgvW(wide.c_str(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::string> system;
        for (int i = 0; i < count; ++i)
            system.push_back(base::windows::utf8_of(split[i]));
        ::LocalFree(split);
        EXPECT_EQ(split_windows_command_line(line), system) << line;
    }
}
