// How a client built for Windows is recognised and which runner starts it where the system
// cannot (every system but Windows, hence a POSIX test).

#include "../support/temp_folder.h"
#include "launcher/windows_client.h"
#include "system/environment.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes, fs::perms mode)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

TEST(WindowsClient, only_files_that_begin_with_mz_are_windows_executables)
{
    qb::test::TempFolder temp;
    struct Case {
        const char* name;
        std::optional<std::string> bytes;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"a Windows program", std::string("MZ\x90\0\3\0\0\0", 8), true},
        {"just the signature", "MZ", true},
        {"an ELF program",
            "\x7f"
            "ELF\2\1\1",
            false},
        {"a script", "#!/bin/sh\nexit 0\n", false},
        {"the signature reversed", "ZM", false},
        {"the signature in lower case", "mz", false},
        {"one byte of it", "M", false},
        {"an empty file", "", false},
        {"no file at all", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = temp.path() / c.name;
        if (c.bytes)
            write(file, *c.bytes, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(qb::launcher::is_windows_executable(file), c.expected);
    }
    // A folder is no program, and reading it fails rather than yielding bytes.
    EXPECT_FALSE(qb::launcher::is_windows_executable(temp.path()));
}

TEST(WindowsClient, paths_take_the_form_wine_shows_windows_programs)
{
    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/home/p/Quellbrand/data", "Z:\\home\\p\\Quellbrand\\data"},
        {"/", "Z:\\"},
        {"/home//p///data", "Z:\\home\\p\\data"},
        {"/home/p/data/", "Z:\\home\\p\\data\\"},
        {"/opt/Battlefield 1942 (x86)/caf\xc3\xa9", "Z:\\opt\\Battlefield 1942 (x86)\\caf\xc3\xa9"},
        {"data/game", "data\\game"},
        {"./game", ".\\game"},
        // Wine shows names with these characters under made-up short names, so no text made
        // from the path names the same folder.
        {"/home/a\\b", std::nullopt},
        {"/home/c:d", std::nullopt},
        {"/home/what?", std::nullopt},
        {"/home/*", std::nullopt},
        {"/home/\"q\"", std::nullopt},
        {"/home/<a>", std::nullopt},
        {"/home/a|b", std::nullopt},
        {"/home/tab\there", std::nullopt},
        {"/home/line\nbreak", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(qb::launcher::wine_windows_path(c.path), c.expected);
    }
}

// A PATH of three folders: one with a non-executable "wine", one with a folder of that name,
// and one with the executable wine and a runner of another name.
class WindowsRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"plain", "folder", "bin", "cwd"})
            fs::create_directories(m_temp.path() / folder);
        write(m_temp.path() / "plain" / "wine", "#!/bin/sh\n", fs::perms::owner_read);
        fs::create_directories(m_temp.path() / "folder" / "wine");
        write(m_temp.path() / "bin" / "wine", "#!/bin/sh\n", fs::perms::owner_all);
        write(m_temp.path() / "bin" / "my-runner", "#!/bin/sh\n", fs::perms::owner_all);
    }

    std::string folder(const char* name) const { return (m_temp.path() / name).string(); }

    qb::test::TempFolder m_temp;
};

TEST_F(WindowsRunner, qb_wine_names_the_runner_else_wine_is_found_on_path)
{
    const std::string search = folder("plain") + ":" + folder("folder") + ":" + folder("bin");
    const std::string wine = folder("bin") + "/wine";
    struct Case {
        const char* name;
        std::optional<std::string> qb_wine;
        std::optional<std::string> path;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"wine found on PATH past what cannot run", std::nullopt, search, wine},
        {"a runner path is taken as it is, without a look at PATH", "/opt/runner/bin/run", "",
            "/opt/runner/bin/run"},
        {"a runner name is looked up on PATH", "my-runner", search, folder("bin") + "/my-runner"},
        {"a runner name that PATH lacks", "nowhere", search, std::nullopt},
        {"an empty QB_WINE counts as not set", "", search, wine},
        {"a QB_WINE that is not Unicode counts as not set", "/opt/\xff/run", search, wine},
        {"no PATH at all", std::nullopt, std::nullopt, std::nullopt},
        {"PATH without wine", std::nullopt, folder("plain") + ":" + folder("folder"), std::nullopt},
        // An empty or relative entry would mean whatever the current folder is.
        {"empty and relative entries are skipped", std::nullopt, ":bin:.:" + folder("plain"),
            std::nullopt},
    };
    fs::path old_cwd = fs::current_path();
    // From here "bin" and "." would find a wine if relative entries counted.
    fs::current_path(m_temp.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qb::system::MapEnvironment environment;
        if (c.qb_wine)
            environment.set("QB_WINE", *c.qb_wine);
        if (c.path)
            environment.set("PATH", *c.path);
        auto runner = qb::launcher::windows_runner(environment);
        if (c.expected) {
            ASSERT_TRUE(runner.ok()) << runner.error();
            EXPECT_EQ(*runner, fs::path(*c.expected));
        } else {
            ASSERT_FALSE(runner.ok());
            EXPECT_EQ(runner.error(),
                "The game client is a Windows program; install Wine or name a runner in QB_WINE");
        }
    }
    fs::current_path(old_cwd);
}

} // namespace
