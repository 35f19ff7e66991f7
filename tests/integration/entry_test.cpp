// Runs the launcher executable as a child: a bad library stops the window start with 101, only
// an exact --sync switch in first place selects the headless mode, and error texts stay on one
// line. On Windows the executable is the GUI program quellbrand.exe, whose standard error
// still reaches the pipe it is given.

#include "../support/child.h"
#include "../support/temp_folder.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "system/log.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace qb::test;
using qb::base::utf8_from_path;
namespace fs = std::filesystem;

namespace {

// A missing file's error number: ENOENT on POSIX systems and ERROR_FILE_NOT_FOUND on Windows,
// 2 on both.
constexpr int k_file_not_found = 2;

// A stop line as a redirect receives it: the launcher writes the bytes itself, so the line ends
// in "\n" on Windows too, with no "\r" added by a text stream.
std::string line(const std::string& text)
{
    return text + "\n";
}

// A private copy of the launcher in a fresh folder, so that anything it might create beside
// itself would show.
class Entry : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher = folder / fs::path(QB_LAUNCHER).filename();
        fs::copy_file(QB_LAUNCHER, launcher);
        fs::permissions(launcher, fs::perms::owner_all);
    }

    std::string write_library(const std::string& text)
    {
        fs::path path = folder / "games.json";
        std::ofstream(path, std::ios::binary) << text;
        return utf8_from_path(path);
    }

    ChildResult run(
        std::vector<std::string> arguments, std::map<std::string, std::string> variables)
    {
        arguments.insert(arguments.begin(), utf8_from_path(launcher));
        return run_child(arguments, clean_environment(std::move(variables)),
            std::chrono::seconds(20), utf8_from_path(folder));
    }

    // Only the launcher, the library file and the log may be in the folder afterwards, and the
    // log ends with the stop and the end of the process.
    void expect_only_the_log_created(const std::string& stop_line)
    {
        const fs::path log = fs::path("Quellbrand") / "logs" / "launcher.log";
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            fs::path name = entry.path().lexically_relative(folder);
            EXPECT_TRUE(name == launcher.filename() || name == "games.json"
                || name == log.parent_path().parent_path() || name == log.parent_path()
                || name == log)
                << "created " << utf8_from_path(name);
        }
        std::string text = read_file(folder / log);
        std::string stop = qb::system::log_text(stop_line.substr(0, stop_line.size() - 1));
        EXPECT_NE(text.find(" window stop: " + stop + "\n"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(" window end with status 101\n")) << text;
        fs::remove_all(folder / "Quellbrand");
    }

    TempFolder temp;
    fs::path folder = temp.path();
    fs::path launcher;
};

} // namespace

TEST_F(Entry, a_bad_library_stops_the_window_start_with_status_101)
{
    struct Case {
        std::map<std::string, std::string> variables;
        std::string library;
        std::string message;
    };
    const Case cases[] = {
        {{{"QB_API", "http://games.example"}}, "",
            line("Invalid game library: \"Remote games require HTTPS\"")},
        {{{"QB_GAME_ADDR", "localhost:1"}}, "",
            line("Invalid game library: \"Use IP:port for game address\"")},
        {{{"QB_CLIENT", "relative/client"}}, "",
            line("Invalid game library: \"Invalid local game entry\"")},
        {{}, "[{\"id\": \"x\",}]",
            line("Invalid game library: \"expected a member name at line 1 column 13\"")},
        {{},
            "[{\"id\": \"bf1942\", \"title\": \"t\", \"api\": \"https://a\", \"client\": \"/c\", "
            "\"address\": \"1.2.3.4:5\"}]",
            line("Invalid game library: \"Invalid local game entry\"")},
        {{{"QB_LIBRARY", "missing.json"}}, "",
            line("Invalid game library: \"" + qb::base::os_error_text(k_file_not_found) + "\"")},
    };
    for (const Case& c : cases) {
        auto variables = c.variables;
        if (!c.library.empty())
            variables["QB_LIBRARY"] = write_library(c.library);
        ChildResult result = run({}, variables);
        EXPECT_EQ(result.status, 101) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
        expect_only_the_log_created(c.message);
    }
}

TEST_F(Entry, a_library_that_is_no_small_regular_file_stops_at_once_with_status_101)
{
    // A read of any of these would never end (/dev/zero, a pipe without a writer, a serial
    // port) or could take all the memory there is. The bounded wait on the launcher tells a
    // stop from a hang: a launcher that blocks is ended at the limit and shows as timed out.
    const std::string not_a_file = "The library file is not a regular file (a folder, a device "
                                   "or a pipe)";
    const std::string too_large = "The library file is larger than 1 MiB";
    fs::path large = folder / "large.json";
    std::ofstream(large, std::ios::binary) << "[" << std::string(2 * 1024 * 1024, ' ') << "]";
    fs::path inside = folder / "folder.json";
    fs::create_directory(inside);
    struct Case {
        std::string library;
        const std::string& error;
    };
    std::vector<Case> cases = {
        {utf8_from_path(large), too_large},
        {utf8_from_path(inside), not_a_file},
#ifdef _WIN32
        {"NUL", not_a_file},
        {"\\\\.\\COM1", not_a_file},
#else
        {"/dev/zero", not_a_file},
#endif
    };
#ifndef _WIN32
    fs::path pipe = folder / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    cases.push_back({utf8_from_path(pipe), not_a_file});
#endif
    for (const Case& c : cases) {
        for (bool sync : {false, true}) {
            SCOPED_TRACE(c.library + (sync ? " with --sync" : " for the window"));
            ChildResult result
                = run(sync ? std::vector<std::string> {"--sync"} : std::vector<std::string> {},
                    {{"QB_LIBRARY", c.library}});
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.status, 101);
            EXPECT_EQ(result.err,
                line(std::string(sync ? "Invalid library" : "Invalid game library") + ": \""
                    + c.error + "\""));
            EXPECT_EQ(result.out, "");
        }
    }
}

TEST_F(Entry, only_an_exact_sync_switch_in_first_place_selects_the_headless_mode)
{
    std::map<std::string, std::string> bad = {{"QB_API", "http://games.example"}};
    const std::string window = line("Invalid game library: \"Remote games require HTTPS\"");
    const std::string sync = line("Invalid library: \"Remote games require HTTPS\"");
    struct Case {
        std::vector<std::string> arguments;
        const std::string& expected;
    };
    const Case cases[] = {
        {{"--sync"}, sync},
        {{"--sync", "more", "--window"}, sync},
        {{"--SYNC"}, window},
        {{"--sync=1"}, window},
        {{"--sync "}, window},
        {{"-sync"}, window},
        {{"other", "--sync"}, window},
        {{""}, window},
        {{}, window},
    };
    for (const Case& c : cases) {
        ChildResult result = run(c.arguments, bad);
        EXPECT_EQ(result.status, 101);
        EXPECT_EQ(result.err, c.expected) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    }
}

TEST_F(Entry, a_hand_over_variable_that_names_no_channel_of_its_predecessor_is_ignored)
{
    // The launcher's own variable, as a person or another program might leave it: no form of it
    // that names no channel may end the launcher early or make it write anywhere.
    const std::string stop = line("Invalid game library: \"Remote games require HTTPS\"");
    const char* values[] = {"3:probe", "probe", "3:", ":probe", "3:x", "0:probe", "1:probe",
        "2:probe", "12345678:probe", "3:1", "1:2", "-3", ""};
    for (const char* value : values) {
        ChildResult result = run({}, {{"QB_API", "http://games.example"}, {"QB_HANDOVER", value}});
        EXPECT_EQ(result.status, 101) << value;
        EXPECT_EQ(result.err, stop) << value;
        EXPECT_EQ(result.out, "") << value;
    }
}

TEST_F(Entry, error_texts_are_quoted_so_the_line_stays_one_line)
{
    ChildResult result = run({"--sync"}, {{"QB_LIBRARY", write_library("[\"a\n\"]")}});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(
        result.err, line("Invalid library: \"control character in a string at line 1 column 4\""));
}
