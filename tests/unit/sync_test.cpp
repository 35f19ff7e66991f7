// sync_files over a scripted client and a temporary installation. Each run's target is made
// from the game entry as the launcher makes it (sync_target).

#include "../support/executables.h"
#include "../support/fake_http.h"
#include "../support/release_signing.h"
#include "../support/temp_folder.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/path_text.h"
#include "launcher/sync_target.h"
#include "system/file_lock.h"
#include "system/log.h"
#include "update/sync.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

namespace qb::update {
namespace {

using test::FakeClient;
using test::read_file;
using test::SigningKey;
using test::TempFolder;
using test::write_file;

const std::string k_api = "https://host.test";
// The release document of this build's own system.
const std::string k_document = k_api + std::string(own_release_document().path);
const std::string k_ready_text
    = "Client ready. Set QB_GAME_DIR to your game data or publish archives.";

std::string sha_of(const std::string& content)
{
    crypto::Digest digest = crypto::sha256(content);
    return to_hex(digest);
}

class SyncFiles : public ::testing::Test {
protected:
    TempFolder folder;
    SigningKey key = SigningKey::generate();
    // The last run's client, kept for inspection after the run has dropped its own.
    std::unique_ptr<FakeClient> client;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::vector<std::string>> started;

    // With its extension, as on Windows, where "quellbrand" would be the same name as the
    // "Quellbrand" folder beside it.
    std::filesystem::path launcher = folder / "quellbrand.exe";
    std::filesystem::path game_folder = folder / "Quellbrand/data";
    std::filesystem::path archives = game_folder / "Mods/bf1942/Archives";
    std::filesystem::path lock_file = folder / "Quellbrand/update.lock";
    launcher::Game game;
    std::string launcher_content = "the launcher";
    // Threads a run may use; 0 for the machine's cores.
    unsigned parallelism = 0;
    std::vector<Progress> reports;
    // Run inside the hand-over's start and exit.
    std::function<void()> on_start;
    std::function<void()> on_exit;

    void SetUp() override
    {
        write_file(launcher, launcher_content);
        game.id = "bf1942";
        game.api = k_api;
        game.client = folder / "Quellbrand/bin/bf_client.exe";
        game.game_folder = game_folder;
        add("launcher", launcher_content);
    }

    void add(const std::string& name, const std::string& content)
    {
        entries.emplace_back(name, content);
    }

    // The release as it stands, served by a fresh client for each run.
    std::unique_ptr<FakeClient> serve()
    {
        auto fake = std::make_unique<FakeClient>();
        std::string payload = "[";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& [name, content] = entries[i];
            payload += (i ? "," : "")
                + test::entry_json(name, sha_of(content), std::to_string(content.size()));
            fake->answer(k_api + "/v1/releases/" + sha_of(content), content);
        }
        payload += "]";
        fake->answer(k_document, key.document(payload));
        return fake;
    }

    Result<std::string> run(bool download, std::unique_ptr<FakeClient> fake = nullptr)
    {
        if (!fake)
            fake = serve();
        client = std::move(fake);
        SyncContext context;
        context.make_client = [this]() -> Result<std::unique_ptr<net::Client>> {
            return std::unique_ptr<net::Client>(std::make_unique<test::ForwardingClient>(*client));
        };
        context.launcher = launcher;
        context.handover.arguments = {"--sync"};
        context.handover.probe
            = [](const std::filesystem::path&, const std::vector<std::string>&) -> Result<void> {
            return {};
        };
        context.handover.start = [this](const std::filesystem::path&,
                                     const std::vector<std::string>& arguments) -> Result<void> {
            started.push_back(arguments);
            if (on_start)
                on_start();
            return {};
        };
        context.handover.exit = [this] {
            if (on_exit)
                on_exit();
        };
        context.release_key = key.public_hex();
        context.lock_file = lock_file;
        context.parallelism = parallelism;
        reports.clear();
        context.progress = [this](const Progress& progress) { reports.push_back(progress); };
        return sync_files(qb::launcher::sync_target(game), download, context);
    }

    // File requests of the last run (everything after the release document).
    std::vector<std::string> file_requests() const
    {
        std::vector<std::string> urls;
        for (const auto& request : client->requests()) {
            if (request.url != k_document)
                urls.push_back(request.url);
        }
        return urls;
    }
};

TEST_F(SyncFiles, installs_then_finds_everything_current)
{
    add("client", "client program");
    add("Bf1942.rfa", "archive one");
    add("maps/desert.rfa", "archive two");
    write_file(archives / "unlisted.txt", "mine");

    auto first = run(true);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, "Ready \u00B7 3 files updated");
    EXPECT_EQ(read_file(game.client), "client program");
    EXPECT_EQ(read_file(archives / "Bf1942.rfa"), "archive one");
    EXPECT_EQ(read_file(archives / "maps/desert.rfa"), "archive two");
    EXPECT_TRUE(started.empty());

    auto second = run(false);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, "Ready \u00B7 0 files updated");
    EXPECT_TRUE(file_requests().empty());
    EXPECT_EQ(read_file(archives / "unlisted.txt"), "mine");
}

TEST_F(SyncFiles, a_game_folder_beyond_ascii_is_filled_under_its_own_name)
{
    // The release's names are UTF-8 texts joined below the folder; on Windows they must become
    // the same characters in UTF-16, not one character per byte.
    const std::string name = "\xC3\x9C"
                             "berfall \xE2\x98\x83 \xF0\x9F\x8E\xAE";
    game_folder = folder / "Spiele" / base::path_from_utf8(name);
    archives = game_folder / "Mods/bf1942/Archives";
    game.game_folder = game_folder;
    add("client", "client program");
    add("Bf1942.rfa", "archive one");
    add("maps/desert.rfa", "archive two");

    auto outcome = run(true);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "Ready \u00B7 3 files updated");
    auto listing = base::list_folder(folder / "Spiele");
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ(listing->front().name, name);
    std::vector<std::string> archive_names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(archives))
        archive_names.push_back(base::utf8_from_path(item.path().filename()));
    std::sort(archive_names.begin(), archive_names.end());
    EXPECT_EQ(archive_names, (std::vector<std::string> {"Bf1942.rfa", "desert.rfa", "maps"}));
#ifdef _WIN32
    EXPECT_TRUE(
        std::filesystem::is_regular_file(folder / L"Spiele" / L"\u00DCberfall \u2603 \U0001F3AE"
            / L"Mods" / L"bf1942" / L"Archives" / L"maps" / L"desert.rfa"));
#endif
}

TEST_F(SyncFiles, without_download_a_missing_game_is_not_fetched)
{
    add("client", "client program");
    add("Bf1942.rfa", "archive one");
    auto outcome = run(false);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "Download game to begin");
    EXPECT_TRUE(file_requests().empty());
    EXPECT_FALSE(std::filesystem::exists(game.client));
    EXPECT_FALSE(std::filesystem::exists(archives));

    // A client alone is not an installed game either.
    write_file(game.client, "client program");
    auto still = run(false);
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(*still, "Download game to begin");
}

TEST_F(SyncFiles, without_download_an_installed_game_is_updated)
{
    add("client", "client program");
    add("Bf1942.rfa", "archive one");
    add("Other.rfa", "archive two");
    write_file(game.client, "old client");
    write_file(archives / "Bf1942.rfa", "archive one");
    auto outcome = run(false);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "Ready \u00B7 2 files updated");
    EXPECT_EQ(read_file(game.client), "client program");
    EXPECT_EQ(read_file(archives / "Other.rfa"), "archive two");
}

TEST_F(SyncFiles, a_different_launcher_is_replaced_first_even_without_download)
{
    entries[0].second = test::own_kind_program("the new launcher");
    add("client", "client program");
    auto outcome = run(false);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::vector<std::string> {"--sync"});
    EXPECT_EQ(read_file(launcher), test::own_kind_program("the new launcher"));
    EXPECT_EQ(read_file(folder / "quellbrand.exe.previous"), "the launcher");
    // Nothing after the hand-over ran.
    EXPECT_EQ(file_requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(game.client));
}

TEST_F(SyncFiles, a_launcher_for_another_system_fails_the_run_before_any_file_changes)
{
    // An installation with an old client and archive, which a run would otherwise replace.
    write_file(game.client, "old client");
    write_file(archives / "Bf1942.rfa", "old archive");
    entries[0].second = test::foreign_kind_program("the other system's launcher");
    add("client", "client program");
    add("Bf1942.rfa", "archive one");

    auto outcome = run(true);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("The release's launcher is a ")) << outcome.error();
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(read_file(launcher), launcher_content);
    EXPECT_FALSE(std::filesystem::exists(folder / "quellbrand.exe.previous"));
    EXPECT_EQ(read_file(game.client), "old client");
    EXPECT_EQ(read_file(archives / "Bf1942.rfa"), "old archive");
    EXPECT_EQ(file_requests().size(), 1u) << "only the launcher was fetched";
    EXPECT_TRUE(test::temporary_files(folder.path()).empty());
}

TEST_F(SyncFiles, a_host_without_this_systems_document_changes_nothing)
{
    write_file(game.client, "old client");
    add("client", "client program");
    add("Bf1942.rfa", "archive one");
    // The host serves the files but no document for this system: its answer is a 404.
    auto without = std::make_unique<FakeClient>();
    for (const auto& [name, content] : entries)
        without->answer(k_api + "/v1/releases/" + sha_of(content), content);

    auto outcome = run(true, std::move(without));
    ASSERT_FALSE(outcome);
    if (own_release_document().missing.empty())
        EXPECT_EQ(outcome.error(), *net::status_failure(404, k_document));
    else
        EXPECT_EQ(outcome.error(), "This host publishes no release for Linux");
    EXPECT_EQ(client->requests().size(), 1u) << "nothing is fetched after the document";
    EXPECT_EQ(read_file(game.client), "old client");
    EXPECT_FALSE(std::filesystem::exists(archives));
    EXPECT_EQ(read_file(launcher), launcher_content);
}

TEST_F(SyncFiles, incomplete_releases)
{
    // No launcher entry: refused before any file is compared or fetched.
    entries.clear();
    add("client", "client program");
    auto no_launcher = run(true);
    ASSERT_FALSE(no_launcher);
    EXPECT_EQ(no_launcher.error(), "Incomplete release");
    EXPECT_TRUE(file_requests().empty());

    entries.clear();
    auto empty = run(true);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Incomplete release");

    // No client entry while the client is ours to keep.
    add("launcher", launcher_content);
    add("Bf1942.rfa", "archive one");
    auto no_client = run(true);
    ASSERT_FALSE(no_client);
    EXPECT_EQ(no_client.error(), "Incomplete release");
    EXPECT_FALSE(std::filesystem::exists(archives));
}

TEST_F(SyncFiles, the_players_own_client_is_left_alone)
{
    game.own_client = true;
    add("Bf1942.rfa", "archive one");
    auto missing = run(true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Check QB_CLIENT");
    // The archives were brought in line before the client was found missing.
    EXPECT_EQ(read_file(archives / "Bf1942.rfa"), "archive one");

    add("client", "client program");
    write_file(game.client, "the user's own client");
    auto outcome = run(true);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "Ready \u00B7 0 files updated");
    EXPECT_EQ(read_file(game.client), "the user's own client");
}

TEST_F(SyncFiles, the_players_own_archives_are_left_alone)
{
    game.own_game_folder = true;
    add("client", "client program");
    add("Bf1942.rfa", "archive one");
    auto empty_folder = run(true);
    ASSERT_FALSE(empty_folder);
    EXPECT_EQ(empty_folder.error(), k_ready_text);
    EXPECT_EQ(file_requests().size(), 1u);

    write_file(archives / "USER.RFA", "the user's archive");
    auto outcome = run(true);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "Ready \u00B7 0 files updated");
    EXPECT_FALSE(std::filesystem::exists(archives / "Bf1942.rfa"));
}

TEST_F(SyncFiles, readiness_looks_only_at_the_archives_folder_itself)
{
    add("client", "client program");
    add("maps/desert.rfa", "archive in a subfolder");
    auto outcome = run(true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), k_ready_text);
    EXPECT_EQ(read_file(archives / "maps/desert.rfa"), "archive in a subfolder");

    // A name that is only an extension has none.
    write_file(archives / ".rfa", "x");
    auto hidden = run(true);
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error(), k_ready_text);

    // A folder named like an archive counts, and so does a capital suffix.
    std::filesystem::create_directory(archives / "folder.Rfa");
    auto with_folder = run(true);
    ASSERT_TRUE(with_folder) << with_folder.error();
    EXPECT_EQ(*with_folder, "Ready \u00B7 0 files updated");
}

TEST_F(SyncFiles, an_entry_listed_twice_is_counted_once)
{
    add("client", "client program");
    add("Bf1942.rfa", "archive one");
    add("Bf1942.rfa", "archive one");
    auto outcome = run(true);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "Ready \u00B7 2 files updated");
}

TEST_F(SyncFiles, a_hosts_failure_text_reaches_the_log_escaped_on_one_line)
{
    add("client", "client program");
    add("Bf1942.rfa", "archive one");
    // A text as a host could make the HTTP client report, which tries to end the line, forge
    // another one and colour the terminal that shows the log.
    const std::string text
        = "connection reset\n2027-01-01T00:00:00.000Z 1 --sync sync run done: \x1B[32mReady";
    auto broken = serve();
    broken->fail_with(k_api + "/v1/releases/" + sha_of("archive one"), text);
    std::filesystem::path logs = folder / "logs";
    system::open_process_log(logs, "--sync");
    auto outcome = run(true, std::move(broken));
    system::close_process_log();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), text) << "the run's own text is unchanged";

    std::string escaped
        = "connection reset\\n2027-01-01T00:00:00.000Z 1 --sync sync run done: \\x1B[32mReady";
    std::vector<std::string> events;
    std::istringstream lines(read_file(logs / "launcher.log"));
    for (std::string line; std::getline(lines, line);)
        events.push_back(line.substr(line.find(" --sync ") + 8));
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], "sync run from https://host.test, downloading a missing game");
    EXPECT_EQ(events[1], "release fetched: 3 entries, 37 bytes");
    EXPECT_TRUE(std::regex_match(
        events[4], std::regex("file Bf1942\\.rfa \\(11 bytes\\): failed after [0-9]+ ms: .*")))
        << events[4];
    EXPECT_TRUE(events[4].ends_with(": " + escaped)) << events[4];
    EXPECT_TRUE(events[5].starts_with("sync run failed after ")) << events[5];
    EXPECT_TRUE(events[5].ends_with(": " + escaped)) << events[5];
}

TEST_F(SyncFiles, a_failure_at_the_fifth_archive_keeps_the_first_four)
{
    add("client", "client program");
    for (int i = 1; i <= 6; ++i)
        add("a" + std::to_string(i) + ".rfa", "archive " + std::to_string(i));
    // One thread goes through the list in order; four may have fetched the sixth archive
    // already, which must then not be put in place.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::filesystem::remove_all(game_folder);
        parallelism = threads;
        auto broken = serve();
        broken->answer(k_api + "/v1/releases/" + sha_of("archive 5"), "archive 5 but longer");
        auto outcome = run(true, std::move(broken));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "Download verification failed");
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(read_file(archives / ("a" + std::to_string(i) + ".rfa")),
                "archive " + std::to_string(i));
        EXPECT_FALSE(std::filesystem::exists(archives / "a5.rfa"));
        EXPECT_FALSE(std::filesystem::exists(archives / "a6.rfa"));
        EXPECT_EQ(test::temporary_files(folder.path()), std::vector<std::string> {});
        if (threads == 1) {
            // Later entries were not even fetched.
            EXPECT_EQ(file_requests().size(), 6u);
        }

        auto again = run(true);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, "Ready \u00B7 2 files updated");
    }
}

TEST_F(SyncFiles, a_parallel_check_finds_the_one_bad_archive_among_eight)
{
    add("client", "client program");
    for (int i = 1; i <= 8; ++i)
        add("a" + std::to_string(i) + ".rfa", std::string(300000 + i, static_cast<char>('a' + i)));
    parallelism = 8;
    auto installed = run(true);
    ASSERT_TRUE(installed) << installed.error();
    // The same size with one byte changed: only its digest tells.
    std::string sixth = read_file(archives / "a6.rfa");
    sixth[150000] ^= 1;
    write_file(archives / "a6.rfa", sixth);

    auto repaired = run(true);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(*repaired, "Ready \u00B7 1 files updated");
    EXPECT_EQ(file_requests(),
        std::vector<std::string> {k_api + "/v1/releases/" + sha_of(entries[7].second)});
    EXPECT_EQ(read_file(archives / "a6.rfa"), entries[7].second);

    // The check counted every byte of the nine files compared, the download those of the one.
    std::uint64_t compared = 0;
    for (std::size_t i = 1; i < entries.size(); ++i)
        compared += entries[i].second.size();
    ASSERT_FALSE(reports.empty());
    auto last_check = std::find_if(reports.rbegin(), reports.rend(),
        [](const Progress& p) { return p.phase == Phase::checking; });
    ASSERT_NE(last_check, reports.rend());
    EXPECT_EQ(last_check->files_done, 9u);
    EXPECT_EQ(last_check->files_total, 9u);
    EXPECT_EQ(last_check->bytes_done, compared);
    EXPECT_EQ(last_check->bytes_total, compared);
    EXPECT_EQ(reports.back().phase, Phase::downloading);
    EXPECT_EQ(reports.back().files_done, 1u);
    EXPECT_EQ(reports.back().files_total, 1u);
    EXPECT_EQ(reports.back().bytes_done, sixth.size());
    EXPECT_EQ(reports.back().bytes_total, sixth.size());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const Progress& now = reports[i];
        EXPECT_LE(now.bytes_done, now.bytes_total);
        EXPECT_LE(now.files_done, now.files_total);
        if (now.phase == reports[i - 1].phase) {
            EXPECT_GE(now.bytes_done, reports[i - 1].bytes_done);
        }
    }
}

TEST_F(SyncFiles, failures_before_any_file)
{
    game.game_folder.reset();
    add("client", "client program");
    auto no_folder = run(true);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Invalid game entry: its arguments name no game folder");

    SyncContext context;
    context.lock_file = lock_file;
    context.make_client
        = []() -> Result<std::unique_ptr<net::Client>> { return fail("no client here"); };
    auto no_client = sync_files(qb::launcher::sync_target(game), true, context);
    ASSERT_FALSE(no_client);
    EXPECT_EQ(no_client.error(), "no client here");

    // A release that does not verify ends the run before the launcher is even looked at.
    context.make_client = [this]() -> Result<std::unique_ptr<net::Client>> {
        return std::unique_ptr<net::Client>(serve());
    };
    context.release_key = SigningKey::generate().public_hex();
    context.launcher = launcher;
    std::string before = read_file(launcher);
    entries[0].second = "a newer launcher";
    auto unsigned_release = sync_files(qb::launcher::sync_target(game), true, context);
    ASSERT_FALSE(unsigned_release);
    EXPECT_EQ(unsigned_release.error(), "Invalid update signature");
    EXPECT_EQ(read_file(launcher), before);
}

// Whether another run could take the update lock right now. A lock taken here is given back at
// once.
bool lock_is_free(const std::filesystem::path& lock_file)
{
    auto lock = system::FileLock::try_lock(lock_file);
    return lock && lock->has_value();
}

TEST_F(SyncFiles, a_run_while_another_holds_the_lock_changes_nothing)
{
    add("client", "client program");
    add("a.rfa", "archive");
    std::filesystem::create_directories(lock_file.parent_path());
    auto other = system::FileLock::try_lock(lock_file);
    ASSERT_TRUE(other && other->has_value());

    auto refused = run(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Already updating");
    EXPECT_TRUE(client->requests().empty()) << "a refused run asks the host for nothing";
    EXPECT_FALSE(std::filesystem::exists(game.client));

    other->reset();
    auto after = run(true);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, "Ready \u00B7 2 files updated");
    EXPECT_TRUE(lock_is_free(lock_file)) << "a finished run gives the lock back";
}

TEST_F(SyncFiles, the_lock_covers_the_hand_over_and_is_given_up_before_the_end)
{
    add("client", "client program");
    entries[0].second = test::own_kind_program("a newer launcher");
    std::optional<bool> free_at_start;
    std::optional<bool> free_at_exit;
    on_start = [&] { free_at_start = lock_is_free(lock_file); };
    on_exit = [&] { free_at_exit = lock_is_free(lock_file); };

    auto outcome = run(true);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "Launcher replaced");
    EXPECT_EQ(free_at_start, false) << "a failed start is undone under the lock";
    EXPECT_EQ(free_at_exit, true) << "the successor's run must be able to take the lock";
}

// Leftovers of interrupted runs, and names that only look like them, planted in folders.
struct Leftovers {
    // The updater's own form: an interrupted run's temporary files.
    static inline const std::vector<std::string> k_leftovers
        = {".quellbrand-Ab3xY9.tmp", ".quellbrand-000000.tmp", ".quellbrand-zzzzzz.tmp"};
    // Every kept name differs from the leftovers in more than case, since Windows does not tell
    // ".TMP" from ".tmp" in a file name. The first is the form other programs use (and this
    // launcher once did).
    static inline const std::vector<std::string> k_kept = {".tmpAbC123", ".quellbrand-Ab3xY.tmp",
        ".quellbrand-Ab3xY9z.tmp", ".quellbrand-Ab_xY9.tmp", "a.quellbrand-Keep01.tmp",
        ".QUELLBRAND-Keep02.TMP", ".quellbrand-Keep03.tmp.rfa", ".quellbrand-Keep04", "notes.txt"};
    // A folder of the leftovers' form is nothing the updater made.
    static inline const std::string k_folder = ".quellbrand-Folder.tmp";

    static void plant(const std::filesystem::path& folder)
    {
        for (const std::string& name : k_leftovers)
            write_file(folder / name, "left over");
        for (const std::string& name : k_kept)
            write_file(folder / name, "someone else's");
        std::filesystem::create_directories(folder / k_folder / "inside");
    }

    // Whether the leftovers in `folder` are gone (`cleared`) or all still there, and everything
    // else is as it was planted.
    static void expect(const std::filesystem::path& folder, bool cleared)
    {
        SCOPED_TRACE(base::utf8_from_path(folder));
        for (const std::string& name : k_leftovers)
            EXPECT_EQ(std::filesystem::exists(folder / name), !cleared) << name;
        for (const std::string& name : k_kept)
            EXPECT_EQ(read_file(folder / name), "someone else's") << name;
        EXPECT_TRUE(std::filesystem::is_directory(folder / k_folder / "inside"));
    }
};

TEST_F(SyncFiles, leftovers_are_cleared_wherever_the_release_writes_on_every_run)
{
    add("client", "client program");
    add("a.rfa", "archive");
    add("maps/desert.rfa", "archive in a subfolder");
    std::filesystem::path client_folder = game.client.parent_path();
    // Every folder this release can write a file into, and two that it cannot.
    const std::vector<std::filesystem::path> written
        = {folder.path(), client_folder, archives, archives / "maps"};
    const std::vector<std::filesystem::path> not_written
        = {game_folder, folder / "Quellbrand", archives / "unlisted"};

    const std::string client_url = k_api + "/v1/releases/" + sha_of("client program");
    // One file at a time, so that a run that fails at its first file asks for no other.
    parallelism = 1;
    struct Case {
        const char* what;
        // Prepares the installation; the run then ends with `outcome`, after asking for
        // `requests` files.
        std::function<void()> prepare;
        bool download;
        std::string outcome;
        std::size_t requests;
        std::function<void(FakeClient&)> break_host;
    };
    const std::vector<Case> cases = {
        // Nothing to fetch into any of them, the launcher's folder included.
        {"a run that finds everything current", [&] { ASSERT_TRUE(run(true)); }, true,
            "Ready \u00B7 0 files updated", 0, nullptr},
        {"a run that finds no game to update", [] {}, false, "Download game to begin", 0, nullptr},
        // The leftovers were cleared before the first file was looked at.
        {"a run that fails at its first file", [] {}, true, *net::status_failure(500, client_url),
            1,
            [&](FakeClient& host) {
                host.fail_with(client_url, *net::status_failure(500, client_url));
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder / "Quellbrand");
        c.prepare();
        for (const auto& place : written)
            Leftovers::plant(place);
        for (const auto& place : not_written)
            Leftovers::plant(place);

        auto host = serve();
        if (c.break_host)
            c.break_host(*host);
        auto outcome = run(c.download, std::move(host));
        EXPECT_EQ(outcome ? *outcome : outcome.error(), c.outcome);
        EXPECT_EQ(file_requests().size(), c.requests);
        for (const auto& place : written)
            Leftovers::expect(place, true);
        for (const auto& place : not_written)
            Leftovers::expect(place, false);
    }
}

TEST_F(SyncFiles, the_players_own_client_and_archives_are_not_swept)
{
    add("client", "client program");
    add("a.rfa", "archive");
    write_file(game.client, "the player's client");
    write_file(archives / "a.rfa", "the player's archive");
    game.own_client = true;
    game.own_game_folder = true;
    for (const auto& place : {folder.path(), game.client.parent_path(), archives})
        Leftovers::plant(place);

    auto outcome = run(true);
    ASSERT_TRUE(outcome) << outcome.error();
    Leftovers::expect(folder.path(), true);
    Leftovers::expect(game.client.parent_path(), false);
    Leftovers::expect(archives, false);
}

} // namespace
} // namespace qb::update
