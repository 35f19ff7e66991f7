// Starts the stand-in game client for real through play and reads back the record it writes
// of its arguments, environment, process id and current folder.

#include "main/play.h"
#include "platform/files.h"
#include "platform/json.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Drives qb::play with the real process starter and checks what a child process in fact received,
// not what was asked for. Each test builds a qb::Library from the fixture's games, calls play,
// then polls for the JSON file the child leaves in a private temporary folder and compares it with
// expected values. The pid in that record is then followed through /proc until the process has
// been reaped. Environment and current folder belong to the whole test process, so the fixture
// sets them before each launch and undoes them afterwards. Tests that start a game wait for its
// end, because the last one requires that no child is left.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sixty-four hex digits in mixed case, so a launch path that changed the case would fail the
// comparison with the record.
const std::string k_ticket = "00ff00FF00ff00FF0123456789abcdefABCDEF0123456789abcdefABCDEF0123";
const std::string k_address = "127.0.0.1:14567";
// The build supplies this path as a macro. It is also the expected argv[0], so the starter must
// pass it on as it stands.
const fs::path k_standin = QB_STANDIN_CLIENT;

// What the stand-in wrote about itself.
struct Record {
    std::vector<std::string> argv;
    // Optional, so that a variable the game never got differs from one set to an empty text.
    std::optional<std::string> qb_server, qb_ticket, bf_join, bf_ticket;
    // Starts as true, so a record that failed to fill it in would fail the tests rather than pass
    // them.
    bool secret_present = true;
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
    // The sleep is the loop's step, so the `continue` for a file not there yet also pauses 20 ms
    // before the next look.
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
        if (!fs::exists(path))
            continue;
        auto text = qb::platform::read_file(path);
        if (!text)
            return std::nullopt;
        auto document = qb::json::Document::parse(*text);
        if (!document) {
            ADD_FAILURE() << document.error();
            return std::nullopt;
        }
        const qb::json::Value& root = document->root();
        Record record;
        // Unlike the four variables above, argv, the secret flag, the names, pid and cwd must be
        // in every record.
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
        return record;
    }
    ADD_FAILURE() << "no record appeared at " << path;
    return std::nullopt;
}

// The state letter of /proc/<pid>/stat ('S', 'R', 'Z', ...), or nothing once the process is
// gone entirely, that is, ended and reaped.
std::optional<char> process_state(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // search is for the last one. In "42 (my game) Z 1" it is at index 11, and the state letter is
    // two further on, at 13.
    auto end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos || end_of_name + 2 >= line.size())
        return std::nullopt;
    return line[end_of_name + 2];
}

// True once the process has ended and been reaped. A zombie never gets there.
bool wait_until_gone(long pid)
{
    // A zombie keeps its /proc entry with state Z, so process_state goes on returning a value and
    // the wait runs out with false.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
        if (!process_state(pid))
            return true;
    }
    return false;
}

class PlayLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer,
        // which `pattern` then holds.
        std::string pattern = (fs::temp_directory_path() / "qb-play-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The child's current folder is later compared as text. If the temporary folder were
        // reached through a symbolic link, the same place could have two spellings.
        m_root = fs::canonical(pattern);
        fs::create_directories(m_root / "game");
        fs::create_directories(m_root / "cwd");
        m_old_cwd = fs::current_path();
        // The game must start in the launcher's own current folder.
        fs::current_path(m_root / "cwd");

        ::setenv("DISCORD_CLIENT_SECRET", "must-not-reach-the-game", 1);
        ::setenv("QB_SERVER", "stale value that play must replace", 1);
        ::setenv("QB_PLAY_TEST_MARKER", "inherited", 1);
        ::setenv("QB_STANDIN_SECONDS", "4", 1);
        ::setenv("QB_STANDIN_RECORD", (m_root / "record.json").c_str(), 1);
    }
    // The process leaves the temporary folder before it is deleted. Clearing the variables keeps
    // one test's values out of the next one's environment.
    void TearDown() override
    {
        for (const char* name : {"DISCORD_CLIENT_SECRET", "QB_SERVER", "QB_PLAY_TEST_MARKER",
                 "QB_STANDIN_SECONDS", "QB_STANDIN_RECORD"})
            ::unsetenv(name);
        fs::current_path(m_old_cwd);
        fs::remove_all(m_root);
    }

    // Has no --record argument, so the test looks for its record at the path in QB_STANDIN_RECORD.
    qb::Game bf1942() const
    {
        return {"bf1942", "Battlefield 1942", "https://play.example", k_standin, k_address,
            {"--game-dir", (m_root / "game").string(), "--mod", "bf1942", "--skip-intro"}};
    }
    // The client is a parameter so that a test can put in a program the system refuses. Each game
    // needs its own record name, or two running at once would write to one file.
    qb::Game other(const fs::path& client, const std::string& record) const
    {
        // Arguments a shell would split, expand or act on: each must arrive as one argument.
        return {"other", "Other", "http://127.0.0.1:8123", client, "127.0.0.1:2000",
            {"--record", (m_root / record).string(), "two words", "$HOME", "; exit 3", "*", ""}};
    }

    // The names the game should see: ours, without the secret, plus what play sets.
    static std::multiset<std::string> expected_names(bool bf_variables)
    {
        // Built from this process's own environment, so it must be called after SetUp. QB_SERVER
        // is already there with a stale value and is not added again: play must replace it, not
        // add a second entry.
        std::multiset<std::string> names;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            // Entries have the form NAME=value, so "QB_PLAY_TEST_MARKER=inherited" gives
            // "QB_PLAY_TEST_MARKER".
            std::string name(text.substr(0, text.find('=')));
            if (name != "DISCORD_CLIENT_SECRET")
                names.insert(name);
        }
        if (!names.count("QB_TICKET"))
            names.insert("QB_TICKET");
        if (bf_variables) {
            names.insert("BF_JOIN");
            names.insert("BF_TICKET");
        }
        return names;
    }

    fs::path m_root;
    fs::path m_old_cwd;
};

TEST_F(PlayLaunch, bf1942_gets_its_command_line_and_environment_and_is_reaped_when_it_ends)
{
    qb::Library games {bf1942()};
    // Taken before the launch, so nothing play might do to this process's environment can leak
    // into the expectation.
    auto expected = expected_names(true);
    ASSERT_TRUE(qb::play(games, "bf1942", k_ticket, qb::process_game_starter()).ok());

    auto record = wait_for_record(m_root / "record.json");
    ASSERT_TRUE(record);
    // play has returned and the game is still running: it never waited for the game.
    auto state = process_state(record->pid);
    ASSERT_TRUE(state);
    EXPECT_NE(*state, 'Z');

    EXPECT_EQ(record->argv,
        (std::vector<std::string> {k_standin.string(), "--game-dir", (m_root / "game").string(),
            "--mod", "bf1942", "--skip-intro"}));
    EXPECT_EQ(record->qb_server, k_address);
    EXPECT_EQ(record->qb_ticket, k_ticket);
    EXPECT_EQ(record->bf_join, k_address);
    EXPECT_EQ(record->bf_ticket, k_ticket);
    EXPECT_FALSE(record->secret_present);
    EXPECT_EQ(record->environment_names, expected);
    EXPECT_EQ(record->cwd, (m_root / "cwd").string());

    // When the game ends its waiting thread reaps it: no zombie is left behind.
    EXPECT_TRUE(wait_until_gone(record->pid));
    errno = 0;
    // With WNOHANG a running child would give 0 and an unreaped one its pid. Only -1 with ECHILD
    // shows that it has already been waited for.
    EXPECT_EQ(::waitpid(static_cast<pid_t>(record->pid), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(PlayLaunch, other_games_get_each_argument_whole_and_no_bf_variables)
{
    // bf1942 comes first in the library, so choosing the first entry instead of matching the id
    // would show up as BF variables and a record.json.
    qb::Library games {bf1942(), other(k_standin, "other.json")};
    auto expected = expected_names(false);
    ASSERT_TRUE(qb::play(games, "other", k_ticket, qb::process_game_starter()).ok());

    auto record = wait_for_record(m_root / "other.json");
    ASSERT_TRUE(record);
    std::vector<std::string> argv {k_standin.string()};
    // Seven arguments follow the program, the last of them empty, so the child must report eight
    // entries.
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
    // Waiting for the end also keeps a leftover child out of the last test, which accepts none.
    EXPECT_TRUE(wait_until_gone(record->pid));
}

TEST_F(PlayLaunch, two_calls_start_two_games_that_run_side_by_side)
{
    qb::Game first = other(k_standin, "first.json");
    qb::Game second = other(k_standin, "second.json");
    // Both games come from the same helper and share its id, and play picks by id.
    second.id = "second";
    qb::Library games {bf1942(), first, second};
    ASSERT_TRUE(qb::play(games, "other", k_ticket, qb::process_game_starter()).ok());
    ASSERT_TRUE(qb::play(games, "second", k_ticket, qb::process_game_starter()).ok());

    auto one = wait_for_record(m_root / "first.json");
    auto two = wait_for_record(m_root / "second.json");
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->pid, two->pid);
    // The first game is still running after the second one started.
    auto state = process_state(one->pid);
    ASSERT_TRUE(state);
    EXPECT_NE(*state, 'Z');
    EXPECT_TRUE(wait_until_gone(one->pid));
    EXPECT_TRUE(wait_until_gone(two->pid));
}

TEST_F(PlayLaunch, a_client_the_system_refuses_fails_with_its_text_and_leaves_no_process)
{
    struct Case {
        const char* name;
        const char* content;
        fs::perms mode;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"not executable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write,
            "Permission denied (os error 13)"},
        // A script without an interpreter line is not run through a shell either.
        {"no interpreter line", "touch started\n", fs::perms::owner_all,
            "Exec format error (os error 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path client = m_root / "client";
        std::ofstream(client, std::ios::trunc) << c.content;
        // Replaces the whole mode, so the same file goes from not executable in the first case to
        // executable in the second.
        fs::permissions(client, c.mode);
        qb::Library games {bf1942(), other(client, "refused.json")};
        auto outcome = qb::play(games, "other", k_ticket, qb::process_game_starter());
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.expected);
        // This file would appear in the current folder if a shell had run the second case's
        // script.
        EXPECT_FALSE(fs::exists(m_root / "cwd" / "started"));
        // The earlier tests' games have all been reaped, so no child of ours may exist.
        errno = 0;
        // The pid -1 asks about any child. ECHILD then means none exists, neither running nor as a
        // zombie, so the failed start was cleaned up too.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

} // namespace
