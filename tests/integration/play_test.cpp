// Starts the stand-in game client for real through play and reads back the record it writes
// of its arguments, environment, process id and current folder. On Windows the stand-in splits
// its wide command line with CommandLineToArgvW, so the arguments it records are the ones the
// system's own rules make of the launcher's quoting.

#include "../support/child.h"
#include "../support/temp_folder.h"
#include "app/real_context.h"
#include "base/files.h"
#include "base/json.h"
#include "base/path_text.h"
#include "launcher/commands.h"
#include "launcher/play.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qb::base::utf8_from_path;
using qb::test::OrphanAdoption;
using qb::test::ProcessState;

const std::string k_ticket = "00ff00FF00ff00FF0123456789abcdefABCDEF0123456789abcdefABCDEF0123";
const std::string k_address = "127.0.0.1:14567";
// Made absolute before any test changes the current folder: under Wine the build's path has no
// drive letter and is read against the current drive.
const fs::path k_standin = fs::absolute(QB_STANDIN_CLIENT);

// What the stand-in wrote about itself.
struct Record {
    std::vector<std::string> argv;
    std::optional<std::string> qb_server, qb_ticket, bf_join, bf_ticket;
    bool secret_present = true;
    std::optional<bool> holds_held_file;
    // A multiset, because a name handed over twice, such as an inherited QB_SERVER beside a new
    // one, must show up as a difference.
    std::multiset<std::string> environment_names;
    long pid = -1;
    std::string cwd;
};

// Returns a pointer into the parsed document, valid only while that document lives, or nullptr
// when no member has the name.
const qb::json::Value* member(const qb::json::Value& object, std::string_view name)
{
    for (const auto& m : object.members) {
        if (m.name == name)
            return &m.value;
    }
    return nullptr;
}

// Copies the text out, so the result outlives the document. A missing member and one that is not a
// string both give nothing.
std::optional<std::string> optional_text(const qb::json::Value& object, std::string_view name)
{
    const qb::json::Value* value = member(object, name);
    if (!value || value->kind != qb::json::Kind::string)
        return std::nullopt;
    return value->text;
}

// Waits, bounded, for the stand-in's record to appear (it is renamed into place whole).
std::optional<Record> wait_for_record(const fs::path& path)
{
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
        if (!fs::exists(path))
            continue;
        auto text = qb::base::read_file(path);
        if (!text)
            return std::nullopt;
        auto document = qb::json::Document::parse(*text);
        if (!document) {
            ADD_FAILURE() << document.error();
            return std::nullopt;
        }
        const qb::json::Value& root = document->root();
        Record record;
        for (const auto& item : member(root, "argv")->items)
            record.argv.push_back(item.text);
        record.qb_server = optional_text(root, "QB_SERVER");
        record.qb_ticket = optional_text(root, "QB_TICKET");
        record.bf_join = optional_text(root, "BF_JOIN");
        record.bf_ticket = optional_text(root, "BF_TICKET");
        record.secret_present = member(root, "DISCORD_CLIENT_SECRET_present")->boolean;
        for (const auto& item : member(root, "environment_names")->items)
            record.environment_names.insert(item.text);
        record.pid = static_cast<long>(*qb::json::to_unsigned(*member(root, "pid")));
        record.cwd = *optional_text(root, "cwd");
        if (const qb::json::Value* held = member(root, "holds_held_file"))
            record.holds_held_file = held->boolean;
        return record;
    }
    ADD_FAILURE() << "no record appeared at " << path;
    return std::nullopt;
}

// True once the process has ended and been released by whoever started it. A process that
// nobody waits for (a zombie, a process whose handle stays open) never gets there.
bool wait_until_gone(long pid)
{
    for (auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
        if (qb::test::process_state(pid) == ProcessState::gone)
            return true;
    }
    return false;
}

class PlayLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::canonical(m_temp.path());
        fs::create_directories(m_root / "game");
        fs::create_directories(m_root / "cwd");
        m_old_cwd = fs::current_path();
        // The game must start in the launcher's own current folder.
        fs::current_path(m_root / "cwd");

        qb::test::set_variable("DISCORD_CLIENT_SECRET", "must-not-reach-the-game");
        qb::test::set_variable("QB_SERVER", "stale value that play must replace");
        qb::test::set_variable("QB_PLAY_TEST_MARKER", "inherited");
        qb::test::set_variable("QB_STANDIN_SECONDS", "4");
        qb::test::set_variable("QB_STANDIN_RECORD", utf8_from_path(m_root / "record.json"));
    }
    void TearDown() override
    {
        for (const char* name : {"DISCORD_CLIENT_SECRET", "QB_SERVER", "QB_PLAY_TEST_MARKER",
                 "QB_STANDIN_SECONDS", "QB_STANDIN_RECORD", "QB_STANDIN_HELD"})
            qb::test::remove_variable(name);
        fs::current_path(m_old_cwd);
    }

    qb::launcher::Game bf1942() const
    {
        return {"bf1942", "Battlefield 1942", "https://play.example", k_standin, k_address,
            {"--game-dir", "", "--mod", "bf1942", "--skip-intro"}, m_root / "game"};
    }
    qb::launcher::Game other(const fs::path& client, const std::string& record) const
    {
        // Arguments a shell would split, expand or act on, and the ones the Windows quoting
        // rules turn on (quotes, backslashes before a quote or at the end, empty arguments):
        // each must arrive whole and unchanged.
        return {"other", "Other", "http://127.0.0.1:8123", client, "127.0.0.1:2000",
            {"--record", utf8_from_path(m_root / record), "two words", "$HOME", "; exit 3", "*", "",
                "say \"hi\"", "C:\\dir with space\\", "trailing\\", "a\\\"b", "\\\\\"\\\\",
                "tab\there", "%PATH%", "a & b | c", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", ""}};
    }

    // The names the game should see: ours, without the secret, plus what play sets.
    static std::multiset<std::string> expected_names(bool bf_variables)
    {
        std::multiset<std::string> names = qb::test::variable_names();
        names.erase("DISCORD_CLIENT_SECRET");
        if (!names.count("QB_TICKET"))
            names.insert("QB_TICKET");
        if (bf_variables) {
            names.insert("BF_JOIN");
            names.insert("BF_TICKET");
        }
        return names;
    }

    qb::test::TempFolder m_temp;
    fs::path m_root;
    fs::path m_old_cwd;
};

TEST_F(PlayLaunch, bf1942_gets_its_command_line_and_environment_and_is_reaped_when_it_ends)
{
    qb::launcher::Library games {bf1942()};
    auto expected = expected_names(true);
    ASSERT_TRUE(qb::launcher::play(games, "bf1942", k_ticket,
        qb::app::real_context(qb::update::AfterHandover::wait_for_successor))
                    .ok());

    auto record = wait_for_record(m_root / "record.json");
    ASSERT_TRUE(record);
    // play has returned and the game is still running: it never waited for the game.
    EXPECT_EQ(qb::test::process_state(record->pid), ProcessState::running);

    EXPECT_EQ(record->argv,
        (std::vector<std::string> {utf8_from_path(k_standin), "--game-dir",
            utf8_from_path(m_root / "game"), "--mod", "bf1942", "--skip-intro"}));
    EXPECT_EQ(record->qb_server, k_address);
    EXPECT_EQ(record->qb_ticket, k_ticket);
    EXPECT_EQ(record->bf_join, k_address);
    EXPECT_EQ(record->bf_ticket, k_ticket);
    EXPECT_FALSE(record->secret_present);
    EXPECT_EQ(record->environment_names, expected);
    EXPECT_EQ(record->cwd, utf8_from_path(m_root / "cwd"));

    // When the game ends its waiting thread releases it (reaps it; closes the handle on
    // Windows), so nothing of it is left behind.
    EXPECT_TRUE(wait_until_gone(record->pid));
    EXPECT_EQ(OrphanAdoption::children(), std::vector<qb::test::ChildId> {});
}

TEST_F(PlayLaunch, other_games_get_each_argument_whole_and_no_bf_variables)
{
    qb::launcher::Library games {bf1942(), other(k_standin, "other.json")};
    auto expected = expected_names(false);
    ASSERT_TRUE(qb::launcher::play(games, "other", k_ticket,
        qb::app::real_context(qb::update::AfterHandover::wait_for_successor))
                    .ok());

    auto record = wait_for_record(m_root / "other.json");
    ASSERT_TRUE(record);
    std::vector<std::string> argv {utf8_from_path(k_standin)};
    for (const std::string& argument : other(k_standin, "other.json").args)
        argv.push_back(argument);
    EXPECT_EQ(record->argv, argv);
    EXPECT_EQ(record->qb_server, "127.0.0.1:2000");
    EXPECT_EQ(record->qb_ticket, k_ticket);
    EXPECT_EQ(record->bf_join, std::nullopt);
    EXPECT_EQ(record->bf_ticket, std::nullopt);
    EXPECT_FALSE(record->secret_present);
    EXPECT_EQ(record->environment_names, expected);
    EXPECT_FALSE(fs::exists(m_root / "record.json"));
    EXPECT_TRUE(wait_until_gone(record->pid));
}

TEST_F(PlayLaunch, a_client_in_a_folder_named_beyond_ascii_starts_with_its_own_path)
{
    // A game installed under a localised folder name: the program path and the arguments go to
    // the system as UTF-16 on Windows and must name the same file and folder there.
    fs::path folder = m_root / fs::path(u8"Spiele \u00fc \u65e5\u672c (x86)");
    fs::create_directories(folder);
    fs::path client = folder / k_standin.filename();
    fs::copy_file(k_standin, client);
    qb::launcher::Game game = other(client, "beyond.json");
    game.args[1] = utf8_from_path(folder / "beyond.json");
    qb::launcher::Library games {bf1942(), game};
    ASSERT_TRUE(qb::launcher::play(games, "other", k_ticket,
        qb::app::real_context(qb::update::AfterHandover::wait_for_successor))
                    .ok());

    auto record = wait_for_record(folder / "beyond.json");
    ASSERT_TRUE(record);
    ASSERT_FALSE(record->argv.empty());
    EXPECT_EQ(record->argv[0], utf8_from_path(client));
    EXPECT_EQ(record->argv.size(), game.args.size() + 1);
    EXPECT_EQ(record->cwd, utf8_from_path(m_root / "cwd"));
    EXPECT_TRUE(wait_until_gone(record->pid));
}

TEST_F(PlayLaunch, two_calls_start_two_games_that_run_side_by_side)
{
    qb::launcher::Game first = other(k_standin, "first.json");
    qb::launcher::Game second = other(k_standin, "second.json");
    second.id = "second";
    qb::launcher::Library games {bf1942(), first, second};
    ASSERT_TRUE(qb::launcher::play(games, "other", k_ticket,
        qb::app::real_context(qb::update::AfterHandover::wait_for_successor))
                    .ok());
    ASSERT_TRUE(qb::launcher::play(games, "second", k_ticket,
        qb::app::real_context(qb::update::AfterHandover::wait_for_successor))
                    .ok());

    auto one = wait_for_record(m_root / "first.json");
    auto two = wait_for_record(m_root / "second.json");
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->pid, two->pid);
    // The first game is still running after the second one started.
    EXPECT_EQ(qb::test::process_state(one->pid), ProcessState::running);
    EXPECT_TRUE(wait_until_gone(one->pid));
    EXPECT_TRUE(wait_until_gone(two->pid));
}

TEST_F(PlayLaunch, the_game_inherits_no_open_file_of_the_launcher)
{
    // A file the launcher holds through a handle that a careless start would hand on (a lock, a
    // release file being written): the game must not keep it open after the launcher lets go.
    fs::path held = m_root / "held";
    qb::test::InheritableFile file(held);
    ASSERT_TRUE(file.is_open());
    qb::test::set_variable("QB_STANDIN_HELD", utf8_from_path(held));
    qb::launcher::Library games {bf1942(), other(k_standin, "held.json")};
    ASSERT_TRUE(qb::launcher::play(games, "other", k_ticket,
        qb::app::real_context(qb::update::AfterHandover::wait_for_successor))
                    .ok());
    file.close();

    auto record = wait_for_record(m_root / "held.json");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->holds_held_file, false);
    EXPECT_TRUE(wait_until_gone(record->pid));
}

TEST_F(PlayLaunch, the_command_table_starts_the_game_a_page_asks_for)
{
    qb::launcher::Library games {bf1942(), other(k_standin, "table.json")};
    qb::launcher::CommandTable table(games,
        qb::launcher::command_services(
            qb::app::real_context(qb::update::AfterHandover::wait_for_successor)));
    std::vector<qb::Result<qb::json::Value>> answers;
    auto answer
        = [&](qb::Result<qb::json::Value> outcome) { answers.push_back(std::move(outcome)); };

    ASSERT_TRUE(table.dispatch_text(
        "play", R"({"id": "nonexistent", "ticket": ")" + k_ticket + R"("})", answer));
    ASSERT_TRUE(
        table.dispatch_text("play", R"({"id": "other", "ticket": ")" + k_ticket + R"("})", answer));
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_FALSE(answers[0].ok());
    EXPECT_EQ(answers[0].error(), "Unknown game");
    ASSERT_TRUE(answers[1].ok()) << answers[1].error();
    EXPECT_EQ(answers[1]->kind, qb::json::Kind::null);

    auto record = wait_for_record(m_root / "table.json");
    ASSERT_TRUE(record);
    std::vector<std::string> argv {utf8_from_path(k_standin)};
    for (const std::string& argument : other(k_standin, "table.json").args)
        argv.push_back(argument);
    EXPECT_EQ(record->argv, argv);
    EXPECT_EQ(record->qb_ticket, k_ticket);
    EXPECT_FALSE(record->secret_present);
    // Only the one game was started.
    EXPECT_FALSE(fs::exists(m_root / "record.json"));
    EXPECT_TRUE(wait_until_gone(record->pid));
}

TEST_F(PlayLaunch, a_client_the_system_refuses_fails_with_its_text_and_leaves_no_process)
{
    struct Case {
        const char* name;
        const char* file;
        const char* content;
        fs::perms mode;
        // The whole text where the system's wording is fixed; on Windows only its number is, as
        // the wording differs between versions and Wine.
        const char* expected;
    };
#ifdef _WIN32
    const std::vector<Case> cases = {
        {"not a program", "client.exe", "echo started> started\r\n", fs::perms::all,
            " (os error 193)"},
        // The system would run these through cmd.exe, which acts on "&", "|" and "%PATH%" in
        // the arguments; the system ignores dots at the end of a name.
        {"a batch file", "client.bat", "echo started> started\r\n", fs::perms::all,
            " (os error 193)"},
        {"a command script", "client.CMD.", "echo started> started\r\n", fs::perms::all,
            " (os error 193)"},
    };
#else
    const std::vector<Case> cases = {
        {"not executable", "client", "#!/bin/sh\nexit 0\n",
            fs::perms::owner_read | fs::perms::owner_write, "Permission denied (os error 13)"},
        // A script without an interpreter line is not run through a shell either.
        {"no interpreter line", "client", "touch started\n", fs::perms::owner_all,
            "Exec format error (os error 8)"},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path client = m_root / c.file;
        std::ofstream(client, std::ios::trunc | std::ios::binary) << c.content;
        fs::permissions(client, c.mode);
        qb::launcher::Library games {bf1942(), other(client, "refused.json")};
        auto outcome = qb::launcher::play(games, "other", k_ticket,
            qb::app::real_context(qb::update::AfterHandover::wait_for_successor));
        ASSERT_FALSE(outcome.ok());
#ifdef _WIN32
        EXPECT_TRUE(outcome.error().ends_with(c.expected)) << outcome.error();
        // The system's message names the program in an insert ("Bad EXE format for %1."),
        // which the text fills with the client's path, leaving no trace of the insert.
        std::string message = outcome.error();
        std::string named = "\"" + utf8_from_path(client) + "\"";
        std::size_t at = message.find(named);
        ASSERT_NE(at, std::string::npos) << message;
        EXPECT_EQ(message.erase(at, named.size()).find('%'), std::string::npos) << outcome.error();
#else
        EXPECT_EQ(outcome.error(), c.expected);
#endif
        EXPECT_FALSE(fs::exists(m_root / "cwd" / "started"));
        EXPECT_FALSE(fs::exists(m_root / "refused.json"));
        // The earlier tests' games have all been released, so no child of ours may exist.
        EXPECT_EQ(OrphanAdoption::children(), std::vector<qb::test::ChildId> {});
    }
}

#ifndef _WIN32
// The runner's witness: a script named by QB_WINE that writes down its process id, its
// arguments and its environment, each NUL-terminated, and renames the record into place whole.
const char* const k_recording_runner = R"(#!/bin/sh
out="$QB_RUNNER_RECORD"
{ printf '%s\0' "$$"; for a in "$@"; do printf '%s\0' "$a"; done; } > "$out.args.tmp"
/usr/bin/env -0 > "$out.env.tmp"
mv "$out.env.tmp" "$out.env"
mv "$out.args.tmp" "$out.args"
sleep 2
)";

std::vector<std::string> nul_separated(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        items.push_back(text.substr(start, end - start));
    return items;
}

// The Windows client is started through the runner, with the client's path first and the game
// folder in the form Wine gives Windows programs; everything else is what the client would get.
TEST_F(PlayLaunch, a_windows_client_starts_through_the_runner_qb_wine_names)
{
    fs::path runner = m_root / "runner dir" / "run wine";
    fs::create_directories(runner.parent_path());
    std::ofstream(runner) << k_recording_runner;
    fs::permissions(runner, fs::perms::owner_all);
    fs::path client = m_root / "bin" / "bf_client.exe";
    fs::create_directories(client.parent_path());
    std::ofstream(client) << "MZ not really a program";
    qb::test::set_variable("QB_WINE", utf8_from_path(runner));
    qb::test::set_variable("QB_RUNNER_RECORD", utf8_from_path(m_root / "runner"));
    qb::launcher::Game game = bf1942();
    game.client = client;
    qb::launcher::Library games {game};
    auto expected = expected_names(true);
    auto outcome = qb::launcher::play(games, "bf1942", k_ticket,
        qb::app::real_context(qb::update::AfterHandover::wait_for_successor));
    qb::test::remove_variable("QB_WINE");
    qb::test::remove_variable("QB_RUNNER_RECORD");
    ASSERT_TRUE(outcome.ok()) << outcome.error();

    for (auto until = std::chrono::steady_clock::now() + 20s;
         !fs::exists(m_root / "runner.args") && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    auto arguments = nul_separated(*qb::base::read_file(m_root / "runner.args"));
    ASSERT_FALSE(arguments.empty());
    long pid = std::stol(arguments[0]);
    arguments.erase(arguments.begin());
    std::string windows_folder = "Z:" + utf8_from_path(m_root / "game");
    std::replace(windows_folder.begin(), windows_folder.end(), '/', '\\');
    EXPECT_EQ(arguments,
        (std::vector<std::string> {utf8_from_path(client), "--game-dir", windows_folder, "--mod",
            "bf1942", "--skip-intro"}));

    std::map<std::string, std::string> environment;
    std::multiset<std::string> names;
    for (const std::string& entry : nul_separated(*qb::base::read_file(m_root / "runner.env"))) {
        auto equals = entry.find('=');
        environment[entry.substr(0, equals)] = entry.substr(equals + 1);
        names.insert(entry.substr(0, equals));
    }
    EXPECT_EQ(environment["QB_SERVER"], k_address);
    EXPECT_EQ(environment["QB_TICKET"], k_ticket);
    EXPECT_EQ(environment["BF_JOIN"], k_address);
    EXPECT_EQ(environment["BF_TICKET"], k_ticket);
    EXPECT_EQ(environment["QB_PLAY_TEST_MARKER"], "inherited");
    EXPECT_EQ(names.count("DISCORD_CLIENT_SECRET"), 0u);
    // Every variable of the launcher reaches the runner; the shell may add its own (PWD).
    for (const std::string& name : expected)
        EXPECT_EQ(names.count(name), 1u) << name;

    // The waiting thread waits for the runner's process and releases it when it ends.
    EXPECT_EQ(qb::test::process_state(pid), ProcessState::running);
    EXPECT_TRUE(wait_until_gone(pid));
}

TEST_F(PlayLaunch, without_a_runner_a_windows_client_fails_with_a_text_that_says_what_to_do)
{
    fs::path client = m_root / "bf_client.exe";
    std::ofstream(client) << "MZ";
    fs::permissions(client, fs::perms::owner_all);
    fs::create_directories(m_root / "empty");
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    qb::test::set_variable("PATH", utf8_from_path(m_root / "empty") + ":/nonexistent");
    qb::launcher::Game game = bf1942();
    game.client = client;
    qb::launcher::Library games {game};
    auto outcome = qb::launcher::play(games, "bf1942", k_ticket,
        qb::app::real_context(qb::update::AfterHandover::wait_for_successor));
    qb::test::set_variable("PATH", old_path);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(),
        "The game client is a Windows program; install Wine or name a runner in QB_WINE");
    EXPECT_EQ(OrphanAdoption::children(), std::vector<qb::test::ChildId> {});
}

TEST_F(PlayLaunch, a_client_that_is_no_windows_program_starts_directly_whatever_qb_wine_says)
{
    qb::test::set_variable("QB_WINE", "/nonexistent/wine");
    qb::launcher::Library games {bf1942()};
    auto outcome = qb::launcher::play(games, "bf1942", k_ticket,
        qb::app::real_context(qb::update::AfterHandover::wait_for_successor));
    qb::test::remove_variable("QB_WINE");
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    auto record = wait_for_record(m_root / "record.json");
    ASSERT_TRUE(record);
    ASSERT_FALSE(record->argv.empty());
    EXPECT_EQ(record->argv[0], utf8_from_path(k_standin));
    EXPECT_TRUE(wait_until_gone(record->pid));
}
#else
// Windows starts a Windows client itself: a runner named in QB_WINE is never used there.
TEST_F(PlayLaunch, a_windows_client_starts_directly_whatever_qb_wine_says)
{
    qb::test::set_variable("QB_WINE", "C:\\nonexistent\\wine.exe");
    qb::launcher::Library games {bf1942()};
    auto outcome = qb::launcher::play(games, "bf1942", k_ticket,
        qb::app::real_context(qb::update::AfterHandover::wait_for_successor));
    qb::test::remove_variable("QB_WINE");
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    auto record = wait_for_record(m_root / "record.json");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv,
        (std::vector<std::string> {utf8_from_path(k_standin), "--game-dir",
            utf8_from_path(m_root / "game"), "--mod", "bf1942", "--skip-intro"}));
    EXPECT_TRUE(wait_until_gone(record->pid));
}
#endif

} // namespace
