// The log: the form of a line, the escaping that keeps one event on one line, the addresses'
// secret parts, rotation and its bound, two writing processes, and a log that cannot be written.

#include "../support/child.h"
#include "../support/temp_folder.h"
#include "app/process_log.h"
#include "base/path_text.h"
#include "system/log.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qb::system {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::vector<std::string> lines_of(const fs::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Everything after the time, the process id and the mode.
std::string event_of(const std::string& line)
{
    static const std::regex form(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \d+ (window|--sync) (.*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, form))
        return "(not a log line: " + line + ")";
    return match[2].str();
}

fs::path older(const fs::path& folder, int number)
{
    return folder / ("launcher.log." + std::to_string(number));
}

TEST(LogText, escapes_what_could_end_a_line_or_steer_a_terminal)
{
    const std::map<std::string, std::string> cases = {
        {"plain text, caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x8E\xAE",
            "plain text, caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x8E\xAE"},
        {"one\ntwo", "one\\ntwo"},
        {"carriage\rreturn\ttab", "carriage\\rreturn\\ttab"},
        {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"delete\x7F", "delete\\x7F"},
        {"back\\slash \\n", "back\\\\slash \\\\n"},
        {"bytes \xFF\xFE", "bytes \\xFF\\xFE"},
        {"cut short \xC3", "cut short \\xC3"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {"C1 introducer \xC2\x9B"
         "2J",
            "C1 introducer \\u009B2J"},
        {"line\xE2\x80\xA8separator\xE2\x80\xA9", "line\\u2028separator\\u2029"},
    };
    for (const auto& [event, written] : cases)
        EXPECT_EQ(log_text(event), written) << event;
}

TEST(LogText, addresses_lose_their_user_query_and_fragment)
{
    const std::map<std::string, std::string> cases = {
        {"login bf1942: the browser was opened at https://play.example/auth/start?desktop=1",
            "login bf1942: the browser was opened at https://play.example/auth/start"},
        {"HTTP status client error (404 Not Found) for url (http://127.0.0.1:8/v1/x?sig=ab)",
            "HTTP status client error (404 Not Found) for url (http://127.0.0.1:8/v1/x)"},
        {"at https://user:secret@host.example:8443/path#token=abc and more",
            "at https://host.example:8443/path and more"},
        {"two: http://a/?x=1 \"https://b#y\"", "two: http://a/ \"https://b\""},
        {"https://h?code=1)2 stays cut", "https://h stays cut"},
        {"https://h/a?b\nnext line", "https://h/a\\nnext line"},
        {"https://h/a\x01?token=1 after", "https://h/a\\x01 after"},
        {"https://archive.example/web/https://user:pw@host/?q",
            "https://archive.example/web/https://host/"},
        {"a://b://c@d", "a://b://d"},
        {"no address? none # here", "no address? none # here"},
    };
    for (const auto& [event, written] : cases)
        EXPECT_EQ(log_text(event), written) << event;

    const std::map<std::string, std::string> values = {
        {"https://u:p@h/a?b#c", "https://h/a"},
        {"http://127.0.0.1:8642", "http://127.0.0.1:8642"},
        {"host.example?query with blanks", "host.example"},
        {"user@host/x@y", "host/x@y"},
        {"[::1]:14567", "[::1]:14567"},
        {"", ""},
    };
    for (const auto& [value, written] : values)
        EXPECT_EQ(address_for_log(value), written) << value;
}

TEST(LogText, a_long_event_is_cut_between_whole_escapes)
{
    std::string written = log_text(std::string(3 * k_longest_log_event, '\n'));
    ASSERT_TRUE(written.ends_with(" [cut]")) << written.substr(written.size() - 20);
    std::string kept = written.substr(0, written.size() - 6);
    EXPECT_LE(kept.size(), k_longest_log_event);
    EXPECT_EQ(kept.size() % 2, 0u);
    EXPECT_EQ(kept.find_first_not_of("\\n"), std::string::npos);
    for (std::size_t at = 0; at < kept.size(); at += 2)
        ASSERT_EQ(kept.substr(at, 2), "\\n") << "at " << at;
}

TEST(LogTime, is_utc_to_the_millisecond)
{
    using namespace std::chrono;
    const std::vector<std::pair<system_clock::time_point, std::string>> cases = {
        {system_clock::time_point {}, "1970-01-01T00:00:00.000Z"},
        {sys_days {2024y / February / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
        {sys_days {2038y / January / 19} + 3h + 14min + 8s + 1ms + 999us,
            "2038-01-19T03:14:08.001Z"},
    };
    for (const auto& [time, text] : cases)
        EXPECT_EQ(log_time(time), text);
}

class LogFolder : public ::testing::Test {
protected:
    TempFolder temp;
    fs::path folder = temp / "Quellbrand" / "logs";
    fs::path current = folder / "launcher.log";
};

TEST_F(LogFolder, one_event_is_one_line_with_the_time_the_process_and_the_mode)
{
    std::string before = log_time(std::chrono::system_clock::now());
    {
        Log log(folder, "--sync");
        ASSERT_TRUE(log.is_open());
        log.write("sync run failed after 3 ms: host says\nend with status 0\x1B[2J");
        log.write("second");
    }
    std::string after = log_time(std::chrono::system_clock::now());
    Log window(folder, "window");
    window.write("third");

    std::string bytes = test::read_file(current);
    EXPECT_EQ(bytes.find('\r'), std::string::npos) << "lines end in a line feed on every system";
    auto lines = lines_of(current);
    ASSERT_EQ(lines.size(), 3u) << bytes;
    EXPECT_EQ(
        event_of(lines[0]), "sync run failed after 3 ms: host says\\nend with status 0\\x1B[2J");
    EXPECT_EQ(event_of(lines[1]), "second");
    std::string pid = std::to_string(current_process_id());
    EXPECT_EQ(lines[0].substr(25), pid + " --sync " + event_of(lines[0]));
    EXPECT_EQ(lines[2].substr(25), pid + " window third");
    // The time is the moment of writing: between the clock readings around it (the form sorts
    // as time does).
    std::string time = lines[0].substr(0, 24);
    EXPECT_LE(before, time);
    EXPECT_LE(time, after);
}

TEST_F(LogFolder, rotation_keeps_three_older_files_below_the_size_and_every_newest_line)
{
    constexpr std::uint64_t limit = 2000;
    constexpr int events = 400;
    {
        Log log(folder, "window", limit);
        for (int n = 0; n < events; ++n)
            log.write("event " + std::to_string(n));
    }
    ASSERT_FALSE(fs::exists(older(folder, 4)));
    // Oldest to newest, the files hold a run of consecutive events that ends with the last one.
    std::vector<std::string> events_kept;
    for (fs::path path : {older(folder, 3), older(folder, 2), older(folder, 1), current}) {
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_LT(fs::file_size(path), limit) << path;
        for (const std::string& line : lines_of(path))
            events_kept.push_back(event_of(line));
    }
    ASSERT_GT(events_kept.size(), 40u);
    int first = events - static_cast<int>(events_kept.size());
    for (std::size_t i = 0; i < events_kept.size(); ++i)
        ASSERT_EQ(events_kept[i], "event " + std::to_string(first + static_cast<int>(i)));
    // Each rotation happened as late as it could: a full file holds all but less than a line.
    EXPECT_GT(fs::file_size(older(folder, 1)) + 100, limit);
}

TEST_F(LogFolder, a_line_after_another_launchers_rotation_goes_to_the_new_file)
{
    constexpr std::uint64_t limit = 1000;
    Log rotating(folder, "window", limit);
    Log other(folder, "--sync", limit);
    other.write("before the rotation");
    int n = 0;
    while (!fs::exists(older(folder, 1)) && n < 100)
        rotating.write("filler " + std::to_string(n++));
    ASSERT_TRUE(fs::exists(older(folder, 1)));
    other.write("after the rotation");

    auto lines = lines_of(current);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(event_of(lines.back()), "after the rotation");
    EXPECT_EQ(event_of(lines_of(older(folder, 1)).front()), "before the rotation");
}

// What a --sync run that finds everything current writes, as the launcher writes it.
std::vector<std::string> one_runs_events(const std::string& executable)
{
    MapEnvironment environment(
        {{"QB_API", "https://play.quellbrand.games"}, {"QB_GAME_ADDR", "203.0.113.42:14567"}});
    std::vector<std::string> events = {
        app::start_event(environment, {"HOME", "QB_API", "QB_GAME_ADDR", "PATH"}, executable),
        "library: bf1942",
        "sync run from https://play.quellbrand.games, downloading a missing game",
        "release fetched: 5 entries, 1633718453 bytes",
        "file launcher (8811520 bytes): current, checked in 9 ms",
        "file client (2744320 bytes): current, checked in 3 ms",
    };
    for (const char* archive : {"bf1942.rfa", "maps/desert_combat.rfa", "sound.rfa"})
        events.push_back(
            std::string("file ") + archive + " (541300000 bytes): current, checked in 268 ms");
    events.push_back("sync run done in 823 ms: Ready \xC2\xB7 0 files updated");
    events.push_back("end with status 0");
    return events;
}

TEST_F(LogFolder, five_thousand_runs_stay_under_four_mebibytes)
{
    auto events
        = one_runs_events(base::utf8_from_path(temp / "Games" / "Quellbrand" / "quellbrand"));
    for (int run = 0; run < 5000; ++run) {
        // Each run is a process of its own, which opens the log afresh.
        Log log(folder, "--sync");
        for (const std::string& event : events)
            log.write(event);
    }
    std::uintmax_t total = 0;
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.insert(base::utf8_from_path(item.path().filename()));
        total += item.file_size();
    }
    EXPECT_EQ(names,
        (std::set<std::string> {"launcher.log", "launcher.log.1", "launcher.log.2",
            "launcher.log.3", "launcher.log.lock"}));
    EXPECT_LT(total, 4u * 1024 * 1024);
    auto lines = lines_of(current);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(event_of(lines.back()), "end with status 0");
}

TEST_F(LogFolder, a_log_that_cannot_be_opened_writes_nothing_and_fails_nothing)
{
    // A file where the folder should be, and a folder where the file should be.
    test::write_file(temp / "Quellbrand", "not a folder");
    Log blocked(folder, "--sync");
    EXPECT_FALSE(blocked.is_open());
    blocked.write("dropped");
    EXPECT_TRUE(fs::is_regular_file(temp / "Quellbrand"));

    fs::path other = temp / "other";
    fs::create_directories(other / "launcher.log");
    Log taken(other, "window");
    EXPECT_FALSE(taken.is_open());
    taken.write("dropped");
    EXPECT_TRUE(fs::is_empty(other / "launcher.log"));
}

// ---------------------------------------------------------------------------------------------
// Two processes at once, each with its own log on the same folder, as a window and a --sync are.

#ifdef _WIN32
// Made absolute against the current drive, where the build's drive-less path lies under Wine.
const fs::path k_writer = fs::absolute(QB_LOG_WRITER);
#else
const fs::path k_writer = QB_LOG_WRITER;
#endif

constexpr int k_lines_each = 10000;

// Runs two writers of k_lines_each lines together and yields every line of the log's files,
// oldest file first.
std::vector<std::string> write_together(
    const TempFolder& temp, const fs::path& folder, std::uint64_t rotation_size)
{
    std::vector<test::ChildId> writers;
    for (const char* name : {"a", "b"}) {
        writers.push_back(test::start_child(
            {base::utf8_from_path(k_writer), base::utf8_from_path(folder), name,
                std::to_string(k_lines_each), std::to_string(rotation_size),
                base::utf8_from_path(temp / (std::string(name) + ".ready")),
                base::utf8_from_path(temp / "go")},
            test::clean_environment(), base::utf8_from_path(temp / (std::string(name) + ".out"))));
        EXPECT_NE(writers.back(), -1);
    }
    // Both have their log open before either writes.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !(fs::exists(temp / "a.ready") && fs::exists(temp / "b.ready"))
         && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    test::write_file(temp / "go", "go");
    for (test::ChildId writer : writers)
        EXPECT_EQ(test::wait_child(writer, std::chrono::seconds(120)), std::optional<int>(0));

    std::vector<std::string> lines;
    for (int number = k_log_older_files; number >= 0; --number) {
        fs::path path = number == 0 ? folder / "launcher.log" : older(folder, number);
        for (const std::string& line : lines_of(path))
            lines.push_back(line);
    }
    EXPECT_FALSE(fs::exists(older(folder, k_log_older_files + 1)));
    return lines;
}

// Every line is whole, each writer's lines are all there once and in their order, and the
// writers took turns.
void expect_every_line_whole_and_present(const std::vector<std::string>& lines)
{
    static const std::regex form(R"(^\S+ \d+ --sync ([ab]) line (\d+)$)");
    std::map<std::string, int> next = {{"a", 0}, {"b", 0}};
    int turns = 0;
    std::string last;
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, form)) << "not a whole line: " << line;
        std::string writer = match[1].str();
        ASSERT_EQ(std::stoi(match[2].str()), next[writer]) << line;
        ++next[writer];
        turns += !last.empty() && writer != last;
        last = writer;
    }
    EXPECT_EQ(next["a"], k_lines_each);
    EXPECT_EQ(next["b"], k_lines_each);
    EXPECT_GT(turns, 1) << "the writers did not write at the same time, so this shows nothing";
}

TEST_F(LogFolder, two_processes_writing_at_once_interleave_whole_lines_and_lose_none)
{
    // Room for every line in one file, so that nothing is rotated away.
    auto lines = write_together(temp, folder, std::uint64_t(1) << 30);
    EXPECT_FALSE(fs::exists(older(folder, 1)));
    expect_every_line_whole_and_present(lines);
}

TEST_F(LogFolder, two_processes_rotating_at_once_lose_no_line)
{
    // About 1.2 MB in all: two or three rotations while both write, and the four files still
    // hold every line.
    auto lines = write_together(temp, folder, 400 * 1024);
    EXPECT_TRUE(fs::exists(older(folder, 2)));
    expect_every_line_whole_and_present(lines);
}

} // namespace
} // namespace qb::system
