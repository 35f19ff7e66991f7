// The launcher's self-update in the real window. At start the page's own check asks the update
// command without a download, and a host whose signed release lists another launcher gets the
// running one replaced at once: a new launcher that does not confirm its start is never put in
// place while the old window stays open, and a confirmed one takes over, so that the old
// window's process ends and the new launcher opens a window of its own. Closing the window while
// a new launcher has not yet answered ends it, and the old launcher stays where it was.
//
// The launcher runs as a private copy in the test's folder, so its replacement, its previous
// copy and its data folder stay out of the build tree. The release host signs with the
// development key that the dev build trusts.

#include "../support/executables.h"
#include "../support/release_host.h"
#include "../support/script_launcher.h"
#include "../support/temp_folder.h"
#include "update/release_fetch.h"
#include "window_fixture.h"
#include "x_window.h"

#include <optional>
#include <unistd.h>

using namespace qb::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Waits, bounded, for the outcome of the page's start-up check in #progress, where the page
// shows the update's status; with `download`, then presses Update as the player does and waits
// for that run's outcome as well.
std::string progress_script(bool download)
{
    return std::string("const download = ") + (download ? "true" : "false") + ";\n" + R"JS(
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const progress = document.getElementById("progress");
const update = document.getElementById("update");
const settled = async (pending) => {
    // A progress line (it has a bar under it) is still pending too: the run's own text replaces it.
    const waiting = () => pending.includes(progress.textContent) || progress.querySelector("progress");
    for (const end = Date.now() + 20000; Date.now() < end && waiting();)
        await sleep(25);
    return progress.textContent;
};
const seen = { startup: await settled(["", "Checking for updates..."]), updateEnabled: !update.disabled };
if (download) {
    update.click();
    seen.download = await settled(["Downloading and verifying files..."]);
}
return seen;
)JS";
}

class SelfUpdateWindow : public PrivateLauncherWindow {
protected:
    void SetUp() override
    {
        PrivateLauncherWindow::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        previous = app / "quellbrand.exe.previous";
        store = home / "store";
        old_launcher = qb::test::read_file(launcher);
    }

    // A release with `new_launcher` as its launcher, a client and one archive.
    void publish_release(const std::string& new_launcher)
    {
        host.clear();
        host.publish("launcher", new_launcher, store);
        host.publish("client", "#!/bin/sh\necho client\n", store);
        host.publish("a1.rfa", "archive 1\n", store);
    }

    // The hook's environment with the release host as the game's host.
    std::map<std::string, std::string> environment(const std::string& script)
    {
        auto variables = hook_environment(script);
        variables["QB_API"] = host.api();
        variables["QB_GAME_ADDR"] = "127.0.0.1:14567";
        return variables;
    }

    qb::test::ReleaseHost host {qb::test::development_key()};
    fs::path previous;
    fs::path store;
    std::string old_launcher;
};

} // namespace

TEST_F(SelfUpdateWindow,
    a_new_launcher_that_dies_at_start_is_never_put_in_place_and_the_window_stays_open)
{
    publish_release(qb::test::script_launcher("exit 7\n"));
    Launch failed = run_launcher({launcher.string()}, environment(progress_script(false)));
    // The process that was started is the one that reports, from its open window, after the
    // failed start of its successor.
    expect_reported(failed);
    ASSERT_TRUE(failed.report) << failed.child.err;
    EXPECT_EQ(
        at(failed.result(), {"startup"}), "\"The new launcher ended at start with status 7\"");
    EXPECT_EQ(at(failed.result(), {"updateEnabled"}), "true");
    EXPECT_EQ(at(failed.root(), {"window", "title"}), "\"Quellbrand Games\"");
    EXPECT_TRUE(qb::test::read_file(launcher) == old_launcher) << "the old launcher stays";
    EXPECT_EQ(::access(launcher.c_str(), X_OK), 0) << "the old launcher can still be started";
    EXPECT_FALSE(fs::exists(previous));
    EXPECT_EQ(qb::test::temporary_files(app), std::vector<std::string> {});

    // The restored launcher starts again and, with the release listing it, installs the game:
    // the failed run left neither its lock nor a broken launcher behind.
    publish_release(old_launcher);
    Launch next = run_launcher({launcher.string()}, environment(progress_script(true)));
    expect_reported(next);
    ASSERT_TRUE(next.report) << next.child.err;
    EXPECT_EQ(at(next.result(), {"startup"}), "\"Download game to begin\"");
    EXPECT_EQ(at(next.result(), {"download"}), "\"Ready \xC2\xB7 2 files updated\"");
    EXPECT_EQ(
        qb::test::read_file(app / "Quellbrand/data/Mods/bf1942/Archives/a1.rfa"), "archive 1\n");
    EXPECT_FALSE(fs::exists(previous));
}

TEST_F(SelfUpdateWindow, the_window_says_why_a_release_for_another_system_or_none_changes_nothing)
{
    struct Case {
        const char* what;
        bool withhold_linux_document;
        std::string launcher;
        std::string text;
    };
    const Case cases[] = {
        {"a Windows launcher in the Linux release", false,
            qb::test::windows_program("a Windows launcher"),
            "\"The release's launcher is a Windows x86-64 program, which cannot replace this "
            "Linux x86-64 launcher\""},
        {"a host with a release for Windows only", true, old_launcher,
            "\"This host publishes no release for Linux\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        publish_release(c.launcher);
        if (c.withhold_linux_document)
            host.withhold(qb::update::k_linux_release_document.path);
        // The start-up check, then the player's own press of Update: both end with the text,
        // and neither changes a file.
        Launch refused = run_launcher({launcher.string()}, environment(progress_script(true)));
        expect_reported(refused);
        ASSERT_TRUE(refused.report) << refused.child.err;
        EXPECT_EQ(at(refused.result(), {"startup"}), c.text);
        EXPECT_EQ(at(refused.result(), {"download"}), c.text);
        EXPECT_TRUE(qb::test::read_file(launcher) == old_launcher) << "the launcher changed";
        EXPECT_FALSE(fs::exists(previous));
        EXPECT_FALSE(fs::exists(app / "Quellbrand/bin"));
        EXPECT_FALSE(fs::exists(app / "Quellbrand/data"));
        EXPECT_EQ(qb::test::temporary_files(app), std::vector<std::string> {});
    }
}

TEST_F(
    SelfUpdateWindow, a_confirmed_hand_over_ends_the_old_window_and_the_new_launcher_opens_its_own)
{
    // The successor is left running by a process that ends; adopted, it stays within reach of
    // the test, which waits for it and ends it at the latest when the test ends.
    qb::test::OrphanAdoption adoption;
    ASSERT_TRUE(adoption.adopting()) << "this system cannot make the test a child subreaper";
    // The real launcher with a byte appended, which the loader ignores: other bytes than the
    // running launcher's, and still a launcher that starts.
    const std::string newer = old_launcher + '\n';
    publish_release(newer);

    fs::path output = home / "launchers.log";
    pid_t first = qb::test::start_child(
        {launcher.string()}, environment(progress_script(false)), output.string(), home.string());
    ASSERT_GT(first, 0);
    std::optional<int> first_status = qb::test::wait_child(first, 25s);
    ASSERT_TRUE(first_status.has_value())
        << "the first launcher did not end: " << qb::test::read_file(output);
    EXPECT_EQ(*first_status, 0) << qb::test::read_file(output);

    // Its successor is this process's child now that its parent has ended, and runs from the
    // replaced file.
    std::vector<pid_t> successors;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         successors.empty() && std::chrono::steady_clock::now() < until;) {
        successors = qb::test::OrphanAdoption::children_running(launcher);
        if (successors.empty())
            std::this_thread::sleep_for(10ms);
    }
    // Without a successor, a report can only be the old launcher's, written after its update
    // failed, and it says why.
    Launch second;
    read_report(second);
    ASSERT_EQ(successors.size(), 1u)
        << "no new launcher runs from " << launcher << "; report: " << second.report_text << "\n"
        << qb::test::read_file(output);
    std::optional<int> second_status = qb::test::wait_child(successors.front(), 25s);
    EXPECT_EQ(second_status, std::optional<int>(0))
        << "the new launcher did not quit after its report: " << qb::test::read_file(output);

    // Only the new launcher can have written the report: the old one ended before its start-up
    // check had an outcome, which the new one reached with itself as the release's launcher.
    read_report(second);
    ASSERT_TRUE(second.report) << "report: " << second.report_text << "\n"
                               << qb::test::read_file(output);
    EXPECT_EQ(at(second.root(), {"error"}), "null");
    EXPECT_EQ(at(second.result(), {"startup"}), "\"Download game to begin\"");
    EXPECT_EQ(at(second.root(), {"window", "title"}), "\"Quellbrand Games\"");
    EXPECT_EQ(at(second.root(), {"window", "width"}), "1180");
    EXPECT_TRUE(qb::test::read_file(launcher) == newer) << "the file holds the new launcher";
    EXPECT_TRUE(qb::test::read_file(previous) == old_launcher)
        << "the previous copy holds the old launcher";
    EXPECT_EQ(qb::test::temporary_files(app), std::vector<std::string> {});
}

TEST_F(SelfUpdateWindow, closing_the_window_while_a_new_launcher_has_not_answered_keeps_the_old)
{
    // The silent launcher is left running if the process ends before its wait; adopted, it
    // stays within the test's reach, and the adoption ends it with the test.
    qb::test::OrphanAdoption adoption;
    ASSERT_TRUE(adoption.adopting()) << "this system cannot make the test a child subreaper";
    // A new launcher that notes its process id and the file it was started from, and then
    // neither answers nor ends before the old launcher gives up waiting for it.
    fs::path noted = home / "silent.pid";
    publish_release(qb::test::script_launcher("echo $$ \"$0\" > '" + noted.string()
        + ".part' && mv '" + noted.string() + ".part' '" + noted.string() + "'\nexec sleep 30\n"));

    // No page script and no quit from the hook: the window stays open as it does for a player,
    // and only the page's own start-up check starts the replacement.
    auto variables = environment("");
    variables.erase("QB_TEST_EVAL_FILE");
    variables.erase("QB_TEST_REPORT");
    variables.erase("QB_TEST_QUIT");
    fs::path output = home / "launcher.log";
    pid_t old_pid
        = qb::test::start_child({launcher.string()}, variables, output.string(), home.string());
    ASSERT_GT(old_pid, 0);

    // The new launcher has been started as a probe and its answer is awaited: it runs from its
    // temporary file beside the launcher, and the old launcher is still at its path.
    for (auto until = std::chrono::steady_clock::now() + 25s;
         !fs::exists(noted) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(noted))
        << "the new launcher was never started: " << qb::test::read_file(output);
    const std::string note = qb::test::read_file(noted);
    const pid_t silent = static_cast<pid_t>(std::stol(note));
    const fs::path started_from
        = note.substr(note.find(' ') + 1, note.find('\n') - note.find(' ') - 1);
    EXPECT_EQ(started_from.parent_path(), app);
    EXPECT_EQ(qb::test::temporary_files(app), std::vector<std::string> {started_from.string()});
    EXPECT_TRUE(qb::test::read_file(launcher) == old_launcher);
    EXPECT_FALSE(fs::exists(previous)) << "the old launcher was set aside during the wait";

    bool closed = false;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !closed && std::chrono::steady_clock::now() < until;) {
        closed = close_window_started_as(startup_id(), "Quellbrand Games");
        if (!closed)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(closed) << "no window of the launcher to close";

    std::optional<int> status = qb::test::wait_child(old_pid, 30s);
    ASSERT_TRUE(status.has_value())
        << "the launcher did not end after its window closed: " << qb::test::read_file(output);
    EXPECT_EQ(*status, 0) << qb::test::read_file(output);
    EXPECT_TRUE(qb::test::read_file(launcher) == old_launcher)
        << "the executable does not hold the old launcher";
    EXPECT_EQ(::access(launcher.c_str(), X_OK), 0) << "the old launcher can still be started";
    EXPECT_FALSE(fs::exists(previous));
    EXPECT_EQ(qb::test::temporary_files(app), std::vector<std::string> {});

    // Had the old launcher ended without ending the silent one, that one would be this
    // process's child now, still running: waitpid() without waiting answers 0 for it, and
    // releases it if it has ended.
    EXPECT_NE(::waitpid(silent, nullptr, WNOHANG), 0) << "the silent new launcher still runs";
}

TEST_F(SelfUpdateWindow, a_window_opened_before_another_run_replaced_the_launcher_updates_its_path)
{
    // Should the window replace anything, the launcher it starts stays within the test's reach.
    qb::test::OrphanAdoption adoption;
    ASSERT_TRUE(adoption.adopting()) << "this system cannot make the test a child subreaper";
    const std::string newer = old_launcher + '\n';
    publish_release(old_launcher);

    // Once the window's own start-up check is done, the page asks the gate, and before it
    // answers another run replaces the launcher under the open window: a --sync, whose new
    // launcher installs the game and leaves the old one as the previous copy.
    std::optional<qb::test::ChildResult> replacing;
    Host gate([&] {
        publish_release(newer);
        replacing = qb::test::run_child({launcher.string(), "--sync"},
            qb::test::clean_environment({{"QB_API", host.api()}}), 40s, home.string());
    });
    std::string script = "const gate = " + qb::json::quote(gate.base()) + ";\n" + R"JS(
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const progress = document.getElementById("progress");
const settled = async (pending) => {
    // A progress line (it has a bar under it) is still pending too: the run's own text replaces it.
    const waiting = () => pending.includes(progress.textContent) || progress.querySelector("progress");
    for (const end = Date.now() + 20000; Date.now() < end && waiting();)
        await sleep(25);
    return progress.textContent;
};
const seen = { startup: await settled(["", "Checking for updates..."]) };
await fetch(gate + "/keys");
document.getElementById("update").click();
seen.download = await settled(["Checking for updates...", "Downloading and verifying files..."]);
return seen;
)JS";
    Launch window = run_launcher({launcher.string()}, environment(script), 55s);
    expect_reported(window);
    ASSERT_TRUE(replacing.has_value()) << "the page never reached the gate";
    EXPECT_EQ(replacing->status, 0) << replacing->err;
    ASSERT_TRUE(window.report) << window.child.err;
    EXPECT_EQ(at(window.result(), {"startup"}), "\"Download game to begin\"");
    // The window compared the file at its launcher's path, which the other run had already
    // made the release's: nothing more to replace, and the installed game is current.
    EXPECT_EQ(at(window.result(), {"download"}), "\"Ready \xC2\xB7 0 files updated\"");
    EXPECT_TRUE(qb::test::read_file(launcher) == newer) << "the launcher is not the new one";
    EXPECT_TRUE(qb::test::read_file(previous) == old_launcher)
        << "the previous copy is not the old launcher";
    EXPECT_FALSE(fs::exists(app / "quellbrand.exe.exe.previous"))
        << "the window replaced the previous copy as if it were the launcher";
    EXPECT_EQ(qb::test::OrphanAdoption::children_running(previous), std::vector<pid_t> {});
    EXPECT_EQ(qb::test::temporary_files(app), std::vector<std::string> {});
}
