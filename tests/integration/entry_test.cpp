/*
 * Runs a copy of the launcher as a child process with chosen arguments and environment, and checks
 * exit status and output when the game library is rejected. The fixture gives each test its own
 * folder; a test may write games.json there, then starts the launcher and compares what comes
 * back. Because the window start and the headless mode word the same failure differently, the
 * error line also reveals which mode ran.
 */
#include "../support/child.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace qb::test;
namespace fs = std::filesystem;

namespace {

// A private copy of the launcher in a fresh folder, so that anything it might create beside
// itself would show.
class Entry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep tests that run in parallel out of each other's
        // folder.
        folder = fs::temp_directory_path()
            / ("qb-entry-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run can leave a folder that a reused process id would hit again; a missing
        // folder is no error here.
        fs::remove_all(folder);
        fs::create_directories(folder);
        launcher = folder / "quellbrand";
        fs::copy_file(QB_LAUNCHER, launcher);
        fs::permissions(launcher, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string write_library(const std::string& text)
    {
        fs::path path = folder / "games.json";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned. A second call overwrites the first file.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    ChildResult run(
        std::vector<std::string> arguments, std::map<std::string, std::string> variables)
    {
        // The launcher's path goes in front as the program to start. The vector is a by-value
        // copy, so the caller's list stays as it was.
        arguments.insert(arguments.begin(), launcher.string());
        return run_child(arguments, clean_environment(std::move(variables)),
            std::chrono::seconds(20), folder.string());
    }

    // Only the launcher and the library file may be in the folder afterwards.
    void expect_nothing_created()
    {
        // Looks at the top level only, which is enough: a new subfolder shows up under its own
        // name.
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "quellbrand" || name == "games.json") << "created " << name;
        }
    }

    fs::path folder;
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
    // In the trailing comma case the comma is character 12, so column 13 is the brace found where
    // a member name should be.
    const Case cases[] = {
        {{{"QB_API", "http://games.example"}}, "",
            "Invalid game library: \"Remote games require HTTPS\"\n"},
        {{{"QB_GAME_ADDR", "localhost:1"}}, "",
            "Invalid game library: \"Use IP:port for game address\"\n"},
        {{{"QB_CLIENT", "relative/client"}}, "",
            "Invalid game library: \"Invalid local game entry\"\n"},
        {{}, "[{\"id\": \"x\",}]",
            "Invalid game library: \"expected a member name at line 1 column 13\"\n"},
        {{},
            "[{\"id\": \"bf1942\", \"title\": \"t\", \"api\": \"https://a\", \"client\": \"/c\", "
            "\"address\": \"1.2.3.4:5\"}]",
            "Invalid game library: \"Invalid local game entry\"\n"},
        {{{"QB_LIBRARY", "missing.json"}}, "",
            "Invalid game library: \"No such file or directory (os error 2)\"\n"},
    };
    for (const Case& c : cases) {
        // Copied because the cases are const. QB_LIBRARY is added only for a case with library
        // text, so the missing.json case keeps its own value.
        auto variables = c.variables;
        if (!c.library.empty())
            variables["QB_LIBRARY"] = write_library(c.library);
        ChildResult result = run({}, variables);
        EXPECT_EQ(result.status, 101) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
        expect_nothing_created();
    }
}

TEST_F(Entry, only_an_exact_sync_switch_in_first_place_selects_the_headless_mode)
{
    // One setting that fails in both modes, so only the prefix of the message differs.
    std::map<std::string, std::string> bad = {{"QB_API", "http://games.example"}};
    const std::string window = "Invalid game library: \"Remote games require HTTPS\"\n";
    const std::string sync = "Invalid library: \"Remote games require HTTPS\"\n";
    struct Case {
        std::vector<std::string> arguments;
        // Refers to one of the two strings above, which must outlive the table.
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
        // Indexing an empty argument list would be undefined, hence the placeholder.
        EXPECT_EQ(result.err, c.expected) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    }
}

TEST_F(Entry, error_texts_are_quoted_so_the_line_stays_one_line)
{
    // The library holds a raw line break inside a string: bracket, quote and letter take columns 1
    // to 3, the break is column 4.
    ChildResult result = run({"--sync"}, {{"QB_LIBRARY", write_library("[\"a\n\"]")}});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(
        result.err, "Invalid library: \"control character in a string at line 1 column 4\"\n");
}
