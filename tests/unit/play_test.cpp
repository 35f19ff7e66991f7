#include "../support/temp_folder.h"
#include "launcher/play.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string k_ticket(64, 'a');
// Also 64 hex digits, but with capitals, so a ticket changed to lower case on the way would be
// noticed.
const std::string k_upper_ticket
    = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string k_address = "192.0.2.10:14567";

// A temporary folder with an (unexecutable, never started) client file and a game folder.
class PlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = m_folder.path();
        fs::create_directories(game_folder());
        fs::create_directories(not_utf8_folder());
        std::ofstream(client()) << "client";
        std::ofstream(windows_client()) << "MZ\x90";
    }

    fs::path client() const { return m_root / "client"; }
    fs::path game_folder() const { return m_root / "game"; }
    fs::path missing() const { return m_root / "missing"; }
    fs::path windows_client() const { return m_root / "bf_client.exe"; }
    // A folder that exists under a name that is no UTF-8 text, as a POSIX name may be.
    fs::path not_utf8_folder() const { return m_root / "game \xFF\xFE"; }

    // As the library makes it: the folder's place among the arguments is play's to fill.
    qb::launcher::Game bf1942() const
    {
        return {"bf1942", "Battlefield 1942", "https://play.example", client(), k_address,
            {"--game-dir", "", "--mod", "bf1942", "--skip-intro"}, game_folder()};
    }
    qb::launcher::Game other() const
    {
        // Element 1 names no folder at all: only "bf1942" has its folder tested.
        return {"other", "Other", "https://other.example", client(), "192.0.2.20:2000",
            {"--level", missing().string()}};
    }

    // A starter whose process creation is recorded instead of performed.
    struct FakeStarter {
        std::vector<qb::system::ProcessDescription> started;
        std::optional<qb::Error> refusal;
        std::shared_ptr<std::promise<long>> reaped = std::make_shared<std::promise<long>>();
        // What the runner lookup yields, and how often it was asked.
        qb::Result<fs::path> runner = fs::path("/opt/wine/bin/wine");
        int runner_asked = 0;

        qb::launcher::Context starter()
        {
            qb::launcher::Context result;
            result.start_process = [this](const qb::system::ProcessDescription& description)
                -> qb::Result<qb::system::Process> {
                started.push_back(description);
                if (refusal)
                    return *refusal;
                return qb::system::Process {4242};
            };
            auto promise = reaped;
            result.reap_process
                = [promise](qb::system::Process process) { promise->set_value(process.id()); };
            result.windows_runner = [this] {
                ++runner_asked;
                return runner;
            };
            return result;
        }
    };

    qb::test::TempFolder m_folder;
    fs::path m_root;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

TEST_F(PlayTest, failures_are_decided_by_the_first_failing_check_and_start_nothing)
{
    struct Case {
        const char* name;
        std::function<qb::launcher::Library()> games;
        std::string id;
        std::string ticket;
        const char* expected;
    };
    auto standard = [this] { return qb::launcher::Library {bf1942(), other()}; };
    std::string with_nul = k_ticket;
    with_nul[10] = '\0';
    std::string full_width = std::string(61, 'a') + "\xEF\xBC\x91"; // 64 bytes, U+FF11.
    const std::vector<Case> cases = {
        {"63 digits", standard, "bf1942", std::string(63, 'a'), "Invalid ticket"},
        {"65 digits", standard, "bf1942", std::string(65, 'a'), "Invalid ticket"},
        {"empty ticket", standard, "bf1942", "", "Invalid ticket"},
        {"letter g", standard, "bf1942", std::string(63, 'a') + "g", "Invalid ticket"},
        {"space", standard, "bf1942", std::string(63, 'a') + " ", "Invalid ticket"},
        {"embedded NUL", standard, "bf1942", with_nul, "Invalid ticket"},
        {"non-ASCII digit", standard, "bf1942", full_width, "Invalid ticket"},
        {"malformed ticket before unknown id", standard, "nope", "xyz", "Invalid ticket"},
        {"unknown id", standard, "nope", k_ticket, "Unknown game"},
        {"id in another case", standard, "BF1942", k_ticket, "Unknown game"},
        {"id with a trailing space", standard, "bf1942 ", k_ticket, "Unknown game"},
        {"client missing",
            [this] {
                qb::launcher::Game game = bf1942();
                game.client = missing();
                return qb::launcher::Library {game};
            },
            "bf1942", k_ticket, "Game executable missing. Check the local library."},
        {"client is a folder",
            [this] {
                qb::launcher::Game game = other();
                game.client = game_folder();
                return qb::launcher::Library {bf1942(), game};
            },
            "other", k_ticket, "Game executable missing. Check the local library."},
        {"client checked before the game folder",
            [this] {
                qb::launcher::Game game = bf1942();
                game.client = missing();
                game.game_folder = missing();
                return qb::launcher::Library {game};
            },
            "bf1942", k_ticket, "Game executable missing. Check the local library."},
        {"game folder missing",
            [this] {
                qb::launcher::Game game = bf1942();
                game.game_folder = missing();
                return qb::launcher::Library {game};
            },
            "bf1942", k_ticket, "Set QB_GAME_DIR to your game installation"},
        {"game folder is a file",
            [this] {
                qb::launcher::Game game = bf1942();
                game.game_folder = client();
                return qb::launcher::Library {game};
            },
            "bf1942", k_ticket, "Set QB_GAME_DIR to your game installation"},
        {"no game folder",
            [this] {
                qb::launcher::Game game = bf1942();
                game.game_folder.reset();
                return qb::launcher::Library {game};
            },
            "bf1942", k_ticket, "Set QB_GAME_DIR to your game installation"},
        {"no place for the game folder among the arguments",
            [this] {
                qb::launcher::Game game = bf1942();
                game.args = {"--game-dir"};
                return qb::launcher::Library {game};
            },
            "bf1942", k_ticket, "Set QB_GAME_DIR to your game installation"},
        {"the game folder checked before its name",
            [this] {
                qb::launcher::Game game = bf1942();
                game.game_folder = m_root / "missing \xFF";
                return qb::launcher::Library {game};
            },
            "bf1942", k_ticket, "Set QB_GAME_DIR to your game installation"},
        {"a game folder whose name is not UTF-8",
            [this] {
                qb::launcher::Game game = bf1942();
                game.game_folder = not_utf8_folder();
                return qb::launcher::Library {game};
            },
            "bf1942", k_ticket, qb::launcher::k_game_folder_not_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStarter fake;
        qb::launcher::Library games = c.games();
        auto outcome = qb::launcher::play(games, c.id, c.ticket, fake.starter());
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.expected);
        EXPECT_TRUE(fake.started.empty());
    }
}

TEST_F(PlayTest, bf1942_gets_its_arguments_and_both_sets_of_variables)
{
    FakeStarter fake;
    qb::launcher::Library games {bf1942(), other()};
    auto outcome = qb::launcher::play(games, "bf1942", k_upper_ticket, fake.starter());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_EQ(fake.started.size(), 1u);
    const auto& description = fake.started[0];
    EXPECT_EQ(description.program, client());
    EXPECT_EQ(description.arguments,
        (std::vector<std::string> {
            "--game-dir", game_folder().string(), "--mod", "bf1942", "--skip-intro"}));
    // The ticket travels unchanged (upper case stays upper case) and only in the environment.
    EXPECT_EQ(description.set_environment,
        (Environment {{"QB_SERVER", k_address}, {"QB_TICKET", k_upper_ticket},
            {"BF_JOIN", k_address}, {"BF_TICKET", k_upper_ticket}}));
    EXPECT_EQ(description.remove_environment, std::vector<std::string> {"DISCORD_CLIENT_SECRET"});
}

TEST_F(PlayTest, other_games_get_no_bf_variables_and_no_folder_test)
{
    FakeStarter fake;
    qb::launcher::Library games {bf1942(), other()};
    auto outcome = qb::launcher::play(games, "other", k_ticket, fake.starter());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_EQ(fake.started.size(), 1u);
    const auto& description = fake.started[0];
    EXPECT_EQ(description.arguments, other().args);
    EXPECT_EQ(description.set_environment,
        (Environment {{"QB_SERVER", "192.0.2.20:2000"}, {"QB_TICKET", k_ticket}}));
    EXPECT_EQ(description.remove_environment, std::vector<std::string> {"DISCORD_CLIENT_SECRET"});
}

TEST_F(PlayTest, the_started_process_is_handed_to_a_waiting_thread)
{
    FakeStarter fake;
    auto reaped = fake.reaped->get_future();
    qb::launcher::Library games {bf1942()};
    ASSERT_TRUE(qb::launcher::play(games, "bf1942", k_ticket, fake.starter()).ok());
    ASSERT_EQ(reaped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reaped.get(), 4242);
}

TEST_F(PlayTest, a_refused_start_passes_the_system_text_on_and_reaps_nothing)
{
    FakeStarter fake;
    fake.refusal = qb::fail("Permission denied (os error 13)");
    auto reaped = fake.reaped->get_future();
    qb::launcher::Library games {bf1942()};
    auto outcome = qb::launcher::play(games, "bf1942", k_ticket, fake.starter());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "Permission denied (os error 13)");
    EXPECT_EQ(fake.started.size(), 1u);
    EXPECT_EQ(reaped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

TEST_F(PlayTest, a_windows_client_starts_through_the_runner_with_the_folder_in_windows_form)
{
    qb::launcher::Game game = bf1942();
    game.client = windows_client();
    qb::launcher::Game elsewhere = other();
    elsewhere.client = windows_client();
    struct Case {
        qb::launcher::Game game;
        std::vector<std::string> arguments;
        Environment environment;
    };
    // The folder test of "bf1942" needs a folder that exists, so that one is real; the other
    // entry shows that arguments of other games go through untouched, paths or not.
    fs::create_directories(m_root / "home p");
    game.game_folder = m_root / "home p";
    std::string windows_folder = "Z:" + (m_root / "home p").string();
    std::replace(windows_folder.begin(), windows_folder.end(), '/', '\\');
    const std::vector<Case> cases = {
        {game,
            {windows_client().string(), "--game-dir", windows_folder, "--mod", "bf1942",
                "--skip-intro"},
            {{"QB_SERVER", k_address}, {"QB_TICKET", k_ticket}, {"BF_JOIN", k_address},
                {"BF_TICKET", k_ticket}}},
        {elsewhere, {windows_client().string(), "--level", missing().string()},
            {{"QB_SERVER", "192.0.2.20:2000"}, {"QB_TICKET", k_ticket}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game.id);
        FakeStarter fake;
        qb::launcher::Library games {c.game};
        auto outcome = qb::launcher::play(games, c.game.id, k_ticket, fake.starter());
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        ASSERT_EQ(fake.started.size(), 1u);
        const auto& description = fake.started[0];
        EXPECT_EQ(description.program, fs::path("/opt/wine/bin/wine"));
        EXPECT_EQ(description.arguments, c.arguments);
        EXPECT_EQ(description.set_environment, c.environment);
        EXPECT_EQ(
            description.remove_environment, std::vector<std::string> {"DISCORD_CLIENT_SECRET"});
    }
}

TEST_F(PlayTest, a_windows_client_fails_before_any_start_without_a_runner_or_a_usable_folder)
{
    struct Case {
        const char* name;
        std::string folder;
        bool runner;
        const char* expected;
        // The installation's checks come first; the runner is looked for only after them.
        int runner_asked;
    };
    fs::create_directories(m_root / "a:b");
    const std::vector<Case> cases = {
        {"a folder name that is not UTF-8", not_utf8_folder().string(), true,
            qb::launcher::k_game_folder_not_text, 0},
        {"no runner", game_folder().string(), false,
            "The game client is a Windows program; install Wine or name a runner in QB_WINE", 1},
        {"game folder missing", missing().string(), false,
            "Set QB_GAME_DIR to your game installation", 0},
        {"a folder name Windows cannot carry", (m_root / "a:b").string(), true,
            "The game folder's path has a character Windows programs cannot use (\\ : * ? \" < "
            "> |); move the game to another folder",
            0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qb::launcher::Game game = bf1942();
        game.client = windows_client();
        game.game_folder = c.folder;
        FakeStarter fake;
        if (!c.runner)
            fake.runner = qb::fail(
                "The game client is a Windows program; install Wine or name a runner in QB_WINE");
        qb::launcher::Library games {game};
        auto outcome = qb::launcher::play(games, "bf1942", k_ticket, fake.starter());
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.expected);
        EXPECT_EQ(fake.runner_asked, c.runner_asked);
        EXPECT_TRUE(fake.started.empty());
    }
}

TEST_F(PlayTest, a_client_that_is_no_windows_program_never_asks_for_a_runner)
{
    FakeStarter fake;
    fake.runner = qb::fail("no runner here");
    qb::launcher::Library games {bf1942()};
    ASSERT_TRUE(qb::launcher::play(games, "bf1942", k_ticket, fake.starter()).ok());
    ASSERT_EQ(fake.started.size(), 1u);
    EXPECT_EQ(fake.started[0].program, client());
    EXPECT_EQ(fake.started[0].arguments,
        (std::vector<std::string> {
            "--game-dir", game_folder().string(), "--mod", "bf1942", "--skip-intro"}));
    EXPECT_EQ(fake.runner_asked, 0);
}

} // namespace
