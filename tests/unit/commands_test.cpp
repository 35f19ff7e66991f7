#include "../support/temp_folder.h"
#include "launcher/commands.h"
#include "system/log.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace qb;
using namespace qb::launcher;

namespace {

// Two entries in a fixed order, which the library view has to keep. The second has quotes in its
// title, so the view also has to escape them.
Library two_games()
{
    // The id bf1942 is what an update looks for, whatever id the page sends along.
    Game builtin {"bf1942", "Battlefield 1942", "https://play.example", "/opt/bf/client",
        "192.0.2.1:14567", {"--game-dir", "/opt/bf/data"}};
    Game other {"demo", "Demo \"quoted\"", "http://localhost:3000", "/opt/demo", "127.0.0.1:1", {}};
    return {builtin, other};
}

// Records what the bodies were called with; the update body can be held until released.
struct Recorder {
    // Guards the calls and is the mutex the held update waits on. It is not recursive, so a body
    // must not hold it while calling record().
    std::mutex mutex;
    // Serves two kinds of waiter, a test waiting for calls and an update waiting for its release,
    // hence notify_all and a predicate on both sides.
    std::condition_variable changed;
    // One line per body that ran, in order: the command followed by what it was given, such as
    // "play demo t" or "sync bf1942 true".
    std::vector<std::string> calls;
    bool hold_sync = false;
    // Stays true once set, so later updates pass straight through even though hold_sync is still
    // true.
    bool release_sync = false;
    // Ends the run by an exception, whereas sync_fails ends it by a returned error; the table
    // words and logs the two differently.
    bool sync_throws = false;
    bool sync_fails = false;
    // Reports progress through the run's sink, when set.
    std::function<void(const update::ProgressSink&)> sink_reports;

    // The returned functions capture this recorder by pointer, so it must outlive the table and
    // whatever thread still runs a body.
    CommandServices services()
    {
        CommandServices s;
        s.play
            = [this](const Library&, std::string_view id, std::string_view ticket) -> Result<void> {
            record("play " + std::string(id) + " " + std::string(ticket));
            // A fixed failure gives the tests an error text to follow from the body to the page
            // and into the log.
            return fail("play failed on purpose");
        };
        s.login = [this](const Library&, std::string_view id) -> Result<void> {
            record("login " + std::string(id));
            return {};
        };
        s.sync = [this](const Game& game, bool download,
                     update::ProgressSink progress) -> Result<std::string> {
            // Progress is sent before the call is recorded and before any hold, so a run set to
            // throw has still reported its progress first.
            if (sink_reports)
                sink_reports(progress);
            // Recorded before the wait below, so that wait_for_calls() can tell that a run has
            // begun while it is still held. It also has to come before the lock, because record()
            // takes the same mutex.
            record("sync " + game.id + (download ? " true" : " false"));
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return !hold_sync || release_sync; });
            if (sync_throws)
                throw std::runtime_error("disk on fire");
            if (sync_fails)
                return fail("the run's own failure");
            return std::string("Ready · 0 files updated");
        };
        // A thread of its own lets dispatch return while an update is held, without which a second
        // update could not be tried. Nothing joins the thread; the answer is the sign that the
        // body has finished.
        s.run_blocking = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
        return s;
    }

    void record(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    // Blocks until at least that many calls have been recorded since the recorder was made. There
    // is no time limit, so a body that does not run hangs the test here.
    void wait_for_calls(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return calls.size() >= count; });
    }
};

// One page call: the answer as "value <json>" or "error <text>".
struct Call {
    // Whether the table knew the name. When false, the future is not to be waited on, since nobody
    // will fill it.
    bool handled = false;
    std::future<std::string> answer;
};

// Runs `dispatch` with an answer that fills the call's future.
template<typename Dispatch> Call call_with(Dispatch dispatch)
{
    // Shared because the answer may be copied and may be called from a worker after this function
    // has returned, while a promise can only be moved. Answering twice would throw from set_value.
    auto promise = std::make_shared<std::promise<std::string>>();
    Call result;
    result.answer = promise->get_future();
    result.handled = dispatch([promise](Result<json::Value> outcome) {
        promise->set_value(outcome ? "value " + json::write(*outcome) : "error " + outcome.error());
    });
    return result;
}

// Takes arguments that are valid JSON; texts meant to be refused go through call_text(). The
// parsed document lives just until this returns, which can be before an update has ended, so the
// table has to take what it needs during dispatch.
Call call(const CommandTable& table, std::string_view name, std::string_view arguments)
{
    auto document = json::Document::parse(arguments);
    EXPECT_TRUE(document.ok());
    return call_with([&](Answer answer) { return table.dispatch(name, document->root(), answer); });
}

// A call whose arguments are the JSON text as the page sent it, read by the table itself.
Call call_text(const CommandTable& table, std::string_view name, std::string_view arguments)
{
    return call_with([&](Answer answer) { return table.dispatch_text(name, arguments, answer); });
}

// Takes the answer out of the future, so it works once per call. The ten second limit turns a lost
// answer into a failed comparison instead of a hung test.
std::string wait_for(Call& c)
{
    if (c.answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return "no answer";
    return c.answer.get();
}

std::string answer_of(const CommandTable& table, std::string_view name, std::string_view arguments)
{
    Call c = call(table, name, arguments);
    EXPECT_TRUE(c.handled) << name;
    return wait_for(c);
}

// The page sees id, title and api; the folders, the server address and the launch arguments of the
// entries are left out.
const std::string k_library_view
    = "value [{\"id\":\"bf1942\",\"title\":\"Battlefield 1942\",\"api\":\"https://play.example\"},"
      "{\"id\":\"demo\",\"title\":\"Demo \\\"quoted\\\"\",\"api\":\"http://localhost:3000\"}]";

} // namespace

TEST(command_table, library_answers_the_page_view_in_library_order)
{
    Library games = two_games();
    Recorder recorder;
    CommandTable table(games, recorder.services());
    EXPECT_EQ(answer_of(table, "library", "{}"), k_library_view);
    EXPECT_EQ(answer_of(table, "library", "{\"ignored\": 1}"), k_library_view);
}

TEST(command_table, names_are_matched_exactly)
{
    Library games = two_games();
    Recorder recorder;
    CommandTable table(games, recorder.services());
    using namespace std::string_view_literals;
    // The sv literals keep the embedded zero bytes: "library\0x" is nine characters long here,
    // while as a C string it would end early and match "library".
    for (std::string_view name : {"Library"sv, "LIBRARY"sv, "librar"sv, "library "sv, ""sv,
             "plugin:window|close"sv, "library\0x"sv, "login\0"sv}) {
        Call c = call(table, name, "{}");
        EXPECT_FALSE(c.handled) << name;
    }
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(command_table, arguments_are_checked_before_any_body_runs)
{
    Library games = two_games();
    Recorder recorder;
    CommandTable table(games, recorder.services());
    struct Case {
        const char* name;
        const char* arguments;
        const char* answer;
    };
    // A missing argument and one that is null get different errors. With two wrong arguments the
    // first one, id, is reported, and an array in place of an object counts as having no members.
    const Case cases[] = {
        {"play", "{\"id\": 7, \"ticket\": 1}",
            "error command \"play\" needs argument \"id\" to be a string, not a number"},
        {"play", "{\"ticket\": \"x\"}", "error command \"play\" is missing its argument \"id\""},
        {"play", "{\"id\": \"bf1942\"}",
            "error command \"play\" is missing its argument \"ticket\""},
        {"play", "{\"id\": \"bf1942\", \"ticket\": null}",
            "error command \"play\" needs argument \"ticket\" to be a string, not null"},
        {"login", "{\"id\": null}",
            "error command \"login\" needs argument \"id\" to be a string, not null"},
        {"login", "[]", "error command \"login\" is missing its argument \"id\""},
        {"update", "{}", "error command \"update\" is missing its argument \"download\""},
        {"update", "{\"download\": \"true\"}",
            "error command \"update\" needs argument \"download\" to be a boolean, not a string"},
        {"update", "{\"download\": 1}",
            "error command \"update\" needs argument \"download\" to be a boolean, not a number"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer_of(table, c.name, c.arguments), c.answer) << c.name << " " << c.arguments;
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(command_table, argument_texts_the_reader_refuses_are_rejected_with_its_reason)
{
    using namespace std::string_view_literals;
    Library games = two_games();
    auto unreadable = [](std::string_view command, std::string_view reason) {
        return "error command \"" + std::string(command)
            + "\" could not read its arguments: " + std::string(reason);
    };
    // An extra member nested to the reader's limit is read and ignored; one level more is not.
    const std::string play_prefix = "{\"id\":\"bf1942\",\"ticket\":\"t\",\"extra\":";
    // The surrounding object is itself one level, so n arrays make a text n + 1 levels deep.
    auto play_nested = [&](std::size_t arrays) {
        return play_prefix + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    // The prefix is 36 characters, so the first bracket stands in column 37 and bracket number
    // k_max_depth in column 36 + k_max_depth. That bracket is the first one past the limit, as the
    // object took up one level.
    const std::string too_deep = "nesting too deep at line 1 column "
        + std::to_string(play_prefix.size() + json::k_max_depth);
    struct Case {
        std::string_view name;
        std::string arguments;
        // "not handled", or the answer as "value <json>" or "error <text>".
        std::string answer;
        std::vector<std::string> calls;
    };
    // Columns count from one and name the first offending character: in the first case the
    // backslash is the eighth. The unclosed update text has 17 characters, so its end is reported
    // as column 18.
    const Case cases[] = {
        {"login", R"({"id":"\ud800"})",
            unreadable("login", "lone surrogate escape at line 1 column 8"), {}},
        {"play", play_nested(json::k_max_depth), unreadable("play", too_deep), {}},
        {"play", play_nested(json::k_max_depth - 1), "error play failed on purpose",
            {"play bf1942 t"}},
        {"update", R"({"download": true)",
            unreadable("update", "unexpected end of text, expected ',' or '}' at line 1 column 18"),
            {}},
        {"update", std::string("{\"download\":true}\0"sv),
            unreadable("update", "unexpected text after the value at line 1 column 18"), {}},
        // The page's wrapper always sends a text; an empty one stands for no arguments.
        {"login", "", "error command \"login\" is missing its argument \"id\"", {}},
        {"login", R"({"id":"demo"})", "value null", {"login demo"}},
        {"update", R"({"download":false})", "value \"Ready · 0 files updated\"",
            {"sync bf1942 false"}},
        // `library` reads no arguments, so none can stop it.
        {"library", R"({"a":"\ud800"})", k_library_view, {}},
        // The name decides first: an unknown name is not answered, whatever its arguments.
        {"nosuch", R"({"a":"\ud800"})", "not handled", {}},
        {"LOGIN", "[", "not handled", {}},
        {"library\0x"sv, "{}", "not handled", {}},
        {"login\0"sv, R"({"id":"demo"})", "not handled", {}},
    };
    for (const Case& c : cases) {
        // Quoting makes zero bytes visible in a failure message, and the cut at 80 characters
        // keeps the deeply nested texts short.
        std::string what = json::quote(c.name) + " " + json::quote(c.arguments.substr(0, 80));
        // A fresh recorder and table per case, so that the calls compared below belong to this
        // case alone.
        Recorder recorder;
        CommandTable table(games, recorder.services());
        Call outcome = call_text(table, c.name, c.arguments);
        EXPECT_EQ(outcome.handled ? wait_for(outcome) : "not handled", c.answer) << what;
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.calls, c.calls) << what;
    }
}

// Arguments are found by name, not position, and extra ones are ignored. A body that succeeds
// without a result answers with JSON null.
TEST(command_table, bodies_get_their_arguments_and_their_outcome_reaches_the_page)
{
    Library games = two_games();
    Recorder recorder;
    CommandTable table(games, recorder.services());
    EXPECT_EQ(answer_of(table, "play", "{\"ticket\": \"t\", \"id\": \"demo\", \"extra\": true}"),
        "error play failed on purpose");
    EXPECT_EQ(answer_of(table, "login", "{\"id\": \"demo\"}"), "value null");
    EXPECT_EQ(recorder.calls, (std::vector<std::string> {"play demo t", "login demo"}));
}

TEST(command_table, update_always_runs_on_the_builtin_entry)
{
    Library games = two_games();
    Recorder recorder;
    CommandTable table(games, recorder.services());
    EXPECT_EQ(answer_of(table, "update", "{\"download\": false, \"id\": \"demo\"}"),
        "value \"Ready · 0 files updated\"");
    EXPECT_EQ(recorder.calls, (std::vector<std::string> {"sync bf1942 false"}));

    // With the built-in entry gone, an update must fail rather than fall back to the one game that
    // is left.
    Library without_builtin = {games[1]};
    CommandTable other(without_builtin, recorder.services());
    EXPECT_EQ(answer_of(other, "update", "{\"download\": true}"), "error Unknown game");
}

TEST(command_table, a_second_update_while_one_runs_is_refused_at_once)
{
    Library games = two_games();
    Recorder recorder;
    recorder.hold_sync = true;
    CommandTable table(games, recorder.services());

    Call first = call(table, "update", "{\"download\": true}");
    // Without this wait the second update could win the race and be the one that runs.
    recorder.wait_for_calls(1);
    EXPECT_EQ(answer_of(table, "update", "{\"download\": false}"), "error Already updating");
    // A zero wait only polls: the refusal must not have answered or ended the first run.
    EXPECT_EQ(first.answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    {
        std::lock_guard lock(recorder.mutex);
        recorder.release_sync = true;
        recorder.changed.notify_all();
    }
    ASSERT_EQ(first.answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.answer.get(), "value \"Ready · 0 files updated\"");
    // The lock is free again once the run has ended.
    EXPECT_EQ(
        answer_of(table, "update", "{\"download\": true}"), "value \"Ready · 0 files updated\"");
}

TEST(command_table, a_worker_that_ends_abnormally_rejects_with_its_description)
{
    // The exception is thrown on a detached thread, where leaving it uncaught would end the whole
    // program. The second update shows that the run's lock is given back after a throw as well.
    Library games = two_games();
    Recorder recorder;
    recorder.sync_throws = true;
    CommandTable table(games, recorder.services());
    EXPECT_EQ(answer_of(table, "update", "{\"download\": true}"),
        "error update worker failed: disk on fire");
    recorder.sync_throws = false;
    EXPECT_EQ(
        answer_of(table, "update", "{\"download\": true}"), "value \"Ready · 0 files updated\"");
}

TEST(command_table, failures_reach_the_log_with_the_command_and_a_runs_own_only_from_the_run)
{
    Library games = two_games();
    Recorder recorder;
    CommandTable table(games, recorder.services());
    test::TempFolder folder;
    system::open_process_log(folder.path(), "window");

    EXPECT_EQ(answer_of(table, "play", "{\"id\": \"demo\", \"ticket\": \"t\"}"),
        "error play failed on purpose");
    EXPECT_EQ(answer_of(table, "login", "{\"id\": \"demo\"}"), "value null");
    EXPECT_EQ(answer_of(table, "play", "{\"id\": \"demo\"}"),
        "error command \"play\" is missing its argument \"ticket\"");
    Call unreadable = call_text(table, "update", "{\"download\": tru}");
    EXPECT_TRUE(wait_for(unreadable).starts_with("error command \"update\" could not read"));
    // The run writes its own failure (update/sync_log.h); the table does not repeat it.
    recorder.sync_fails = true;
    EXPECT_EQ(answer_of(table, "update", "{\"download\": true}"), "error the run's own failure");
    recorder.sync_fails = false;
    recorder.hold_sync = true;
    // Earlier calls are still in the list, here play, login and one sync, so the held run is
    // awaited as one call more than that.
    std::size_t calls_before = recorder.calls.size();
    Call first = call(table, "update", "{\"download\": true}");
    recorder.wait_for_calls(calls_before + 1);
    EXPECT_EQ(answer_of(table, "update", "{\"download\": false}"), "error Already updating");
    {
        std::lock_guard lock(recorder.mutex);
        recorder.release_sync = true;
        recorder.changed.notify_all();
    }
    wait_for(first);
    // Closed before the file is read back, and so that later tests do not write to a log in this
    // temporary folder.
    system::close_process_log();

    std::vector<std::string> events;
    std::istringstream lines(test::read_file(folder / "launcher.log"));
    // Drops what precedes the event text; 8 is the length of " window ", the process name given on
    // opening with a space on either side.
    for (std::string line; std::getline(lines, line);)
        events.push_back(line.substr(line.find(" window ") + 8));
    // Seven calls lead to four lines: the successful login, the run's own failure and the update
    // that was held and then succeeded leave none.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "play failed: play failed on purpose");
    EXPECT_EQ(events[1], "play failed: command \"play\" is missing its argument \"ticket\"");
    EXPECT_TRUE(events[2].starts_with("update failed: command \"update\" could not read its "
                                      "arguments: "))
        << events[2];
    EXPECT_EQ(events[3], "update failed: Already updating");
}

TEST(command_table, an_update_shows_its_progress_and_its_end_before_it_answers)
{
    Recorder recorder;
    // A clock moved by hand, so the rate and the number of events do not depend on the speed of
    // the machine.
    std::chrono::steady_clock::time_point now {};
    // Everything the view is told and the answer, in the order they happen.
    std::mutex mutex;
    std::vector<std::string> told;
    // Called from the update's thread for progress and from the test's own thread for the answer,
    // hence the lock.
    auto tell = [&](std::string what) {
        std::lock_guard lock(mutex);
        told.push_back(std::move(what));
    };
    recorder.sink_reports = [&](const update::ProgressSink& sink) {
        // Fifty pieces of 20 kB, 50 ms apart: a 400 kB/s line, reported twice as often as told.
        for (std::uint64_t piece = 0; piece <= 50; ++piece) {
            // The last piece brings the bytes to 50 × 20,000 = 1,000,000 and marks both files as
            // done.
            sink(update::Progress {
                update::Phase::downloading, piece == 50 ? 2u : 0u, 2, piece * 20'000, 1'000'000});
            now += std::chrono::milliseconds(50);
        }
    };
    CommandServices services = recorder.services();
    services.clock = [&] { return now; };
    services.update_view.moved = [&](const update::ProgressEvent& event) {
        tell(json::write(progress_event_value(event)));
    };
    services.update_view.ended = [&](bool succeeded) { tell(succeeded ? "ended well" : "failed"); };
    Library games = two_games();
    CommandTable table(games, services);

    Call c = call(table, "update", "{\"download\": true}");
    std::string answer = wait_for(c);
    tell(answer);

    // Stops the test before the indexes counted from the end could wrap around on a short list.
    ASSERT_GE(told.size(), 4u);
    // Pieces 0 to 50 make 51 reports, of which every second one is passed on: 0, 2, up to 50,
    // which is 26. The end and the answer add two more.
    EXPECT_EQ(told.size(), 26u + 2u);
    // The first report has nothing earlier to measure against, so rate and time left are null.
    EXPECT_EQ(told[0],
        R"({"phase":"downloading","files_done":0,"files_total":2,"bytes_done":0,"bytes_total":1000000,)"
        R"("rate":null,"seconds_left":null,"text":"Downloading and verifying files... 0.0 of 1.0 MB"})");
    // 20,000 bytes per 50 ms give the rate of 400,000 a second. With no bytes left to fetch, the
    // time left is null again.
    EXPECT_EQ(told[told.size() - 3],
        R"({"phase":"downloading","files_done":2,"files_total":2,"bytes_done":1000000,"bytes_total":1000000,)"
        R"("rate":400000,"seconds_left":null,"text":"Downloading and verifying files... 1.0 of 1.0 MB )"
        "\u00B7"
        R"( 0.4 MB/s"})");
    EXPECT_EQ(told[told.size() - 2], "ended well");
    EXPECT_EQ(told.back(), "value \"Ready · 0 files updated\"");

    // A run that fails is shown as failed, still before its answer.
    recorder.sync_throws = true;
    told.clear();
    Call failing = call(table, "update", "{\"download\": true}");
    tell(wait_for(failing));
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told[told.size() - 2], "failed");
}
