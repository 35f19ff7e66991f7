// play on Linux starting the cross-built stand-in client, a real Windows program, through
// Debian's real Wine. This program is built for Linux and run by the Windows build's ctest,
// which names the programs in the environment:
//
//   QB_TEST_WINE               the wine program
//   QB_TEST_WINDOWS_STANDIN    the cross-built bf_client_standin.exe
//
// WINEPREFIX comes from the caller (scripts/wine.sh): the build's private prefix, never ~/.wine.

#include "../support/child.h"
#include "../support/temp_folder.h"
#include "app/real_context.h"
#include "base/files.h"
#include "base/json.h"
#include "base/path_text.h"
#include "launcher/play.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qb::base::utf8_from_path;

const std::string k_ticket = "00ff00FF00ff00FF0123456789abcdefABCDEF0123456789abcdefABCDEF0123";
const std::string k_address = "127.0.0.1:14567";

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string windows_path(const fs::path& path)
{
    std::string text = "Z:" + utf8_from_path(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

const qb::json::Value* member(const qb::json::Value& object, std::string_view name)
{
    for (const auto& m : object.members) {
        if (m.name == name)
            return &m.value;
    }
    return nullptr;
}

class WinePlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_wine = variable("QB_TEST_WINE");
        m_standin = variable("QB_TEST_WINDOWS_STANDIN");
        // Without the build's own prefix Wine would make or change ~/.wine.
        ASSERT_FALSE(variable("WINEPREFIX").empty()) << "WINEPREFIX must name a private prefix";
        ASSERT_FALSE(m_wine.empty() || m_standin.empty())
            << "QB_TEST_WINE and QB_TEST_WINDOWS_STANDIN must name the programs";
        m_root = fs::canonical(m_temp.path());
        // A folder name with a space, as "Program Files" style installations have.
        fs::create_directories(m_root / "Battlefield 1942");
        fs::copy_file(m_standin, m_root / "bf_client.exe");
        qb::test::set_variable("DISCORD_CLIENT_SECRET", "must-not-reach-the-game");
        qb::test::set_variable("QB_PLAY_TEST_MARKER", "inherited");
        qb::test::set_variable("QB_STANDIN_SECONDS", "3");
        qb::test::set_variable("QB_STANDIN_RECORD", windows_path(m_root / "record.json"));
    }
    void TearDown() override
    {
        for (const char* name : {"DISCORD_CLIENT_SECRET", "QB_PLAY_TEST_MARKER",
                 "QB_STANDIN_SECONDS", "QB_STANDIN_RECORD", "QB_WINE"})
            qb::test::remove_variable(name);
    }

    qb::launcher::Game bf1942() const
    {
        return {"bf1942", "Battlefield 1942", "https://play.example", m_root / "bf_client.exe",
            k_address, {"--game-dir", "", "--mod", "bf1942", "--skip-intro"},
            m_root / "Battlefield 1942"};
    }

    std::string m_wine;
    std::string m_standin;
    qb::test::TempFolder m_temp;
    fs::path m_root;
};

TEST_F(WinePlay, the_windows_client_runs_under_wine_with_its_folder_in_windows_form)
{
    struct Case {
        const char* name;
        bool named_in_qb_wine;
    };
    // Debian's wine is on PATH (/usr/bin), so both ways of finding it reach the same program.
    for (const Case& c : {Case {"runner named in QB_WINE", true}, Case {"wine on PATH", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(m_root / "record.json");
        if (c.named_in_qb_wine)
            qb::test::set_variable("QB_WINE", m_wine);
        else
            qb::test::remove_variable("QB_WINE");

        // The real start and the real wait, watched: the process the waiting thread is given
        // must be the runner's, and it must be released once the game has ended.
        qb::launcher::Context starter
            = qb::app::real_context(qb::update::AfterHandover::wait_for_successor);
        long started = -1;
        auto start = starter.start_process;
        starter.start_process = [&](const qb::system::ProcessDescription& description) {
            auto process = start(description);
            if (process)
                started = process->id();
            return process;
        };
        qb::launcher::Library games {bf1942()};
        auto outcome = qb::launcher::play(games, "bf1942", k_ticket, starter);
        ASSERT_TRUE(outcome.ok()) << outcome.error();

        std::optional<std::string> text;
        for (auto until = std::chrono::steady_clock::now() + 60s;
             !text && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
            if (fs::exists(m_root / "record.json"))
                text = *qb::base::read_file(m_root / "record.json");
        }
        ASSERT_TRUE(text) << "the stand-in wrote no record";
        auto document = qb::json::Document::parse(*text);
        ASSERT_TRUE(document.ok()) << document.error();
        const qb::json::Value& root = document->root();
        std::vector<std::string> argv;
        for (const auto& item : member(root, "argv")->items)
            argv.push_back(item.text);
        ASSERT_EQ(argv.size(), 6u);
        // Wine gives a program started from a Linux path its Windows name.
        EXPECT_EQ(argv[0], windows_path(m_root / "bf_client.exe"));
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string> {"--game-dir", windows_path(m_root / "Battlefield 1942"),
                "--mod", "bf1942", "--skip-intro"}));
        EXPECT_EQ(member(root, "QB_SERVER")->text, k_address);
        EXPECT_EQ(member(root, "QB_TICKET")->text, k_ticket);
        EXPECT_EQ(member(root, "BF_JOIN")->text, k_address);
        EXPECT_EQ(member(root, "BF_TICKET")->text, k_ticket);
        EXPECT_FALSE(member(root, "DISCORD_CLIENT_SECRET_present")->boolean);
        bool marker = false;
        for (const auto& item : member(root, "environment_names")->items)
            marker = marker || item.text == "QB_PLAY_TEST_MARKER";
        EXPECT_TRUE(marker);

        ASSERT_GT(started, 0);
        bool gone = false;
        for (auto until = std::chrono::steady_clock::now() + 60s;
             !gone && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms))
            gone = qb::test::process_state(started) == qb::test::ProcessState::gone;
        EXPECT_TRUE(gone) << "the runner's process was not released after the game ended";
    }
}

} // namespace
