// The real Windows launcher, quellbrand.exe, run under Wine in its --sync mode against the real
// Linux development host on 127.0.0.1. This program is built for Linux and run by the Windows
// build's ctest, which names the programs under test in the environment:
//
//   QB_TEST_WINE                  the wine program
//   QB_TEST_WINDOWS_LAUNCHER      the cross-built quellbrand.exe
//   QB_TEST_HOLD_FILE             the cross-built hold_file.exe (tests/support/hold_file_win.cpp)
//   QB_TEST_WITH_VARIABLE         the cross-built with_variable.exe
//                                 (tests/support/with_variable_win.cpp)
//   QB_TEST_HANG                  the cross-built hang.exe (tests/support/hang_win.cpp)
//   QB_TEST_READ_SHARED           the cross-built read_shared.exe
//                                 (tests/support/read_shared_win.cpp)
//   QB_TEST_WINDOWS_RELEASE_KEY   the release key built into that quellbrand.exe
//
// WINEPREFIX and WINEDEBUG come from the caller (scripts/wine.sh), whose persistent wineserver
// makes each Wine process start in a fraction of a second.
//
// Each test runs a private copy of quellbrand.exe in a fresh folder, the way a player keeps the
// launcher in its own folder with the game files in "Quellbrand" beside it. Paths handed to the
// Windows program are written as Z:\ paths (Wine maps the Z: drive to the Linux root); a Linux
// path such as /tmp/x would be a relative path by the Windows rules, which the launcher rightly
// refuses where it needs an absolute one.

#include "../support/child.h"
#include "../support/devhost_process.h"
#include "../support/file_stamp.h"
#include "../support/temp_folder.h"
#include "base/ascii.h"
#include "base/crypto.h"
#include "base/files.h"
#include "net/http.h"
#include "system/log.h"
#include "update/release_fetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qb::test::ChildResult;

std::string required_variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The Windows form of a Linux path, through Wine's Z: drive.
std::string windows_path(const fs::path& path)
{
    std::string text = "Z:" + path.string();
    for (char& c : text) {
        if (c == '/')
            c = '\\';
    }
    return text;
}

// Wine converts Unix file names and environment variables to UTF-16 with the character set of
// the locale it runs in; a UTF-8 locale makes both round-trip, whatever the caller's locale is.
std::map<std::string, std::string> wine_environment(std::map<std::string, std::string> variables)
{
    variables["LC_ALL"] = "C.UTF-8";
    return qb::test::clean_environment(std::move(variables));
}

std::string sha256_hex(std::string_view bytes)
{
    return qb::to_hex(qb::crypto::sha256(bytes));
}

using qb::test::Stamp;
using qb::test::stamp_of;

// The Linux processes of the Windows programs that run a file in `folder`: Wine gives each the
// Windows command line as its own, the program's Windows path first.
std::vector<pid_t> wine_processes_running_from(const fs::path& folder)
{
    const std::string prefix = windows_path(folder) + "\\";
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string command_line = qb::test::read_file(entry.path() / "cmdline");
        if (command_line.rfind(prefix, 0) == 0)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// The Linux development host, publishing `launcher` as the Windows release's launcher and this
// build's Linux launcher as the Linux release's.
class DevHost : public qb::test::DevHostProcess {
public:
    explicit DevHost(const fs::path& launcher)
        : DevHostProcess({QB_DEVHOST, "--port", "0", "--quiet", "--windows-launcher",
            launcher.string(), "--launcher", QB_LINUX_LAUNCHER, "--client", QB_DEVHOST_CLIENT})
    {
    }
};

// A Windows program holding a file open without delete sharing, as a running game holds its
// archives, until it is let go.
class HeldFile {
public:
    HeldFile(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
    {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, output[1], 2);
        int spawned = qb::test::spawn_with(actions, m_pid, argv, env, {});
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        if (spawned != 0) {
            m_pid = -1;
            ::close(output[0]);
            return;
        }
        // The helper says "holding" once it has the file; wait for that line, but not forever.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (
            m_said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd poller {output[0], POLLIN, 0};
            if (::poll(&poller, 1, 200) <= 0)
                continue;
            char buffer[256];
            ssize_t got = ::read(output[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_said.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(output[0]);
    }
    ~HeldFile() { let_go(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    const std::string& said() const { return m_said; }

    // Closes the helper's standard input, which ends it, and yields its status.
    std::optional<int> let_go()
    {
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
        if (m_pid <= 0)
            return std::nullopt;
        auto status = qb::test::wait_child(m_pid, 20s);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    std::string m_said;
};

class WineSync : public ::testing::Test {
protected:
    std::string wine = required_variable("QB_TEST_WINE");
    std::string original = required_variable("QB_TEST_WINDOWS_LAUNCHER");
    std::string hold_file = required_variable("QB_TEST_HOLD_FILE");
    std::string with_variable = required_variable("QB_TEST_WITH_VARIABLE");
    std::string hang = required_variable("QB_TEST_HANG");
    std::string read_shared = required_variable("QB_TEST_READ_SHARED");
    std::string release_key = required_variable("QB_TEST_WINDOWS_RELEASE_KEY");

    qb::test::TempFolder folder;
    // The launcher's folder, and the places the launcher derives from it.
    fs::path home;
    fs::path launcher;
    fs::path client_path;
    fs::path game_folder;

    void SetUp() override
    {
        // Run by hand without the Windows build's ctest, there is nothing to test; that must not
        // read as a pass.
        ASSERT_FALSE(wine.empty() || original.empty() || hold_file.empty() || with_variable.empty()
            || hang.empty() || read_shared.empty() || release_key.empty())
            << "run through the windows preset's ctest, which names the Windows programs";
        place_launcher_in(folder.path());
    }

    void place_launcher_in(const fs::path& where)
    {
        home = where;
        launcher = home / "quellbrand.exe";
        client_path = home / "Quellbrand" / "bin" / "bf_client.exe";
        game_folder = home / "Quellbrand" / "data";
        fs::create_directories(home);
        fs::copy_file(original, launcher);
    }

    ChildResult run(const std::vector<std::string>& arguments,
        std::map<std::string, std::string> variables = {})
    {
        std::vector<std::string> argv = {wine, launcher.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return qb::test::run_child(
            argv, wine_environment(std::move(variables)), 60s, home.string());
    }

    ChildResult sync(const std::string& api, std::map<std::string, std::string> variables = {})
    {
        variables["QB_API"] = api;
        variables["QB_GAME_ADDR"] = "127.0.0.1:14567";
        return run({"--sync"}, std::move(variables));
    }

    // The release as the Windows launcher reads it: signed with the key built into it. A host
    // signing with another key would make every run fail, which is no test of the launcher.
    std::vector<qb::update::File> served(const DevHost& host)
    {
        auto client = qb::net::make_client();
        EXPECT_TRUE(client.ok()) << client.error();
        if (!client)
            return {};
        auto release = qb::update::load_release(
            **client, host.base(), release_key, qb::update::k_windows_release_document);
        EXPECT_TRUE(release.ok()) << release.error();
        return release ? std::move(release).value() : std::vector<qb::update::File> {};
    }

    fs::path destination(const qb::update::File& entry, const fs::path& games) const
    {
        if (entry.name == "launcher")
            return launcher;
        if (entry.name == "client")
            return client_path;
        return games / "Mods" / "bf1942" / "Archives" / entry.name;
    }

    // Every entry of the release is on disk at its Linux name with its size and digest.
    void expect_installed(const std::vector<qb::update::File>& release, const fs::path& games)
    {
        ASSERT_FALSE(release.empty());
        for (const auto& entry : release) {
            SCOPED_TRACE(entry.name);
            fs::path path = destination(entry, games);
            ASSERT_TRUE(fs::is_regular_file(path)) << path;
            std::string bytes = qb::test::read_file(path);
            EXPECT_EQ(bytes.size(), entry.size);
            EXPECT_EQ(sha256_hex(bytes), entry.sha);
        }
    }

    // Leftovers of a download.
    std::vector<std::string> temporary_files() const
    {
        return qb::test::temporary_files(folder.path());
    }

    // The archives of the release, by their place on disk.
    std::vector<fs::path> archive_paths(const std::vector<qb::update::File>& release) const
    {
        std::vector<fs::path> paths;
        for (const auto& entry : release) {
            if (entry.name != "launcher" && entry.name != "client")
                paths.push_back(destination(entry, game_folder));
        }
        return paths;
    }

    // A run that ended well and said nothing. A failed --sync says nothing either, so its
    // reason is in the launcher's log, which a failure shows.
    void expect_quiet_success(const ChildResult& result) const
    {
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0)
            << result.err << "\nthe launcher's log:\n"
            << qb::test::read_file(home / "Quellbrand" / "logs" / "launcher.log");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }

    // Installs the host's release with a first run, which must succeed.
    std::vector<qb::update::File> install(const DevHost& host)
    {
        auto release = served(host);
        auto first = sync(host.base());
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(first.err, "");
        return release;
    }
};

// A failed --sync says nothing (the window shows the text of a failed update; the headless mode
// has nowhere to show it) and ends with status 1.
void expect_quiet_failure(const ChildResult& result)
{
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST_F(WineSync, installs_the_served_release_into_an_empty_folder_then_changes_nothing)
{
    std::vector<qb::update::File> release;
    {
        DevHost host(original);
        ASSERT_FALSE(host.base().empty()) << "the development host did not start";
        release = served(host);
        ASSERT_EQ(release.size(), 5u) << "launcher, client and the three sample archives";
        expect_quiet_success(sync(host.base()));
    }
    expect_installed(release, game_folder);
    EXPECT_EQ(sha256_hex(qb::test::read_file(client_path)),
        sha256_hex(qb::test::read_file(QB_DEVHOST_CLIENT)));
    EXPECT_FALSE(fs::exists(home / "quellbrand.exe.previous"))
        << "the launcher was current and must not have replaced itself";
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});

    // A host started afresh generates its sample archives anew with the same bytes, so the
    // installation is current and nothing may be written.
    std::map<fs::path, Stamp> before;
    for (const auto& entry : release)
        before[destination(entry, game_folder)] = stamp_of(destination(entry, game_folder));
    DevHost restarted(original);
    ASSERT_FALSE(restarted.base().empty());
    expect_quiet_success(sync(restarted.base()));
    for (const auto& [path, stamp] : before) {
        EXPECT_NE(stamp.inode, 0u) << path;
        EXPECT_TRUE(stamp_of(path) == stamp) << path << " was rewritten";
    }
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(WineSync, damaged_files_are_repaired_and_sound_ones_left_alone)
{
    DevHost host(original);
    ASSERT_FALSE(host.base().empty());
    auto release = install(host);
    auto archives = archive_paths(release);
    ASSERT_EQ(archives.size(), 3u);

    // One archive with a byte changed, one cut short, the client gone; the third archive is
    // sound and must not be touched.
    std::string flipped = qb::test::read_file(archives[0]);
    flipped[flipped.size() / 2] ^= 0x20;
    qb::test::write_file(archives[0], flipped);
    std::string cut = qb::test::read_file(archives[1]);
    qb::test::write_file(archives[1], cut.substr(0, cut.size() / 2));
    fs::remove(client_path);
    Stamp sound = stamp_of(archives[2]);

    expect_quiet_success(sync(host.base()));
    expect_installed(release, game_folder);
    EXPECT_TRUE(stamp_of(archives[2]) == sound) << archives[2] << " was rewritten";
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(WineSync, a_kept_part_is_completed_with_the_rest_and_a_wrong_one_fetched_again)
{
    DevHost host(original);
    ASSERT_FALSE(host.base().empty());
    auto release = install(host);
    const qb::update::File* archive = nullptr;
    for (const auto& entry : release) {
        if (entry.name != "launcher" && entry.name != "client"
            && (!archive || entry.size > archive->size))
            archive = &entry;
    }
    ASSERT_TRUE(archive && archive->size > 10000u);
    const fs::path path = destination(*archive, game_folder);
    const std::string whole = qb::test::read_file(path);
    const fs::path partial = path.parent_path() / qb::base::partial_name(archive->sha);
    const fs::path log = home / "Quellbrand" / "logs" / "launcher.log";

    // The part a cut run leaves, and one of the same length with a byte that is not the file's.
    const std::size_t kept = static_cast<std::size_t>(archive->size * 2 / 5 + 3);
    std::string changed = whole.substr(0, kept);
    changed[kept / 2] = static_cast<char>(changed[kept / 2] ^ 0x01);
    const std::string file
        = "file " + archive->name + " (" + std::to_string(archive->size) + " bytes): ";
    struct Case {
        const char* name;
        std::string part;
        std::size_t restarts;
    };
    const Case cases[] = {{"the part a cut run kept", whole.substr(0, kept), 0},
        {"a kept part with one byte changed", changed, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        qb::test::write_file(partial, c.part);
        std::size_t logged_before = qb::test::read_file(log).size();
        expect_quiet_success(sync(host.base()));
        expect_installed(release, game_folder);
        EXPECT_EQ(temporary_files(), std::vector<std::string> {});
        std::string logged = qb::test::read_file(log).substr(logged_before);
        EXPECT_NE(logged.find(file + "going on from the " + std::to_string(kept)
                      + " bytes an earlier run kept"),
            std::string::npos)
            << logged;
        if (c.restarts != 0) {
            EXPECT_NE(
                logged.find(file + "the pieces do not make the file; fetching it from the start"),
                std::string::npos)
                << logged;
        }
        // No other file, and no other answer, was started again.
        std::size_t restarts = 0;
        for (auto at = logged.find("from the start"); at != std::string::npos;
             at = logged.find("from the start", at + 1))
            ++restarts;
        EXPECT_EQ(restarts, c.restarts) << logged;
    }
}

TEST_F(WineSync, an_archive_another_program_holds_open_fails_the_run_and_stays_as_it_was)
{
    DevHost host(original);
    ASSERT_FALSE(host.base().empty());
    auto release = install(host);
    auto archives = archive_paths(release);
    ASSERT_FALSE(archives.empty());

    // The damaged archive must be replaced, which the hold forbids: a Windows program that
    // opened it without delete sharing, as a running game does.
    std::string damaged = qb::test::read_file(archives[0]);
    damaged[0] ^= 0x01;
    qb::test::write_file(archives[0], damaged);
    {
        HeldFile held({wine, hold_file, windows_path(archives[0]), "60"}, wine_environment({}));
        ASSERT_EQ(held.said(), "holding\n");

        // Replacing the file fails with "Access denied. (os error 5)" under Wine, but the
        // headless mode shows no text: the failure is its status, and the file as it was.
        expect_quiet_failure(sync(host.base()));
        EXPECT_EQ(qb::test::read_file(archives[0]), damaged);
        EXPECT_EQ(temporary_files(), std::vector<std::string> {});
        EXPECT_EQ(held.let_go(), std::optional<int>(0)) << "the helper held the file to the end";
    }

    // Once the file is let go, the same run repairs it: the hold was the only obstacle.
    expect_quiet_success(sync(host.base()));
    expect_installed(release, game_folder);
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(WineSync, a_host_publishing_another_launcher_hands_over_to_it_and_it_finishes_the_run)
{
    // Another working launcher: the same program with one byte more at its end, which the
    // Windows loader ignores. The launchers are compared by digest, since a failure message
    // quoting megabytes of an executable would help nobody.
    std::string old_bytes = qb::test::read_file(launcher);
    fs::path newer = folder / "published" / "quellbrand.exe";
    qb::test::write_file(newer, old_bytes + '\n');
    std::string old_sha = sha256_hex(old_bytes);
    std::string new_sha = sha256_hex(old_bytes + '\n');
    DevHost host(newer);
    ASSERT_FALSE(host.base().empty());
    auto release = served(host);
    ASSERT_FALSE(release.empty());
    ASSERT_EQ(release[0].sha, new_sha);

    // The old launcher waits for the new one and ends with its status. Started without --sync,
    // the new one would have stopped with status 101 and a line on standard error; the game
    // files show that it ran the whole update.
    expect_quiet_success(sync(host.base()));
    EXPECT_EQ(sha256_hex(qb::test::read_file(launcher)), new_sha);
    EXPECT_EQ(sha256_hex(qb::test::read_file(home / "quellbrand.exe.previous")), old_sha);
    expect_installed(release, game_folder);
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(WineSync, a_new_launcher_that_never_answers_is_ended_with_its_child_and_never_put_in_place)
{
    // hang.exe neither answers nor ends, and leaves a child of its own holding the run's standard
    // output and error: only when both are ended does the caller learn how the run ended.
    std::string old_sha = sha256_hex(qb::test::read_file(launcher));
    DevHost host(hang);
    ASSERT_FALSE(host.base().empty());
    ChildResult failed = sync(host.base());
    EXPECT_FALSE(failed.timed_out) << "the new launcher's child held the run's streams";
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "child waits\n") << "the child did not run";
    EXPECT_EQ(failed.err, "");
    // Wine lets a stream go when a process is not writing to it, so the streams' end alone does
    // not show that the child was ended; its process does. Ending takes Wine a moment.
    std::vector<pid_t> left = wine_processes_running_from(home);
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !left.empty() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        left = wine_processes_running_from(home);
    }
    EXPECT_EQ(left, std::vector<pid_t> {}) << "the new launcher's child still runs";
    for (pid_t id : left)
        ::kill(id, SIGKILL);
    EXPECT_EQ(sha256_hex(qb::test::read_file(launcher)), old_sha);
    EXPECT_FALSE(fs::exists(home / "quellbrand.exe.previous"));
    EXPECT_FALSE(fs::exists(client_path));
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(WineSync, a_kill_at_any_step_of_the_hand_over_leaves_a_launcher_that_starts_and_repairs)
{
    std::string old_bytes = qb::test::read_file(launcher);
    fs::path newer = folder / "published" / "quellbrand.exe";
    qb::test::write_file(newer, old_bytes + '\n');
    const std::string old_sha = sha256_hex(old_bytes);
    const std::string new_sha = sha256_hex(old_bytes + '\n');
    fs::path previous = home / "quellbrand.exe.previous";
    enum class At { old_launcher, nothing, new_launcher };
    struct Case {
        // The step at which the old launcher is killed (QB_TEST_KILL_AT).
        std::string step;
        // The launcher the host publishes.
        std::string published;
        At at;
    };
    const std::vector<Case> cases = {
        // Killed while it waits for the probe's answer, with probes that answer, hang with a
        // child of their own, and die at once (hold_file.exe without its arguments). The probe's
        // job ends with the killed launcher.
        {"probe started", newer.string(), At::old_launcher},
        {"probe started", hang, At::old_launcher},
        {"probe started", hold_file, At::old_launcher},
        {"probe confirmed", newer.string(), At::old_launcher},
        // The one moment that Windows leaves: between the rename of the running launcher to its
        // previous copy and the rename of the new one into its place.
        {"previous copy kept", newer.string(), At::nothing},
        {"launcher replaced", newer.string(), At::new_launcher},
        // The successor of --sync ends with the launcher that waits for it.
        {"successor started", newer.string(), At::new_launcher},
        {"successor confirmed", newer.string(), At::new_launcher},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step + " with " + fs::path(c.published).filename().string());
        fs::copy_file(original, launcher, fs::copy_options::overwrite_existing);
        fs::remove(previous);
        fs::remove_all(home / "Quellbrand");
        {
            DevHost host(c.published);
            ASSERT_FALSE(host.base().empty());
            auto killed = sync(host.base(), {{"QB_TEST_KILL_AT", c.step}});
            EXPECT_FALSE(killed.timed_out) << "something of the hand-over outlived the launcher";
            EXPECT_EQ(killed.status, 137)
                << killed.err << "\nthe launcher's log:\n"
                << qb::test::read_file(home / "Quellbrand" / "logs" / "launcher.log");
        }
        if (fs::exists(previous)) {
            EXPECT_EQ(sha256_hex(qb::test::read_file(previous)), old_sha);
        }
        switch (c.at) {
        case At::old_launcher:
            EXPECT_EQ(sha256_hex(qb::test::read_file(launcher)), old_sha);
            break;
        case At::new_launcher:
            EXPECT_EQ(sha256_hex(qb::test::read_file(launcher)), new_sha);
            break;
        case At::nothing: {
            // Nothing at the launcher's path can start; the old launcher lies under the previous
            // copy's name and the verified new one under its temporary name. A person puts the
            // old one back, as here, and the next start repairs the rest.
            EXPECT_FALSE(fs::exists(launcher));
            std::vector<std::string> left = temporary_files();
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(sha256_hex(qb::test::read_file(left[0])), new_sha);
            fs::rename(previous, launcher);
            break;
        }
        }

        // Whatever is at the launcher's path starts and finishes the update.
        DevHost repair(newer);
        ASSERT_FALSE(repair.base().empty());
        auto release = served(repair);
        expect_quiet_success(sync(repair.base()));
        EXPECT_EQ(sha256_hex(qb::test::read_file(launcher)), new_sha);
        EXPECT_EQ(sha256_hex(qb::test::read_file(previous)), old_sha);
        expect_installed(release, game_folder);
        EXPECT_EQ(temporary_files(), std::vector<std::string> {});
    }
}

TEST_F(WineSync, linux_and_windows_launchers_install_the_same_client_and_archives_from_one_host)
{
    DevHost host(original);
    ASSERT_FALSE(host.base().empty());
    auto windows_release = served(host);
    ASSERT_EQ(windows_release.size(), 5u);
    auto client = qb::net::make_client();
    ASSERT_TRUE(client.ok()) << client.error();
    auto linux_release = qb::update::load_release(
        **client, host.base(), release_key, qb::update::k_linux_release_document);
    ASSERT_TRUE(linux_release.ok()) << linux_release.error();
    auto lower = [](std::string_view text) {
        std::string lowered(text);
        for (char& c : lowered)
            c = qb::to_ascii_lower(c);
        return lowered;
    };
    if (lower(qb::update::release_key()) != lower(release_key))
        GTEST_SKIP() << "the Linux launcher of this build trusts another key than quellbrand.exe";

    // Each launcher finds itself in its own release; the rest is one set of files.
    EXPECT_EQ(windows_release[0].sha, sha256_hex(qb::test::read_file(original)));
    EXPECT_EQ((*linux_release)[0].sha, sha256_hex(qb::test::read_file(QB_LINUX_LAUNCHER)));
    ASSERT_EQ(linux_release->size(), windows_release.size());
    for (std::size_t i = 1; i < windows_release.size(); ++i) {
        EXPECT_EQ((*linux_release)[i].name, windows_release[i].name);
        EXPECT_EQ((*linux_release)[i].sha, windows_release[i].sha);
    }

    // The Windows launcher under Wine in one folder, the Linux launcher natively in another.
    expect_quiet_success(sync(host.base()));
    fs::path linux_home = folder / "linux";
    fs::create_directories(linux_home);
    fs::path linux_launcher = linux_home / "quellbrand";
    fs::copy_file(QB_LINUX_LAUNCHER, linux_launcher);
    auto linux_run = qb::test::run_child({linux_launcher.string(), "--sync"},
        qb::test::clean_environment({{"QB_API", host.base()}, {"QB_GAME_ADDR", "127.0.0.1:14567"}}),
        60s, linux_home.string());
    expect_quiet_success(linux_run);

    fs::path linux_client = linux_home / "Quellbrand" / "bin" / "bf_client.exe";
    fs::path linux_games = linux_home / "Quellbrand" / "data";
    expect_installed(windows_release, game_folder);
    for (const auto& entry : *linux_release) {
        if (entry.name == "launcher")
            continue;
        SCOPED_TRACE(entry.name);
        fs::path windows_copy = destination(entry, game_folder);
        fs::path linux_copy = entry.name == "client"
            ? linux_client
            : linux_games / "Mods" / "bf1942" / "Archives" / entry.name;
        EXPECT_EQ(sha256_hex(qb::test::read_file(linux_copy)), entry.sha);
        EXPECT_TRUE(qb::test::read_file(linux_copy) == qb::test::read_file(windows_copy));
    }
    EXPECT_FALSE(fs::exists(home / "quellbrand.exe.previous"));
    EXPECT_FALSE(fs::exists(linux_home / "quellbrand.exe.previous"));
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(WineSync, a_host_offering_a_linux_launcher_to_windows_is_refused_and_nothing_changes)
{
    // An installed game whose archive a run would repair.
    std::vector<qb::update::File> release;
    {
        DevHost sound(original);
        ASSERT_FALSE(sound.base().empty());
        release = install(sound);
    }
    auto archives = archive_paths(release);
    ASSERT_FALSE(archives.empty());
    std::string damaged = qb::test::read_file(archives[0]);
    damaged[0] ^= 0x01;
    qb::test::write_file(archives[0], damaged);
    std::map<fs::path, Stamp> before;
    for (const fs::path& path : {launcher, client_path, archives[0]})
        before[path] = stamp_of(path);
    // A rename changes a file's status time: the launcher must not even have been moved aside
    // and back, as a failed hand-over would do.
    struct stat launcher_status { };
    ASSERT_EQ(::stat(launcher.c_str(), &launcher_status), 0);

    // The host offers the Linux launcher to Windows launchers, as a host with one launcher for
    // every system did.
    DevHost wrong(QB_LINUX_LAUNCHER);
    ASSERT_FALSE(wrong.base().empty());
    auto offered = served(wrong);
    ASSERT_FALSE(offered.empty());
    ASSERT_EQ(offered[0].sha, sha256_hex(qb::test::read_file(QB_LINUX_LAUNCHER)));

    expect_quiet_failure(sync(wrong.base()));
    for (const auto& [path, stamp] : before)
        EXPECT_TRUE(stamp_of(path) == stamp) << path << " was changed";
    EXPECT_EQ(qb::test::read_file(archives[0]), damaged);
    struct stat after { };
    ASSERT_EQ(::stat(launcher.c_str(), &after), 0);
    EXPECT_EQ(after.st_ctim.tv_sec, launcher_status.st_ctim.tv_sec) << "the launcher was moved";
    EXPECT_EQ(after.st_ctim.tv_nsec, launcher_status.st_ctim.tv_nsec) << "the launcher was moved";
    EXPECT_FALSE(fs::exists(home / "quellbrand.exe.previous"));
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

// Answers `request` with what the host on 127.0.0.1:`port` answers to the same GET: its status,
// body and content type, or 502 when it gives none.
void relay(int port, const httplib::Request& request, httplib::Response& response)
{
    httplib::Client upstream("127.0.0.1", port);
    upstream.set_read_timeout(20, 0);
    auto answer = upstream.Get(request.path.c_str());
    if (!answer) {
        response.status = 502;
        return;
    }
    response.status = answer->status;
    response.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
}

// A host in front of the development host that holds the release document back until the test
// lets it go, and answers 404 for one file.
class FrontHost {
public:
    FrontHost(int upstream_port, std::string missing_sha)
        : m_upstream_port(upstream_port)
        , m_missing_sha(std::move(missing_sha))
    {
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/v1/releases") {
                std::unique_lock lock(m_mutex);
                m_held = true;
                m_changed.notify_all();
                m_changed.wait_for(lock, 15s, [this] { return m_let_go; });
            }
            if (request.path == "/v1/releases/" + m_missing_sha) {
                response.status = 404;
                return;
            }
            relay(m_upstream_port, request, response);
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(10ms);
    }
    ~FrontHost()
    {
        let_go();
        m_server.stop();
        m_thread.join();
    }
    FrontHost(const FrontHost&) = delete;
    FrontHost& operator=(const FrontHost&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Waits (bounded) until a request for the release document is being held.
    bool wait_until_held()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [this] { return m_held; });
    }
    void let_go()
    {
        std::lock_guard lock(m_mutex);
        m_let_go = true;
        m_changed.notify_all();
    }

private:
    int m_upstream_port;
    std::string m_missing_sha;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_let_go = false;
};

TEST_F(WineSync, the_log_tells_the_run_and_an_editor_reads_it_while_the_launcher_holds_it)
{
    DevHost host(original);
    ASSERT_FALSE(host.base().empty());
    auto release = served(host);
    ASSERT_EQ(release.size(), 5u) << "launcher, client and the three sample archives";
    ASSERT_EQ(release[0].name, "launcher");
    ASSERT_EQ(release[1].name, "client");
    // The client and the first archive are replaced, the second archive fails.
    FrontHost front(host.port(), release[3].sha);
    ChildResult result;
    std::thread running([&] { result = sync(front.base()); });
    struct Join {
        FrontHost& front;
        std::thread& running;
        ~Join()
        {
            front.let_go();
            if (running.joinable())
                running.join();
        }
    } join {front, running};

    // While the launcher waits for the release, it holds its log open, and an editor reads it.
    ASSERT_TRUE(front.wait_until_held()) << "the launcher never asked for the release";
    fs::path log = home / "Quellbrand" / "logs" / "launcher.log";
    ChildResult reader = qb::test::run_child(
        {wine, read_shared, windows_path(log)}, wine_environment({}), 60s, home.string());
    front.let_go();
    EXPECT_EQ(reader.status, 0) << reader.out << reader.err;
    EXPECT_NE(reader.out.find(" --sync sync run from " + front.base() + ", downloading"),
        std::string::npos)
        << reader.out;
    running.join();
    expect_quiet_failure(result);

    std::string text = qb::test::read_file(log);
    EXPECT_TRUE(text.starts_with(reader.out)) << "the editor read the log as it stood";
    EXPECT_EQ(text.find('\r'), std::string::npos) << "lines end in a line feed on Windows too";
    std::vector<std::string> events;
    std::istringstream lines(text);
    const std::regex form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \d+ --sync (.*)$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, form)) << line;
        events.push_back(match[1].str());
    }
    auto heading = [](const qb::update::File& entry) {
        return "file " + entry.name + " (" + std::to_string(entry.size) + " bytes): ";
    };
    const std::string not_found = "HTTP status client error (404 Not Found) for url ("
        + front.base() + "/v1/releases/" + release[3].sha + ")";
    ASSERT_EQ(events.size(), 10u) << text;
    EXPECT_TRUE(std::regex_search(events[0],
        std::regex(R"(^start: Quellbrand launcher [0-9.]+, \w+ build, release key [0-9a-f]{8}, )"
                   R"(Windows [0-9.]+ x86_64 \(Wine [^)]+\), executable Z:\\\\)")))
        << events[0];
    EXPECT_TRUE(events[0].ends_with(
        "; variables: QB_API=" + front.base() + ", QB_GAME_ADDR=127.0.0.1:14567"))
        << events[0];
    EXPECT_EQ(events[1], "library: bf1942");
    EXPECT_EQ(events[2], "sync run from " + front.base() + ", downloading a missing game");
    EXPECT_TRUE(events[3].starts_with("release fetched: 5 entries, ")) << events[3];
    EXPECT_TRUE(events[4].starts_with(heading(release[0]) + "current, checked in ")) << events[4];
    EXPECT_TRUE(events[5].starts_with(heading(release[1]) + "replaced in ")) << events[5];
    EXPECT_TRUE(events[6].starts_with(heading(release[2]) + "replaced in ")) << events[6];
    EXPECT_TRUE(events[7].starts_with(heading(release[3]) + "failed after ")) << events[7];
    EXPECT_TRUE(events[7].ends_with(" ms: " + not_found)) << events[7];
    EXPECT_TRUE(events[8].ends_with(" ms: " + not_found)) << events[8];
    EXPECT_EQ(events[9], "end with status 1");
}

TEST_F(WineSync, the_window_start_stops_with_status_101_and_its_line_on_standard_error)
{
    fs::path library = folder / "games.json";
    struct Case {
        const char* what;
        std::map<std::string, std::string> variables;
        std::string library_text;
        // The whole of standard error. A redirect gets the line's bytes as they are, so it ends
        // in a bare line feed, as on Linux.
        std::string line;
        // A library named as it is, instead of a file holding `library_text`.
        std::string library_path = {};
    };
    // The entry tests (tests/integration/entry_test.cpp) run the other stops of a bad library
    // under Wine too; these are the ones that hang on the Windows path rules, and the end of a
    // window start with a sound library in a prefix without the WebView2 runtime.
    const std::string not_a_file = "Invalid game library: \"The library file is not a regular "
                                   "file (a folder, a device or a pipe)\"\n";
    fs::path pipe = folder / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string no_runtime = "launcher startup failed: the Microsoft Edge WebView2 Runtime "
                                   "is missing; install it from "
                                   "https://go.microsoft.com/fwlink/p/?LinkId=2124703\n";
    const Case cases[] = {
        {"a POSIX client path, relative by the Windows rules", {{"QB_CLIENT", "/opt/bf/c.exe"}}, "",
            "Invalid game library: \"Invalid local game entry\"\n"},
        {"a library entry with a relative client", {},
            R"([{"id": "bf1942-b", "title": "t", "api": "https://a", "client": "bin\\c.exe", )"
            R"("address": "1.2.3.4:5"}])",
            "Invalid game library: \"Invalid local game entry\"\n"},
        {"a sound library", {},
            R"([{"id": "other", "title": "Other", "api": "https://a", )"
            R"("client": "C:\\Games\\other.exe", "address": "1.2.3.4:5"}])",
            no_runtime},
        {"no library file", {}, "", no_runtime},
        // Read, these would never end or never start; each is refused before a byte is read.
        {"a pipe without a writer as the library", {}, "", not_a_file, windows_path(pipe)},
        {"/dev/zero as the library", {}, "", not_a_file, "Z:\\dev\\zero"},
        {"a serial port as the library", {}, "", not_a_file, "\\\\.\\COM1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto variables = c.variables;
        fs::remove(library);
        if (!c.library_text.empty()) {
            qb::test::write_file(library, c.library_text);
            variables["QB_LIBRARY"] = windows_path(library);
        }
        if (!c.library_path.empty())
            variables["QB_LIBRARY"] = c.library_path;
        ChildResult result = run({}, variables);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 101);
        EXPECT_EQ(result.err, c.line);
        EXPECT_EQ(result.out, "");
        // A stop creates nothing beside the launcher but its log, which ends with the stop.
        const fs::path log = fs::path("Quellbrand") / "logs" / "launcher.log";
        for (const auto& item : fs::recursive_directory_iterator(folder.path())) {
            fs::path name = item.path().lexically_relative(folder.path());
            EXPECT_TRUE(name == "quellbrand.exe" || name == "games.json" || name == "pipe.json"
                || name == "Quellbrand" || name == log.parent_path() || name == log)
                << "created " << name;
        }
        std::string text = qb::test::read_file(folder.path() / log);
        // As the log writes every address, without its query.
        std::string stop = qb::system::log_text(c.line.substr(0, c.line.size() - 1));
        EXPECT_NE(text.find(" window stop: " + stop + "\n"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(" window end with status 101\n")) << text;
        fs::remove_all(folder.path() / "Quellbrand");
    }
}

// ---------------------------------------------------------------------------------------------
// TLS: a host on https://localhost with a self-signed certificate, made here. It passes the
// development host's answers through, so the only thing wrong with it is that its certificate
// does not chain to one of the roots built into the launcher.

struct SelfSigned {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();

    SelfSigned()
    {
        if (key == nullptr || certificate == nullptr)
            return;
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
            reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        // It could act as its own root: the only reason to refuse it is that it is not trusted.
        for (auto [nid, value] : {std::pair {NID_subject_alt_name, "DNS:localhost"},
                 std::pair {NID_basic_constraints, "critical,CA:TRUE"},
                 std::pair {NID_key_usage, "critical,keyCertSign,digitalSignature"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            if (extension != nullptr) {
                X509_add_ext(certificate, extension, -1);
                X509_EXTENSION_free(extension);
            }
        }
        X509_sign(certificate, key, EVP_sha256());
    }
    ~SelfSigned()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    SelfSigned(const SelfSigned&) = delete;
    SelfSigned& operator=(const SelfSigned&) = delete;

    std::string pem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, certificate);
        char* bytes = nullptr;
        long length = BIO_get_mem_data(bio, &bytes);
        std::string text(bytes, static_cast<std::size_t>(length));
        BIO_free(bio);
        return text;
    }
};

TEST_F(WineSync, a_host_with_a_self_signed_certificate_is_refused_and_nothing_is_installed)
{
    DevHost host(original);
    ASSERT_FALSE(host.base().empty());
    SelfSigned identity;
    httplib::SSLServer server(identity.certificate, identity.key);
    ASSERT_TRUE(server.is_valid()) << "cpp-httplib cannot serve TLS with the test certificate";
    std::atomic<int> requests {0};
    int upstream_port = host.port();
    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        ++requests;
        relay(upstream_port, request, response);
    });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    struct Stop {
        httplib::SSLServer& server;
        std::thread& serving;
        ~Stop()
        {
            server.stop();
            serving.join();
        }
    } stop {server, serving};
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(10ms);

    // The first control: a client that trusts this very certificate gets the signed release through
    // it by the name localhost, so it is sound but for its trust.
    fs::path root = folder / "root.pem";
    qb::test::write_file(root, identity.pem());
    {
        httplib::SSLClient trusting("localhost", port);
        trusting.set_ca_cert_path(root.string());
        trusting.enable_server_certificate_verification(true);
        trusting.set_connection_timeout(5, 0);
        trusting.set_read_timeout(20, 0);
        auto answer = trusting.Get("/v1/releases");
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
        EXPECT_NE(answer->body.find("\"signature\""), std::string::npos) << answer->body;
    }
    fs::remove(root);
    int after_control = requests.load();
    ASSERT_GE(after_control, 1);

    // The second control: the same launcher installs the same release from the same host over
    // plain HTTP, so the failure below is the refusal and nothing else.
    place_launcher_in(folder / "control");
    expect_quiet_success(sync(host.base()));
    place_launcher_in(folder / "refused");

    std::string before = sha256_hex(qb::test::read_file(launcher));
    expect_quiet_failure(sync("https://localhost:" + std::to_string(port)));
    EXPECT_EQ(requests.load(), after_control) << "a request got through the refused connection";
    EXPECT_EQ(sha256_hex(qb::test::read_file(launcher)), before);
    EXPECT_FALSE(fs::exists(client_path));
    EXPECT_FALSE(fs::exists(game_folder));
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

// ---------------------------------------------------------------------------------------------
// Names outside ASCII: an umlaut (two bytes in UTF-8), a snowman (three) and a game controller
// outside the Basic Multilingual Plane (four, and a surrogate pair in UTF-16). Linux holds the
// names as UTF-8, Windows as UTF-16; Wine converts between the two.

const char* const k_wide_name = "Spiele \u00DCberall \u2603 \U0001F3AE";

TEST_F(WineSync, a_launcher_in_a_folder_named_outside_ascii_installs_below_it)
{
    place_launcher_in(folder / k_wide_name / "Launcher");
    DevHost host(original);
    ASSERT_FALSE(host.base().empty());
    auto release = served(host);
    ASSERT_FALSE(release.empty());

    expect_quiet_success(sync(host.base()));
    expect_installed(release, game_folder);
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(WineSync, the_players_own_game_folder_named_outside_ascii_is_found_and_left_alone)
{
    // QB_GAME_DIR names the player's own game files: the run installs the client, checks that
    // the archives are there and never replaces them.
    DevHost host(original);
    ASSERT_FALSE(host.base().empty());
    auto release = served(host);
    ASSERT_FALSE(release.empty());
    fs::path own = folder / k_wide_name;
    fs::path own_archive = own / "Mods" / "bf1942" / "Archives" / "own.rfa";
    qb::test::write_file(own_archive, "the player's own archive");
    Stamp before = stamp_of(own_archive);

    expect_quiet_success(sync(host.base(), {{"QB_GAME_DIR", windows_path(own)}}));
    EXPECT_TRUE(stamp_of(own_archive) == before);
    EXPECT_EQ(qb::test::read_file(own_archive), "the player's own archive");
    for (const auto& entry : release) {
        if (entry.name == "client") {
            EXPECT_EQ(sha256_hex(qb::test::read_file(client_path)), entry.sha);
        }
    }
    EXPECT_FALSE(fs::exists(game_folder)) << "the default game folder was filled instead";
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});

    // Without its archives the folder is not ready, which is how the run tells that it looked
    // in the right place.
    fs::remove(own_archive);
    expect_quiet_failure(sync(host.base(), {{"QB_GAME_DIR", windows_path(own)}}));
}

// ---------------------------------------------------------------------------------------------
// Names with an unpaired surrogate: no text, but a Windows name all the same (NTFS holds it;
// Wine refuses to make a file of it). Made text and back it would become U+FFFD and name
// another file, so the launcher keeps such a name as a path: the player's own folder or client
// is looked for under it and never written, and nothing goes to the U+FFFD name instead.

// Every path below `root` whose name holds U+FFFD, as Wine writes it in a Linux name.
std::vector<std::string> replacement_names(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.path().filename().string().find("\xEF\xBF\xBD") != std::string::npos)
            found.push_back(item.path().string());
    }
    return found;
}

TEST_F(WineSync, a_game_folder_or_client_named_with_an_unpaired_surrogate_is_the_players_own)
{
    DevHost host(original);
    ASSERT_FALSE(host.base().empty());
    auto release = served(host);
    ASSERT_FALSE(release.empty());
    struct Case {
        const char* what;
        const char* variable;
        std::string value;
        // What the run installs: the client, the archives, or both.
        bool client;
        bool archives;
    };
    // Neither name can be found under Wine, so each run ends as a failure of readiness (status
    // 1), after it brought in line what was the launcher's own to bring.
    const Case cases[] = {
        {"QB_GAME_DIR", "QB_GAME_DIR", windows_path(folder.path()) + "\\my<U+D800>game", true,
            false},
        {"QB_CLIENT", "QB_CLIENT", windows_path(folder.path()) + "\\my<U+D800>client.exe", false,
            true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home / "Quellbrand");
        ChildResult result = qb::test::run_child(
            {wine, with_variable, c.variable, c.value, windows_path(launcher), "--sync"},
            wine_environment({{"QB_API", host.base()}, {"QB_GAME_ADDR", "127.0.0.1:14567"}}), 60s,
            home.string());
        expect_quiet_failure(result);
        EXPECT_EQ(fs::exists(client_path), c.client) << client_path;
        for (const fs::path& archive : archive_paths(release))
            EXPECT_EQ(fs::exists(archive), c.archives) << archive;
        EXPECT_EQ(replacement_names(folder.path()), std::vector<std::string> {});
        EXPECT_EQ(temporary_files(), std::vector<std::string> {});
    }
}

// Signing: operators sign quellbrand.exe with scripts/sign-windows.sh (Debian's osslsigncode)
// before they publish it. The test makes what an operator has, with the openssl program: a
// code-signing certificate in a PKCS #12 file with its password, and a time-stamp authority of
// its own on 127.0.0.1, which answers RFC 3161 requests with `openssl ts -reply`.

// Runs a program found on PATH, in the test's environment with `variables` on top.
ChildResult run_tool(
    std::vector<std::string> argv, std::map<std::string, std::string> variables = {})
{
    argv.insert(argv.begin(), "/usr/bin/env");
    return qb::test::run_child(argv, qb::test::clean_environment(std::move(variables)), 60s);
}

fs::path program_on_path(const std::string& name)
{
    std::string path = required_variable("PATH");
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find(':', start), path.size());
        fs::path candidate = fs::path(path.substr(start, end - start)) / name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

const char* const k_signing_password = "correct horse battery staple";

class Signing {
public:
    explicit Signing(const fs::path& where)
        : m_folder(where)
    {
        fs::create_directories(m_folder);
        qb::test::write_file(password_file(), std::string(k_signing_password) + "\n");
        qb::test::write_file(m_folder / "tsa.cnf",
            "[ tsa ]\ndefault_tsa = test\n[ test ]\nserial = " + (m_folder / "tsa-serial").string()
                + "\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99999.1\n"
                  "digests = sha256, sha384, sha512\naccuracy = secs:1\n"
                  "ess_cert_id_alg = sha256\n");
        qb::test::write_file(m_folder / "tsa-serial", "01\n");
        const std::vector<std::vector<std::string>> steps = {
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=Quellbrand Games test signing", "-addext", "extendedKeyUsage=codeSigning",
                "-addext", "keyUsage=critical,digitalSignature", "-keyout",
                (m_folder / "signing.key").string(), "-out", certificate().string()},
            {"openssl", "pkcs12", "-export", "-inkey", (m_folder / "signing.key").string(), "-in",
                certificate().string(), "-passout", "file:" + password_file().string(), "-out",
                pkcs12().string()},
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=Quellbrand Games test time stamps", "-addext",
                "extendedKeyUsage=critical,timeStamping", "-addext",
                "keyUsage=critical,digitalSignature", "-keyout", (m_folder / "tsa.key").string(),
                "-out", tsa_certificate().string()},
        };
        for (const auto& step : steps) {
            ChildResult made = run_tool(step);
            if (made.status != 0) {
                m_failure = step[1] + ": " + made.err;
                return;
            }
        }
        m_server.Post("/", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            ++m_stamps;
            fs::path query = m_folder / "query.tsq";
            fs::path reply = m_folder / "reply.tsr";
            qb::test::write_file(query, request.body);
            fs::remove(reply);
            ChildResult answered
                = run_tool({"openssl", "ts", "-reply", "-config", (m_folder / "tsa.cnf").string(),
                    "-queryfile", query.string(), "-inkey", (m_folder / "tsa.key").string(),
                    "-signer", tsa_certificate().string(), "-out", reply.string()});
            if (answered.status != 0) {
                response.status = 500;
                return;
            }
            response.set_content(qb::test::read_file(reply), "application/timestamp-reply");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) {
            m_failure = "the time-stamp server found no port";
            return;
        }
        m_serving = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(10ms);
    }
    ~Signing()
    {
        m_server.stop();
        if (m_serving.joinable())
            m_serving.join();
    }
    Signing(const Signing&) = delete;
    Signing& operator=(const Signing&) = delete;

    // Empty when everything was made.
    const std::string& failure() const { return m_failure; }

    fs::path certificate() const { return m_folder / "signing.pem"; }
    fs::path pkcs12() const { return m_folder / "signing.p12"; }
    fs::path password_file() const { return m_folder / "password.txt"; }
    fs::path tsa_certificate() const { return m_folder / "tsa.pem"; }
    std::string timestamp_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int stamps()
    {
        std::lock_guard lock(m_mutex);
        return m_stamps;
    }

    // `osslsigncode verify`, trusting the test's certificate and time-stamp authority alone.
    ChildResult verify(const fs::path& file) const
    {
        return run_tool({"osslsigncode", "verify", "-CAfile", certificate().string(), "-TSA-CAfile",
            tsa_certificate().string(), "-in", file.string()});
    }

private:
    fs::path m_folder;
    std::string m_failure;
    httplib::Server m_server;
    std::thread m_serving;
    int m_port = 0;
    std::mutex m_mutex;
    int m_stamps = 0;
};

// scripts/sign-windows.sh with osslsigncode behind a wrapper that writes down every argument it
// was given, so that the test sees what would have been on the command line.
class SigningScript {
public:
    explicit SigningScript(const fs::path& where)
        : m_folder(where)
    {
        fs::path real = program_on_path("osslsigncode");
        if (real.empty())
            return;
        fs::path wrapper = m_folder / "bin" / "osslsigncode";
        qb::test::write_file(wrapper,
            "#!/bin/sh\nprintf '%s\\n' \"$@\" >>'" + arguments_log().string() + "'\nexec '"
                + real.string() + "' \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        m_found = true;
    }

    bool found() const { return m_found; }
    fs::path arguments_log() const { return m_folder / "osslsigncode-arguments"; }

    ChildResult sign(const std::vector<std::string>& arguments,
        std::map<std::string, std::string> variables = {}) const
    {
        std::vector<std::string> argv = {"/bin/bash", QB_SIGN_SCRIPT};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        variables["PATH"] = (m_folder / "bin").string() + ":" + required_variable("PATH");
        return qb::test::run_child(argv, qb::test::clean_environment(std::move(variables)), 120s);
    }

private:
    fs::path m_folder;
    bool m_found = false;
};

// What is left in a folder besides the names given.
std::vector<std::string> other_names(const fs::path& folder, const std::vector<std::string>& known)
{
    std::vector<std::string> others;
    for (const auto& item : fs::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end())
            others.push_back(name);
    }
    return others;
}

TEST_F(WineSync, the_signing_script_takes_the_password_from_a_file_or_the_environment_alone)
{
    Signing signing(folder / "signing");
    ASSERT_EQ(signing.failure(), "");
    SigningScript script(folder / "script");
    ASSERT_TRUE(script.found()) << "osslsigncode is not installed";
    fs::path out_folder = folder / "out";
    fs::create_directories(out_folder);
    fs::path out = out_folder / "quellbrand.exe";

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> variables;
        int status;
        std::string says; // in standard error, for a failure
    };
    std::string pkcs12 = signing.pkcs12().string();
    const Case cases[] = {
        {"the password from a file",
            {"--pkcs12", pkcs12, "--password-file", signing.password_file().string(), original,
                out.string()},
            {}, 0, ""},
        {"the password from the environment", {"--pkcs12", pkcs12, original, out.string()},
            {{"QB_SIGN_PASSWORD", k_signing_password}}, 0, ""},
        {"a wrong password", {"--pkcs12", pkcs12, original, out.string()},
            {{"QB_SIGN_PASSWORD", "not the password"}}, 1, "signing " + original + " failed"},
        {"no password at all", {"--pkcs12", pkcs12, original, out.string()}, {}, 1,
            "no password: give --password-file FILE or set QB_SIGN_PASSWORD"},
        {"a password on the command line",
            {"--pkcs12", pkcs12, "--password", k_signing_password, original, out.string()}, {}, 2,
            "unknown option --password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qb::test::write_file(out, "what was there before");
        ChildResult result = script.sign(c.arguments, c.variables);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == 0) {
            EXPECT_EQ(result.out, "signed " + out.string() + "\n");
            EXPECT_EQ(signing.verify(out).status, 0) << signing.verify(out).out;
        } else {
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
            EXPECT_EQ(qb::test::read_file(out), "what was there before");
        }
        EXPECT_EQ(other_names(out_folder, {"quellbrand.exe"}), std::vector<std::string> {});
    }
    // The script ran osslsigncode each time it was given a password, and never with the password
    // among its arguments, where any user of the machine could read it.
    std::string arguments = qb::test::read_file(script.arguments_log());
    EXPECT_NE(arguments.find("-readpass\n"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find(k_signing_password), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("not the password"), std::string::npos) << arguments;
}

TEST_F(WineSync, a_signed_launcher_verifies_is_published_by_its_digest_and_replaces_an_unsigned_one)
{
    Signing signing(folder / "signing");
    ASSERT_EQ(signing.failure(), "");
    SigningScript script(folder / "script");
    ASSERT_TRUE(script.found()) << "osslsigncode is not installed";

    // The unsigned build does not verify; signed with a time stamp, the same bytes do.
    EXPECT_NE(signing.verify(original).status, 0);
    fs::path signed_launcher = folder / "published" / "quellbrand.exe";
    fs::create_directories(signed_launcher.parent_path());
    ChildResult signed_now = script.sign(
        {"--pkcs12", signing.pkcs12().string(), "--password-file", signing.password_file().string(),
            "--timestamp", signing.timestamp_url(), original, signed_launcher.string()});
    ASSERT_EQ(signed_now.status, 0) << signed_now.err;
    EXPECT_GE(signing.stamps(), 1) << "the time-stamp server was never asked";
    ChildResult verified = signing.verify(signed_launcher);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("Timestamp Server Signature verification: ok"), std::string::npos)
        << verified.out;

    std::string signed_bytes = qb::test::read_file(signed_launcher);
    std::string unsigned_bytes = qb::test::read_file(original);
    ASSERT_NE(sha256_hex(signed_bytes), sha256_hex(unsigned_bytes));

    // The release names the signed file, and the unsigned launcher hands over to it: the signed
    // one starts under Wine, confirms its start and finishes the run.
    DevHost host(signed_launcher);
    ASSERT_FALSE(host.base().empty());
    auto release = served(host);
    ASSERT_FALSE(release.empty());
    ASSERT_EQ(release[0].name, "launcher");
    EXPECT_EQ(release[0].sha, sha256_hex(signed_bytes));
    expect_quiet_success(sync(host.base()));
    EXPECT_EQ(sha256_hex(qb::test::read_file(launcher)), sha256_hex(signed_bytes));
    EXPECT_EQ(sha256_hex(qb::test::read_file(home / "quellbrand.exe.previous")),
        sha256_hex(unsigned_bytes));
    expect_installed(release, game_folder);
    EXPECT_EQ(signing.verify(launcher).status, 0) << "the installed launcher lost its signature";

    // The signed launcher, now in place, runs the next update itself and finds nothing to do.
    Stamp before = stamp_of(launcher);
    expect_quiet_success(sync(host.base()));
    EXPECT_TRUE(stamp_of(launcher) == before);
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

} // namespace
