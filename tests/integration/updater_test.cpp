// The updater against a real HTTP host on 127.0.0.1: every way the host can misbehave, and the
// real launcher executable in its --sync mode installing, repairing and replacing itself.

#include "../support/child.h"
#include "../support/executables.h"
#include "../support/release_host.h"
#include "../support/script_launcher.h"
#include "../support/temp_folder.h"
#include "base/files.h"
#include "update/download.h"
#include "update/release_fetch.h"
#include "update/sync.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace qb::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Fault;
using test::ReleaseHost;
using test::TempFolder;

// Stalled answers fail after this instead of after a minute.
constexpr std::chrono::seconds k_test_stall_limit {1};

std::unique_ptr<net::Client> test_client()
{
    net::ClientOptions options;
    options.stall_limit = k_test_stall_limit;
    auto client = net::make_client(options);
    if (!client)
        throw std::runtime_error(client.error());
    return std::move(*client);
}

// Proof that a file was not touched. Equal bytes are not enough: a file replaced by an identical
// one has another inode, and one rewritten in place has another modification time.
struct Snapshot {
    std::string content;
    ino_t inode = 0;
    std::int64_t mtime_ns = 0;
};

// A file that cannot be examined gives the default value with empty content and zeros, so two
// snapshots of a missing file are equal.
Snapshot snapshot(const fs::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    // Seconds are widened to 64 bits before the multiplication. A time of 2 s and 5 ns becomes
    // 2000000005.
    return {test::read_file(path), info.st_ino,
        std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::int64_t change_time_ns(const fs::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

bool operator==(const Snapshot& a, const Snapshot& b)
{
    return a.content == b.content && a.inode == b.inode && a.mtime_ns == b.mtime_ns;
}

class HostFaults : public ::testing::Test {
protected:
    TempFolder folder;
    test::SigningKey key = test::SigningKey::generate();
    ReleaseHost host {key};
    std::unique_ptr<net::Client> client = test_client();
};

TEST_F(HostFaults, release_document_faults)
{
    host.publish("launcher", "launcher bytes", folder / "store");
    host.publish("x.rfa", "archive bytes", folder / "store");
    ASSERT_TRUE(load_release(*client, host.api(), key.public_hex()));

    // What each failure text holds: the client's transport texts, the JSON reader's position,
    // the status texts' fixed beginnings, the signature check's own text.
    struct Case {
        Fault fault;
        std::string holds;
    };
    const std::vector<Case> cases = {
        {Fault::cut_mid_body, "partial"},
        {Fault::stall, "Timeout was reached: Nothing arrived for 1 second"},
        {Fault::moved_301, " at line 1 column 1"},
        {Fault::found_302, " at line 1 column 1"},
        // A 404 for the Linux document: the host publishes no release for Linux.
        {Fault::not_found_404, "This host publishes no release for Linux"},
        {Fault::server_error_500, "HTTP status server error"},
        {Fault::oversized_document, " at line "},
        {Fault::tampered_payload, "Invalid update signature"},
        {Fault::tampered_signature, "Invalid update signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        host.fault("release", c.fault);
        auto started = std::chrono::steady_clock::now();
        auto release = load_release(*client, host.api(), key.public_hex());
        ASSERT_FALSE(release);
        EXPECT_NE(release.error().find(c.holds), std::string::npos) << release.error();
        if (c.holds.starts_with("HTTP") || c.holds.starts_with("Invalid")) {
            EXPECT_TRUE(release.error().starts_with(c.holds)) << release.error();
        }
        // A stall takes the stall limit and about a second more; the rest are immediate.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    }

    host.heal();
    EXPECT_TRUE(load_release(*client, host.api(), key.public_hex()));
}

TEST_F(HostFaults, a_host_without_one_systems_document_is_named_for_linux_only)
{
    host.publish("launcher", "launcher bytes", folder / "store");
    host.withhold(k_linux_release_document.path);
    auto linux_release
        = load_release(*client, host.api(), key.public_hex(), k_linux_release_document);
    ASSERT_FALSE(linux_release);
    EXPECT_EQ(linux_release.error(), "This host publishes no release for Linux");
    // The other document is still there, and still read.
    EXPECT_TRUE(load_release(*client, host.api(), key.public_hex(), k_windows_release_document));

    host.withhold(k_windows_release_document.path);
    auto windows_release
        = load_release(*client, host.api(), key.public_hex(), k_windows_release_document);
    ASSERT_FALSE(windows_release);
    EXPECT_TRUE(windows_release.error().starts_with("HTTP status client error (404"))
        << windows_release.error();
}

TEST_F(HostFaults, an_unreachable_host)
{
    std::string api = "http://127.0.0.1:" + std::to_string(test::closed_port());
    auto release = load_release(*client, api, key.public_hex());
    ASSERT_FALSE(release);
    EXPECT_FALSE(release.error().empty());
    // The connection fails before there is any answer, so a message about an HTTP status would be
    // wrong.
    EXPECT_EQ(release.error().find("HTTP status"), std::string::npos) << release.error();
}

TEST_F(HostFaults, file_faults_change_nothing_and_only_a_cut_keeps_its_part)
{
    // Large enough to arrive in many pieces.
    std::string content;
    for (int i = 0; content.size() < 3 * 1024 * 1024; ++i)
        content += "line " + std::to_string(i) + " of the archive\n";
    std::string sha = host.publish("x.rfa", content, folder / "store");
    File entry {"x.rfa", sha, content.size()};
    fs::path destination = folder / "game/x.rfa";
    fs::path partial = folder / "game" / base::partial_name(sha);
    test::write_file(destination, "the old archive");
    Snapshot before = snapshot(destination);

    struct Case {
        Fault fault;
        std::string starts_with;
        // A cut keeps the half that came; the request that goes on from there gets nothing
        // more from this host, and the fetch gives up at once.
        bool keeps_half = false;
    };
    const std::vector<Case> cases = {
        {Fault::cut_mid_body, "Transferred a partial file", true},
        {Fault::stall, "Timeout was reached: Nothing arrived for 1 second", true},
        {Fault::one_byte_short, "Download verification failed"},
        {Fault::one_byte_long, "Download verification failed"},
        {Fault::wrong_bytes, "Download verification failed"},
        {Fault::moved_301, "Download verification failed"},
        {Fault::found_302, "Download verification failed"},
        {Fault::not_found_404, "HTTP status client error"},
        {Fault::server_error_500, "HTTP status server error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        host.fault(sha, c.fault);
        std::size_t asked = host.offsets_for(sha).size();
        auto outcome = download_file(*client, host.api(), entry, destination);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().starts_with(c.starts_with)) << outcome.error();
        EXPECT_TRUE(snapshot(destination) == before);
        auto offsets = host.offsets_for(sha);
        offsets.erase(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(asked));
        if (c.keeps_half) {
            EXPECT_EQ(offsets, (std::vector<std::uint64_t> {0, content.size() / 2}));
            EXPECT_TRUE(test::read_file(partial) == content.substr(0, content.size() / 2));
            fs::remove(partial);
        } else {
            EXPECT_EQ(offsets, std::vector<std::uint64_t> {0});
        }
        EXPECT_TRUE(test::temporary_files(folder.path()).empty());
    }

    host.heal();
    auto outcome = download_file(*client, host.api(), entry, destination);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, Outcome::replaced);
    EXPECT_EQ(test::read_file(destination), content);
}

TEST_F(HostFaults, a_cut_transfer_goes_on_from_where_it_stopped)
{
    std::string content;
    for (int i = 0; content.size() < 2 * 1024 * 1024; ++i)
        content += "byte run " + std::to_string(i) + " of the map\n";
    const std::uint64_t size = content.size();
    const std::string sha = host.publish("m.rfa", content, folder / "store");
    const File entry {"m.rfa", sha, size};
    const fs::path destination = folder / "game/m.rfa";
    const fs::path partial = folder / "game" / base::partial_name(sha);

    struct Case {
        const char* what;
        std::function<void()> plan;
        // The first byte of each request, across the two calls below.
        std::vector<std::uint64_t> offsets;
        // The first call's failure; empty when it succeeds.
        std::string first_failure;
    };
    const std::uint64_t half = size / 2;
    const std::vector<Case> cases = {
        {"the line drops once", [&] { host.fault(sha, Fault::cut_mid_body, 1); }, {0, half}, ""},
        {"the host stalls once", [&] { host.fault(sha, Fault::stall, 1); }, {0, half}, ""},
        {"the line drops at 90 %", [&] { host.fault(sha, Fault::cut_at_90_percent, 1); },
            {0, size / 10 * 9 + size % 10 * 9 / 10}, ""},
        {"four cuts each after more bytes: the fourth ends the call, the next call goes on",
            [&] {
                for (std::uint64_t fifth = 1; fifth <= 4; ++fifth)
                    host.cut_after(sha, size * fifth / 5, 1);
            },
            {0, size / 5, size * 2 / 5, size * 3 / 5, size * 4 / 5}, "Transferred a partial file"},
        {"a cut that comes back at once: the fetch gives up, the next one goes on",
            [&] { host.fault(sha, Fault::cut_mid_body, 2); }, {0, half, half},
            "Transferred a partial file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(destination);
        host.heal();
        c.plan();
        std::size_t asked = host.offsets_for(sha).size();
        auto outcome = download_file(*client, host.api(), entry, destination);
        if (!c.first_failure.empty()) {
            ASSERT_FALSE(outcome);
            EXPECT_TRUE(outcome.error().starts_with(c.first_failure)) << outcome.error();
            EXPECT_FALSE(fs::exists(destination)) << "a part is never put in place";
            EXPECT_TRUE(fs::exists(partial));
            EXPECT_LE(fs::file_size(partial), size);
            outcome = download_file(*client, host.api(), entry, destination);
        }
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, Outcome::replaced);
        EXPECT_TRUE(test::read_file(destination) == content);
        auto offsets = host.offsets_for(sha);
        offsets.erase(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(asked));
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_TRUE(test::temporary_files(folder.path()).empty());
    }
}

TEST_F(HostFaults,
    answers_that_are_not_the_rest_start_the_file_again_and_never_put_a_wrong_one_in_place)
{
    std::string content;
    for (int i = 0; content.size() < 1024 * 1024; ++i)
        content += "archive line " + std::to_string(i) + "\n";
    const std::uint64_t size = content.size();
    const std::uint64_t half = size / 2;
    const std::string sha = host.publish("r.rfa", content, folder / "store");
    const File entry {"r.rfa", sha, size};
    const fs::path destination = folder / "game/r.rfa";
    const fs::path partial = folder / "game" / base::partial_name(sha);

    struct Case {
        const char* what;
        // The part an earlier run kept.
        std::string kept;
        std::function<void()> plan;
        std::vector<std::uint64_t> offsets;
    };
    std::string wrong_half = content.substr(0, half);
    wrong_half[10] ^= 0x01;
    const std::vector<Case> cases = {
        {"a host that ignores ranges: its whole answer is taken from byte 0",
            content.substr(0, half), [&] { host.fault(sha, Fault::ignores_ranges); }, {half}},
        {"another range than asked: one plain request", content.substr(0, half),
            [&] { host.fault(sha, Fault::wrong_range); }, {half, 0}},
        {"the rest of other content: the digest fails, one plain request", content.substr(0, half),
            [&] { host.fault(sha, Fault::changed_content); }, {half, 0}},
        {"a kept part that is wrong: the digest fails, one plain request", wrong_half, [] {},
            {half, 0}},
        {"the host's copy changed its tag after a cut in this run: the whole file comes again", "",
            [&] {
                host.fault(sha, Fault::changed_etag);
                host.fault(sha, Fault::cut_mid_body, 1);
            },
            {0, half}},
        {"a kept part as long as the file and right: no request", content, [] {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(destination);
        host.heal();
        if (!c.kept.empty())
            test::write_file(partial, c.kept);
        c.plan();
        std::size_t asked = host.offsets_for(sha).size();
        auto outcome = download_file(*client, host.api(), entry, destination);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_TRUE(test::read_file(destination) == content);
        auto offsets = host.offsets_for(sha);
        offsets.erase(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(asked));
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_TRUE(test::temporary_files(folder.path()).empty());
    }

    // A host whose every answer is another file's: nothing is put in place, and nothing kept.
    fs::remove(destination);
    host.heal();
    test::write_file(partial, content.substr(0, half));
    host.fault(sha, Fault::wrong_bytes);
    host.fault(sha, Fault::changed_content, 1);
    auto outcome = download_file(*client, host.api(), entry, destination);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Download verification failed");
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(test::temporary_files(folder.path()).empty());
}

TEST_F(HostFaults, a_full_disk_fails_clearly_and_loses_nothing)
{
    // Mounting needs privileges an ordinary test run lacks, and even root may be refused, for
    // example in a container. Both cases skip the test instead of failing it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root; run as root to see a full disk";
    fs::path mount_point = folder / "small";
    fs::create_directories(mount_point);
    if (::mount("qb-test", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    // The destructor also runs when an ASSERT leaves the test early. It comes before the fixture's
    // folder is destroyed, so the mount is gone when that folder is deleted. MNT_DETACH lets the
    // unmount succeed even if something is still open there.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount {mount_point};

    // The archive is 1048576 bytes and the file system holds 262144, so the download must run out
    // of space on the way. The old archive of 15 bytes fits easily.
    std::string content(1024 * 1024, 'a');
    std::string sha = host.publish("big.rfa", content, folder / "store");
    fs::path destination = mount_point / "big.rfa";
    test::write_file(destination, "the old archive");
    Snapshot before = snapshot(destination);

    auto outcome
        = download_file(*client, host.api(), File {"big.rfa", sha, content.size()}, destination);
    ASSERT_FALSE(outcome);
    // The caller gets the system's own text for ENOSPC, not a general message about a failed
    // download.
    EXPECT_EQ(outcome.error(), "No space left on device (os error 28)");
    EXPECT_TRUE(snapshot(destination) == before);
    EXPECT_TRUE(test::temporary_files(mount_point).empty());
}

// ---------------------------------------------------------------------------------------------
// The real launcher in --sync mode, copied into a temporary installation so that a self-update
// replaces the copy.

// One line of the launcher's log: the process that wrote it and its event.
struct Logged {
    std::string process;
    std::string event;
};

class SyncMode : public ::testing::Test {
protected:
    // Later members are built from earlier ones: the paths below need `install`, which needs
    // `folder`. Changing the order would use a folder not yet made.
    TempFolder folder;
    // The launcher accepts only releases signed for the key built into it, so a fresh key as in
    // HostFaults would not do. SetUp skips these tests when the build carries another key.
    ReleaseHost host {test::development_key()};
    fs::path install = folder / "install";
    fs::path launcher = install / "quellbrand";
    fs::path client_path = install / "Quellbrand/bin/bf_client.exe";
    fs::path archives = install / "Quellbrand/data/Mods/bf1942/Archives";
    fs::path store = folder / "store";

    void SetUp() override
    {
        if (std::string(release_key()) != test::development_key().public_hex())
            GTEST_SKIP() << "this build's QB_RELEASE_KEY is not the development key";
        fs::create_directories(install);
        fs::copy_file(QB_LAUNCHER, launcher);
        fs::permissions(
            launcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        // The release's launcher is the one being run, so it is current.
        host.publish_file("launcher", QB_LAUNCHER);
        host.publish("client", "#!/bin/sh\necho client\n", store);
    }

    // Puts the old launcher back under a new inode. Writing over the file in place would fail
    // with ETXTBSY for as long as anything still maps the launcher that ran there: the kernel
    // lets go of an ended process's image when the last user of its memory does, which a
    // reader of /proc can delay past the process's end.
    void put_old_launcher()
    {
        fs::remove(launcher);
        fs::copy_file(QB_LAUNCHER, launcher);
    }

    // Returns the hashes in publishing order, counted from zero while the names count from one:
    // shas[4] belongs to a5.rfa, whose content is "archive 5\n".
    std::vector<std::string> publish_archives(int count)
    {
        std::vector<std::string> shas;
        for (int i = 1; i <= count; ++i)
            shas.push_back(host.publish(
                "a" + std::to_string(i) + ".rfa", "archive " + std::to_string(i) + "\n", store));
        return shas;
    }

    // Runs the installed copy, not the built one, and points it at the test host. QB_API is set
    // last, so a value passed by the caller is overwritten; a test needing another address must
    // call run_child itself. A run that exceeds `limit` is reported through timed_out.
    test::ChildResult sync(std::map<std::string, std::string> variables = {},
        std::chrono::seconds limit = std::chrono::seconds(60))
    {
        variables["QB_API"] = host.api();
        return test::run_child({launcher.string(), "--sync"}, test::clean_environment(variables),
            limit, folder.path().string());
    }

    fs::path log_file = install / "Quellbrand/logs/launcher.log";

    // The log's lines as process id and event; every line must have the log's form.
    std::vector<Logged> logged() const
    {
        static const std::regex form(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\d+) --sync (.*)$)");
        std::vector<Logged> events;
        std::istringstream lines(test::read_file(log_file));
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, form)) << line;
            events.push_back({match[1].str(), match[2].str()});
        }
        return events;
    }
};

// A text that a regular expression matches literally.
std::string literal(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Each event matches its pattern, in order, and all came from one process.
void expect_events(const std::vector<std::string>& events, const std::vector<std::string>& patterns)
{
    ASSERT_EQ(events.size(), patterns.size()) << [&] {
        std::string all;
        for (const auto& event : events)
            all += event + "\n";
        return all;
    }();
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_TRUE(std::regex_match(events[i], std::regex(patterns[i])))
            << events[i] << "\n  does not match\n"
            << patterns[i];
}

std::vector<std::string> events_of(const std::vector<Logged>& logged, const std::string& process)
{
    std::vector<std::string> events;
    for (const auto& line : logged) {
        if (line.process == process)
            events.push_back(line.event);
    }
    return events;
}

TEST_F(SyncMode, installs_a_fresh_game_then_rewrites_nothing)
{
    publish_archives(3);
    // The slash in the name makes the installer create a subfolder under the archives.
    host.publish("maps/desert.rfa", "a map\n", store);

    auto first = sync();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(test::read_file(client_path), "#!/bin/sh\necho client\n");
    // access gives -1 when the file may not be executed, so any other result is what the test
    // wants.
    EXPECT_NE(::access(client_path.c_str(), X_OK), -1) << "the client must be executable";
    EXPECT_EQ(test::read_file(archives / "a2.rfa"), "archive 2\n");
    EXPECT_EQ(test::read_file(archives / "maps/desert.rfa"), "a map\n");
    // One client, three archives and one map make five. The launcher is current and is not
    // fetched.
    EXPECT_EQ(host.file_requests(), 5u);
    // A previous copy is kept only when the launcher replaces itself, which did not happen here.
    EXPECT_FALSE(fs::exists(install / "quellbrand.exe.previous"));

    std::map<std::string, Snapshot> before;
    // These files cover the launcher, the client, a plain archive and one in a subfolder. The
    // second run must leave the inode and time of each as they were, not just the bytes.
    for (const fs::path& path :
        {launcher, client_path, archives / "a1.rfa", archives / "maps/desert.rfa"})
        before[path.string()] = snapshot(path);

    auto second = sync();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(host.file_requests(), 5u) << "a current installation fetches no file";
    for (const auto& [path, state] : before)
        EXPECT_TRUE(snapshot(path) == state) << path << " was rewritten";
    EXPECT_TRUE(test::temporary_files(install).empty());
}

TEST_F(SyncMode, on_a_terminal_draws_one_line_in_place_and_clears_it_at_the_end)
{
    publish_archives(3);
    // script(1) runs the launcher with a pseudo-terminal as its standard streams; what the
    // launcher draws there comes out of script's standard output.
    std::map<std::string, std::string> variables {{"QB_API", host.api()}, {"SHELL", "/bin/sh"}};
    auto drawn = test::run_child(
        {"/usr/bin/script", "-qec", "'" + launcher.string() + "' --sync", "/dev/null"},
        test::clean_environment(variables), std::chrono::seconds(60), folder.path().string());
    EXPECT_EQ(drawn.status, 0) << drawn.out << drawn.err;
    EXPECT_EQ(test::read_file(archives / "a3.rfa"), "archive 3\n");
    const std::string erase = "\x1b[K";
    // Every drawing starts at the line's start and erases what an earlier one left; the last
    // one clears the line.
    ASSERT_TRUE(drawn.out.starts_with("\r")) << drawn.out;
    ASSERT_TRUE(drawn.out.ends_with("\r" + erase)) << drawn.out;
    std::vector<std::string> lines;
    for (std::size_t start = 1; start < drawn.out.size();) {
        std::size_t end = drawn.out.find(erase, start);
        ASSERT_NE(end, std::string::npos) << drawn.out;
        lines.push_back(drawn.out.substr(start, end - start));
        start = end + erase.size() + 1;
    }
    ASSERT_GE(lines.size(), 2u) << drawn.out;
    EXPECT_EQ(lines.back(), "");
    // The run checks the installed files first, then fetches what differs.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with("Checking files... ")
            || lines[i].starts_with("Downloading and verifying files... 0.0 of 0.0 MB"))
            << lines[i];
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Downloading and verifying files... ");
    })) << drawn.out;
    EXPECT_EQ(drawn.out.find('\n'), std::string::npos) << "nothing but the one line";
    // The same run through pipes, as the other tests run it, prints nothing at all.
    fs::remove(archives / "a3.rfa");
    auto piped = sync();
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, "");
}

TEST_F(SyncMode, repairs_a_corrupted_archive)
{
    publish_archives(3);
    ASSERT_EQ(sync().status, 0);
    std::string original = test::read_file(archives / "a2.rfa");
    std::string corrupted = original;
    // Flipping one bit keeps the length at ten bytes, so a comparison of sizes would miss the
    // damage and only the content gives it away.
    corrupted[0] ^= 1;
    test::write_file(archives / "a2.rfa", corrupted);
    // Taken after the first run and before the repair, to show that the repair rewrites the
    // damaged archive and not its sound neighbour.
    Snapshot untouched = snapshot(archives / "a3.rfa");

    auto repair = sync();
    EXPECT_EQ(repair.status, 0) << repair.err;
    EXPECT_EQ(test::read_file(archives / "a2.rfa"), original);
    EXPECT_TRUE(snapshot(archives / "a3.rfa") == untouched);
}

TEST_F(SyncMode, a_failure_at_the_fifth_archive_keeps_the_first_four)
{
    auto shas = publish_archives(6);
    host.fault(shas[4], Fault::one_byte_short);

    auto failed = sync();
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "");
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(test::read_file(archives / ("a" + std::to_string(i) + ".rfa")),
            "archive " + std::to_string(i) + "\n");
    EXPECT_FALSE(fs::exists(archives / "a5.rfa"));
    // The sixth may have been fetched beside the fifth, but nothing after the first failure is
    // put in place.
    EXPECT_FALSE(fs::exists(archives / "a6.rfa"));
    EXPECT_TRUE(test::temporary_files(install).empty());

    host.heal();
    auto again = sync();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(host.requests_for(shas[0]), 1u) << "replaced archives are current on the next run";
    EXPECT_EQ(test::read_file(archives / "a6.rfa"), "archive 6\n");
}

TEST_F(SyncMode, the_log_names_each_file_with_its_outcome_and_the_failure_in_order)
{
    // The client is current; the first two archives are replaced and the third fails.
    auto shas = publish_archives(3);
    test::write_file(client_path, "#!/bin/sh\necho client\n");
    host.fault(shas[2], Fault::not_found_404);

    auto failed = sync();
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "");

    auto lines = logged();
    ASSERT_FALSE(lines.empty());
    const std::string ms = "[0-9]+ ms";
    const std::string not_found = literal("HTTP status client error (404 Not Found) for url ("
        + host.api() + "/v1/releases/" + shas[2] + ")");
    std::uintmax_t launcher_size = fs::file_size(QB_LAUNCHER);
    expect_events(events_of(lines, lines.front().process),
        {"start: Quellbrand launcher [0-9.]+, \\w+ build, release key [0-9a-f]{8}, .+, executable "
                + literal(launcher.string()) + "; variables: QB_API=" + literal(host.api()),
            "library: bf1942",
            "sync run from " + literal(host.api()) + ", downloading a missing game",
            "release fetched: 5 entries, " + std::to_string(launcher_size + 22 + 30) + " bytes",
            "file launcher \\(" + std::to_string(launcher_size) + " bytes\\): current, checked in "
                + ms,
            "file client \\(22 bytes\\): current, checked in " + ms,
            "file a1\\.rfa \\(10 bytes\\): replaced in " + ms,
            "file a2\\.rfa \\(10 bytes\\): replaced in " + ms,
            "file a3\\.rfa \\(10 bytes\\): failed after " + ms + ": " + not_found,
            "sync run failed after " + ms + ": " + not_found, "end with status 1"});
    EXPECT_EQ(lines.size(), 11u) << "one process wrote the whole log";

    // The next run's lines follow, with its own outcome.
    host.heal();
    ASSERT_EQ(sync().status, 0);
    auto again = logged();
    ASSERT_GT(again.size(), lines.size());
    auto second = events_of(again, again.back().process);
    ASSERT_GE(second.size(), 3u);
    second.erase(second.begin(), second.end() - 3);
    expect_events(second,
        {"file a3\\.rfa \\(10 bytes\\): replaced in " + ms,
            "sync run done in " + ms + ": Ready \xC2\xB7 1 files updated", "end with status 0"});
}

TEST_F(SyncMode, the_log_stays_beside_the_launcher_and_names_no_value_but_the_addresses)
{
    // The player's own game elsewhere, and values that must not reach the log.
    fs::path own = folder / "own game";
    test::write_file(own / "Mods/bf1942/Archives/own.rfa", "the player's archive");
    test::write_file(own / "client", "the player's client");
    publish_archives(1);
    const std::string secret = "discord-secret-9f8e7d6c";
    auto run = sync({{"QB_GAME_DIR", own.string()}, {"QB_CLIENT", (own / "client").string()},
        {"QB_GAME_ADDR", "127.0.0.1:14567"}, {"QB_WINE", "/opt/private/runner"},
        {"DISCORD_CLIENT_SECRET", secret}});
    EXPECT_EQ(run.status, 0) << run.err;

    auto lines = logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().event.ends_with("; variables: QB_API=" + host.api()
        + ", QB_CLIENT, QB_GAME_ADDR=127.0.0.1:14567, QB_GAME_DIR, QB_WINE"))
        << lines.front().event;
    std::string text = test::read_file(log_file);
    for (const std::string& value : {own.string(), std::string("/opt/private/runner"), secret})
        EXPECT_EQ(text.find(value), std::string::npos) << value << " is in the log:\n" << text;
    std::set<std::string> in_own;
    for (const auto& item : fs::recursive_directory_iterator(own))
        in_own.insert(item.path().lexically_relative(own).string());
    EXPECT_EQ(in_own,
        (std::set<std::string> {"Mods", "Mods/bf1942", "Mods/bf1942/Archives",
            "Mods/bf1942/Archives/own.rfa", "client"}));
}

TEST_F(SyncMode, a_log_that_cannot_be_written_leaves_the_run_as_it_is_without_one)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a read-only or a full tmpfs needs root";
    publish_archives(2);
    // The same run in an installation whose log works, for comparison.
    auto control = sync();
    ASSERT_EQ(control.status, 0) << control.err;
    ASSERT_FALSE(logged().empty());

    struct Case {
        std::string what;
        std::string options;
        bool fill;
    };
    const Case cases[] = {
        {"a read-only log folder", "ro,size=64k", false},
        {"a full disk under the log", "size=64k", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path place = folder / ("install " + std::to_string(&c - cases));
        fs::create_directories(place / "Quellbrand/logs");
        fs::copy_file(QB_LAUNCHER, place / "quellbrand");
        fs::permissions(place / "quellbrand", fs::perms::owner_all);
        fs::path logs = place / "Quellbrand/logs";
        ASSERT_EQ(::mount("qb-test", logs.c_str(), "tmpfs", 0, c.options.c_str()), 0)
            << std::strerror(errno);
        struct Unmount {
            fs::path path;
            ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
        } unmount {logs};
        if (c.fill) {
            std::ofstream filler(logs / "filler", std::ios::binary);
            std::string block(4096, 'x');
            while (filler.write(block.data(), block.size()))
                filler.flush();
        }

        auto run = test::run_child({(place / "quellbrand").string(), "--sync"},
            test::clean_environment({{"QB_API", host.api()}}), std::chrono::seconds(60),
            place.string());
        EXPECT_EQ(run.status, control.status);
        EXPECT_EQ(run.out, control.out);
        EXPECT_EQ(run.err, control.err);
        for (const fs::path& file : {fs::path("Quellbrand/bin/bf_client.exe"),
                 fs::path("Quellbrand/data/Mods/bf1942/Archives/a1.rfa"),
                 fs::path("Quellbrand/data/Mods/bf1942/Archives/a2.rfa")})
            EXPECT_EQ(test::read_file(place / file), test::read_file(install / file)) << file;
        std::uintmax_t logged_bytes = 0;
        for (const auto& item : fs::directory_iterator(logs)) {
            if (item.path().filename() != "filler")
                logged_bytes += item.file_size();
        }
        EXPECT_EQ(logged_bytes, 0u) << "the log was written after all";
    }
}

TEST_F(SyncMode, an_unsigned_release_or_no_host_fails_quietly)
{
    publish_archives(1);
    host.fault("release", Fault::tampered_signature);
    auto tampered = sync();
    EXPECT_EQ(tampered.status, 1);
    EXPECT_EQ(tampered.err, "");
    // The signature is checked before anything is installed, so a bad one must not leave even the
    // client behind.
    EXPECT_FALSE(fs::exists(client_path));

    // Calls run_child directly because sync would put the test host's address back into QB_API.
    auto unreachable = test::run_child({launcher.string(), "--sync"},
        test::clean_environment(
            {{"QB_API", "http://127.0.0.1:" + std::to_string(test::closed_port())}}),
        std::chrono::seconds(30), folder.path().string());
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.err, "");
}

TEST_F(SyncMode, a_host_that_stops_sending_mid_file_is_asked_for_the_rest_after_the_stall_limit)
{
    auto shas = publish_archives(2);
    host.fault(shas[0], Fault::stall, 1);

    auto started = std::chrono::steady_clock::now();
    auto stalled = sync({}, std::chrono::seconds(200));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(stalled.timed_out);
    EXPECT_EQ(stalled.status, 0) << stalled.err;
    EXPECT_EQ(stalled.out, "");
    EXPECT_EQ(stalled.err, "");
    // The launcher's own minute of silence. A total limit of 900 seconds, or no limit at all,
    // would not end it in this window.
    EXPECT_GE(took, std::chrono::seconds(60));
    EXPECT_LT(took, std::chrono::seconds(150));
    std::cout << "[ took     ] "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    // "archive 1\n" is ten bytes: the host sent five before it stalled.
    EXPECT_EQ(host.offsets_for(shas[0]), (std::vector<std::uint64_t> {0, 5}));
    EXPECT_EQ(test::read_file(archives / "a1.rfa"), "archive 1\n");
    EXPECT_EQ(test::read_file(archives / "a2.rfa"), "archive 2\n");
    EXPECT_TRUE(test::temporary_files(install).empty());
    std::string log = test::read_file(log_file);
    EXPECT_NE(log.find("file a1.rfa (10 bytes): the transfer stopped after 5 bytes (Timeout was "
                       "reached: Nothing arrived for 60 seconds); going on from there"),
        std::string::npos)
        << log;
}

TEST_F(SyncMode, a_killed_run_leaves_its_part_and_the_next_run_asks_only_for_the_rest)
{
    // Sent slowly (64 KiB every 40 ms), so the run is killed in the middle of it.
    std::string content;
    for (int i = 0; content.size() < 6 * 1024 * 1024; ++i)
        content += "a long archive, line " + std::to_string(i) + "\n";
    std::string sha = host.publish("big.rfa", content, store);
    host.fault(sha, Fault::slow);
    fs::path partial = archives / base::partial_name(sha);

    pid_t run = test::start_child({launcher.string(), "--sync"},
        test::clean_environment({{"QB_API", host.api()}}), (folder / "killed.log").string(),
        folder.path().string());
    ASSERT_GT(run, 0);
    // Until a good part of the file is on disk, bounded.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code error;
    auto part_size = [&] {
        std::uintmax_t size = fs::file_size(partial, error);
        return error ? 0 : size;
    };
    while (std::chrono::steady_clock::now() < until && part_size() < 1024 * 1024)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(run, SIGKILL);
    EXPECT_EQ(test::wait_child(run, std::chrono::seconds(30)), 128 + SIGKILL);
    std::uint64_t kept = fs::file_size(partial, error);
    ASSERT_FALSE(error) << "the killed run kept no part: "
                        << test::read_file(folder / "killed.log");
    ASSERT_GE(kept, 1024u * 1024u);
    ASSERT_LT(kept, content.size());
    EXPECT_FALSE(fs::exists(archives / "big.rfa")) << "a part is never put in place";
    EXPECT_TRUE(test::read_file(partial) == content.substr(0, kept));

    host.heal();
    auto resumed = sync();
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(host.offsets_for(sha), (std::vector<std::uint64_t> {0, kept}));
    EXPECT_TRUE(test::read_file(archives / "big.rfa") == content);
    EXPECT_TRUE(test::temporary_files(install).empty());
    std::string log = test::read_file(log_file);
    EXPECT_NE(
        log.find("file big.rfa (" + std::to_string(content.size()) + " bytes): going on from the "
            + std::to_string(kept) + " bytes an earlier run kept"),
        std::string::npos)
        << log;
}

TEST_F(SyncMode, replaces_itself_and_hands_over_to_the_new_launcher)
{
    // The new "launcher" confirms its start as a launcher does: as a probe it notes how it was
    // started, answers and ends; started for real, it answers, records how it was started, then
    // ends.
    fs::path record = folder / "record";
    std::string script
        = test::script_launcher("case \"$QB_HANDOVER\" in *:probe)\n"
                                "  printf '%s\\n' \"$0\" \"$@\" >> \"$QB_TEST_RECORD.probe\"\n"
                                "  printf y >&\"${QB_HANDOVER%%:*}\"; exit 0;;\n"
                                "esac\n"
                                "printf y >&\"${QB_HANDOVER%%:*}\"\n"
                                "printf '%s\\n' \"$0\" \"$@\" > \"$QB_TEST_RECORD.part\"\n"
                                "mv \"$QB_TEST_RECORD.part\" \"$QB_TEST_RECORD\"\n");
    host.clear();
    host.publish("launcher", script, store);
    host.publish("client", "#!/bin/sh\necho client\n", store);
    std::string old_binary = test::read_file(launcher);
    ::chmod(launcher.c_str(), 0750);
    struct stat old_file { };
    ASSERT_EQ(::stat(launcher.c_str(), &old_file), 0);

    auto first = sync({{"QB_TEST_RECORD", record.string()}});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");

    // The probe ran once, from a temporary file beside the launcher, with the same arguments.
    std::string probe = test::read_file(record.string() + ".probe");
    ASSERT_EQ(std::count(probe.begin(), probe.end(), '\n'), 2) << probe;
    fs::path probed = probe.substr(0, probe.find('\n'));
    EXPECT_EQ(probed.parent_path(), install);
    EXPECT_TRUE(base::is_temporary_name(probed.filename().string())) << probed;
    EXPECT_EQ(probe.substr(probe.find('\n') + 1), "--sync\n");
    // In --sync the first process waits for its successor, so the record is there at once.
    ASSERT_TRUE(fs::exists(record)) << "the new launcher did not run";
    EXPECT_EQ(test::read_file(record), launcher.string() + "\n--sync\n");
    EXPECT_TRUE(test::read_file(launcher) == script) << "the new launcher is in place";
    EXPECT_EQ(test::read_file(install / "quellbrand.exe.previous"), old_binary);
    struct stat info { };
    ASSERT_EQ(::stat(launcher.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u)
        << "the new launcher carries the old one's permission bits";
    // The old launcher's own file was kept, not a copy of it.
    ASSERT_EQ(::stat((install / "quellbrand.exe.previous").c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, old_file.st_ino);
    // The first process stopped at the hand-over: the client was left to the new launcher.
    EXPECT_FALSE(fs::exists(client_path));
    EXPECT_TRUE(test::temporary_files(install).empty());
}

TEST_F(SyncMode, a_new_launcher_that_does_not_start_is_never_put_in_place)
{
    std::string old_binary = test::read_file(launcher);
    struct Case {
        std::string what;
        std::string content;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a program that exits at once", test::script_launcher("exit 7\n"),
            "The new launcher ended at start with status 7"},
        {"a program whose shared library is missing", test::read_file(QB_NEEDS_ABSENT_LIBRARY),
            "The new launcher ended at start with status 127"},
        {"a program killed before it answers", test::script_launcher("kill -9 $$\n"),
            "The new launcher ended at start by signal 9"},
        {"a program that never answers", test::script_launcher("exec sleep 60\n"),
            "The new launcher did not start within 10 seconds"},
        // The child would keep the caller's standard output and error open for as long as it
        // runs, far beyond the time limit of the run below, were it not ended with the program.
        {"a program that starts a child and never answers",
            test::script_launcher("sleep 600 &\nexec sleep 600\n"),
            "The new launcher did not start within 10 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.clear();
        host.publish("launcher", c.content, store);
        host.publish("client", "#!/bin/sh\necho client\n", store);
        publish_archives(1);
        auto started = std::chrono::steady_clock::now();
        auto failed = sync();
        EXPECT_FALSE(failed.timed_out) << "the caller's streams stayed open";
        EXPECT_EQ(failed.status, 1) << failed.err;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
        EXPECT_TRUE(test::read_file(launcher) == old_binary) << "the old launcher stays";
        EXPECT_FALSE(fs::exists(install / "quellbrand.exe.previous"));
        EXPECT_FALSE(fs::exists(client_path));
        EXPECT_TRUE(test::temporary_files(install).empty());

        // The next start works: with the launcher current again, the run installs the game.
        host.clear();
        host.publish_file("launcher", QB_LAUNCHER);
        host.publish("client", "#!/bin/sh\necho client\n", store);
        publish_archives(1);
        auto next = sync();
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(fs::exists(client_path));
        fs::remove(client_path);
    }
}

TEST_F(SyncMode, a_launcher_for_another_system_or_a_missing_document_changes_nothing)
{
    // An installed game, which a run that got past the launcher would bring in line.
    publish_archives(1);
    ASSERT_EQ(sync().status, 0);
    test::write_file(client_path, "the old client");
    test::write_file(archives / "a1.rfa", "the old archive");
    std::map<std::string, Snapshot> before;
    for (const fs::path& path : {launcher, client_path, archives / "a1.rfa"})
        before[path.string()] = snapshot(path);
    // A rename changes a file's status time: the launcher must not even have been moved aside
    // and back, as a failed hand-over would do.
    std::int64_t launcher_changed = change_time_ns(launcher);
    auto expect_unchanged = [&] {
        for (const auto& [path, state] : before)
            EXPECT_TRUE(snapshot(path) == state) << path << " was changed";
        EXPECT_EQ(change_time_ns(launcher), launcher_changed) << "the launcher was moved";
        EXPECT_FALSE(fs::exists(install / "quellbrand.exe.previous"));
        EXPECT_TRUE(test::temporary_files(install).empty());
    };

    // A Windows launcher in the Linux release: the host put the wrong file there.
    host.clear();
    host.publish("launcher", test::windows_program("a Windows launcher"), store);
    host.publish("client", "#!/bin/sh\necho client\n", store);
    publish_archives(1);
    auto foreign = sync();
    EXPECT_EQ(foreign.status, 1) << foreign.err;
    EXPECT_EQ(foreign.err, "");
    expect_unchanged();

    // A host that publishes a release for Windows only.
    host.clear();
    host.publish_file("launcher", QB_LAUNCHER);
    host.publish("client", "#!/bin/sh\necho client\n", store);
    publish_archives(1);
    host.withhold(k_linux_release_document.path);
    auto missing = sync();
    EXPECT_EQ(missing.status, 1) << missing.err;
    EXPECT_EQ(missing.err, "");
    expect_unchanged();
    EXPECT_EQ(host.file_requests(), 3u)
        << "the first run's client and archive, the refused launcher, and nothing after them";
}

// A launcher with other bytes than the running one that still works: the real one with a byte
// appended, which the loader ignores.
std::string newer_launcher()
{
    // The extra byte gives another hash, which makes the running launcher out of date. Once
    // installed, this copy matches the release, so it does not replace itself again and goes on
    // with the files.
    return test::read_file(QB_LAUNCHER) + '\n';
}

TEST_F(SyncMode, the_caller_gets_the_successors_outcome)
{
    std::string old_binary = test::read_file(launcher);
    host.clear();
    host.publish("launcher", newer_launcher(), store);
    host.publish("client", "#!/bin/sh\necho client\n", store);
    auto shas = publish_archives(2);

    host.fault(shas[1], Fault::not_found_404);
    auto failed = sync();
    EXPECT_EQ(failed.status, 1) << "the successor's failure is the caller's";
    EXPECT_EQ(failed.err, "");

    // Both launchers wrote to the one log, the new one's whole run between the old one's
    // hand-over and its end with the new one's status.
    auto lines = logged();
    ASSERT_GE(lines.size(), 4u);
    std::string old_process = lines.front().process;
    auto old_events = events_of(lines, old_process);
    ASSERT_GE(old_events.size(), 3u);
    std::smatch successor;
    ASSERT_TRUE(std::regex_match(old_events[old_events.size() - 2], successor,
        std::regex("the new launcher runs as process ([0-9]+)")))
        << old_events[old_events.size() - 2];
    EXPECT_TRUE(std::regex_match(old_events[old_events.size() - 3],
        std::regex("file launcher \\([0-9]+ bytes\\): replaced in [0-9]+ ms; the new launcher "
                   "confirmed its start and takes over")))
        << old_events[old_events.size() - 3];
    EXPECT_EQ(old_events.back(), "end with status 1");
    auto new_events = events_of(lines, successor[1].str());
    ASSERT_GE(new_events.size(), 3u);
    EXPECT_TRUE(new_events.front().starts_with("start: ")) << new_events.front();
    EXPECT_TRUE(
        new_events[new_events.size() - 3].starts_with("file a2.rfa (10 bytes): failed after "))
        << new_events[new_events.size() - 3];
    EXPECT_EQ(new_events.back(), "end with status 1");
    EXPECT_EQ(lines.back().process, old_process) << "the old launcher ended last";
    EXPECT_EQ(old_events.size() + new_events.size(), lines.size());
    EXPECT_TRUE(test::read_file(launcher) == newer_launcher());
    EXPECT_TRUE(test::read_file(install / "quellbrand.exe.previous") == old_binary);
    // The successor did the work before it failed, and the caller ended after it.
    EXPECT_EQ(test::read_file(archives / "a1.rfa"), "archive 1\n");
    EXPECT_FALSE(fs::exists(archives / "a2.rfa"));

    // The same hand-over again, this time ending well.
    put_old_launcher();
    fs::remove(install / "quellbrand.exe.previous");
    host.heal();
    auto done = sync();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(test::read_file(launcher) == newer_launcher());
    EXPECT_EQ(test::read_file(archives / "a2.rfa"), "archive 2\n");
    EXPECT_EQ(test::read_file(client_path), "#!/bin/sh\necho client\n");
}

TEST_F(SyncMode, a_kill_at_any_step_of_the_hand_over_leaves_a_launcher_that_starts_and_repairs)
{
    // A launcher the killed one leaves running is this test's child once its parent is gone,
    // to be waited for or ended here.
    test::OrphanAdoption adoption;
    ASSERT_TRUE(adoption.adopting()) << "this system cannot make the test a child subreaper";
    const std::string old_binary = test::read_file(launcher);
    const std::string newer = newer_launcher();
    fs::path previous = install / "quellbrand.exe.previous";
    struct Case {
        // The step at which the old launcher is killed (QB_TEST_KILL_AT).
        std::string step;
        std::string new_launcher;
        // Whether the new launcher is at the launcher's path afterwards; else the old one is.
        bool replaced;
        // Whether what the killed launcher left behind never ends by itself.
        bool hangs = false;
        // Whether the step is reached at all: a new launcher that fails its probe is never put in
        // place nor started for real, and the run fails with status 1 instead.
        bool reached = true;
    };
    const std::string hanging = test::script_launcher("exec sleep 600\n");
    const std::string unloadable = test::read_file(QB_NEEDS_ABSENT_LIBRARY);
    const std::vector<Case> cases = {
        // Killed while it waits for the probe's answer, with probes that answer, hang, die and
        // cannot be loaded.
        {"probe started", newer, false},
        {"probe started", hanging, false, true},
        {"probe started", test::script_launcher("exit 7\n"), false},
        {"probe started", unloadable, false},
        {"probe confirmed", newer, false},
        {"previous copy kept", newer, false},
        {"launcher replaced", newer, true},
        // The confirmed successor finds its predecessor gone and goes on alone.
        {"successor started", newer, true},
        {"successor confirmed", newer, true},
        {"successor started", hanging, false, false, false},
        {"successor started", unloadable, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step + (c.new_launcher == newer ? "" : ", a new launcher that fails"));
        put_old_launcher();
        fs::remove(previous);
        fs::remove_all(install / "Quellbrand");
        host.clear();
        host.publish("launcher", c.new_launcher, store);
        host.publish("client", "#!/bin/sh\necho client\n", store);
        publish_archives(1);

        // In a file, not a pipe: a process the killed launcher leaves running holds its streams.
        fs::path output = folder / "killed.log";
        fs::remove(output);
        pid_t killed = test::start_child({launcher.string(), "--sync"},
            test::clean_environment({{"QB_API", host.api()}, {"QB_TEST_KILL_AT", c.step}}),
            output.string(), folder.path().string());
        ASSERT_GT(killed, 0);
        EXPECT_EQ(test::wait_child(killed, std::chrono::seconds(60)),
            std::optional<int>(c.reached ? 137 : 1))
            << test::read_file(output);
        EXPECT_TRUE(test::read_file(launcher) == (c.replaced ? c.new_launcher : old_binary))
            << "the launcher's path holds " << test::read_file(launcher).size() << " bytes";
        EXPECT_TRUE(!fs::exists(previous) || test::read_file(previous) == old_binary);
        if (c.hangs)
            test::OrphanAdoption::end_every_child();
        for (pid_t left : test::OrphanAdoption::children())
            EXPECT_TRUE(test::wait_child(left, std::chrono::seconds(60)).has_value());

        // Whatever is at the launcher's path starts, and with a release whose new launcher
        // works, finishes the update.
        host.clear();
        host.publish("launcher", newer, store);
        host.publish("client", "#!/bin/sh\necho client\n", store);
        publish_archives(1);
        auto repair = sync();
        EXPECT_EQ(repair.status, 0) << repair.err;
        EXPECT_TRUE(test::read_file(launcher) == newer);
        EXPECT_TRUE(test::read_file(previous) == old_binary);
        EXPECT_EQ(test::read_file(client_path), "#!/bin/sh\necho client\n");
        EXPECT_EQ(test::read_file(archives / "a1.rfa"), "archive 1\n");
        EXPECT_TRUE(test::temporary_files(install).empty());
    }
}

TEST_F(SyncMode, an_interrupt_of_the_callers_process_group_reaches_the_successor_it_waits_for)
{
    test::OrphanAdoption adoption;
    ASSERT_TRUE(adoption.adopting()) << "this system cannot make the test a child subreaper";
    host.clear();
    host.publish("launcher", newer_launcher(), store);
    host.publish("client", "#!/bin/sh\necho client\n", store);
    // Sent slowly, so that the successor is inside its download when the interrupt comes.
    host.fault(host.publish("big.rfa", std::string(4 * 1024 * 1024, 'b'), store), Fault::slow);

    // setsid makes the run lead a process group of its own, as a shell makes one for each job;
    // Ctrl-C in a terminal interrupts the job's whole group.
    fs::path output = folder / "caller.log";
    pid_t caller = test::start_child({"/usr/bin/setsid", launcher.string(), "--sync"},
        test::clean_environment({{"QB_API", host.api()}}), output.string(), folder.path().string());
    ASSERT_GT(caller, 0);
    // The successor's own run has begun once its download shows in the archives folder.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         test::temporary_files(install / "Quellbrand/data").empty()
         && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(test::temporary_files(install / "Quellbrand/data").empty())
        << "the successor's run did not begin: " << test::read_file(output);
    ASSERT_TRUE(test::read_file(launcher) == newer_launcher());

    ASSERT_EQ(::kill(-caller, SIGINT), 0);
    EXPECT_EQ(test::wait_child(caller, std::chrono::seconds(30)), std::optional<int>(128 + SIGINT));
    // The successor, left to this test when the caller ended, was interrupted with it, so the
    // download it was in never finished.
    std::vector<pid_t> left = test::OrphanAdoption::children();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(
        test::wait_child(left[0], std::chrono::seconds(30)), std::optional<int>(128 + SIGINT));
    EXPECT_FALSE(fs::exists(archives / "big.rfa"));
}

TEST_F(SyncMode, where_the_folder_refuses_hard_links_the_old_launcher_is_copied)
{
    // strace makes every link() of the run fail as a file system without hard links does.
    const std::string strace = "/usr/bin/strace";
    auto can_trace = test::run_child({strace, "-qq", "-o", "/dev/null", "/bin/true"},
        test::clean_environment(), std::chrono::seconds(10));
    if (can_trace.status != 0)
        GTEST_SKIP() << "no strace that can trace here: " << can_trace.err;
    const std::vector<std::string> refusing = {strace, "-f", "-qq", "-o", "/dev/null", "-e",
        "trace=link,linkat", "-e", "inject=link,linkat:error=EPERM", launcher.string(), "--sync"};

    std::string old_binary = test::read_file(launcher);
    ::chmod(launcher.c_str(), 0750);
    struct stat old_file { };
    ASSERT_EQ(::stat(launcher.c_str(), &old_file), 0);
    host.clear();
    host.publish("launcher", newer_launcher(), store);
    host.publish("client", "#!/bin/sh\necho client\n", store);
    publish_archives(1);
    auto run = test::run_child(refusing, test::clean_environment({{"QB_API", host.api()}}),
        std::chrono::seconds(120), folder.path().string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(test::read_file(launcher) == newer_launcher());
    fs::path previous = install / "quellbrand.exe.previous";
    EXPECT_TRUE(test::read_file(previous) == old_binary);
    struct stat info { };
    ASSERT_EQ(::stat(previous.c_str(), &info), 0);
    EXPECT_NE(info.st_ino, old_file.st_ino) << "a copy, not the old launcher's own file";
    EXPECT_EQ(info.st_mode & 0777, 0750u) << "the copy keeps the launcher's permission bits";
    EXPECT_EQ(test::read_file(archives / "a1.rfa"), "archive 1\n");
    EXPECT_TRUE(test::temporary_files(install).empty());
}

TEST_F(SyncMode, concurrent_self_updates_keep_the_old_launcher_as_the_previous_copy)
{
    std::string old_binary = test::read_file(launcher);
    host.clear();
    // Sent slowly, so that two runs started together are both inside its download at once.
    host.fault(host.publish("launcher", newer_launcher(), store), Fault::slow);
    host.publish("client", "#!/bin/sh\necho client\n", store);
    publish_archives(3);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        put_old_launcher();
        fs::remove(install / "quellbrand.exe.previous");
        fs::remove_all(install / "Quellbrand/data");
        fs::remove_all(install / "Quellbrand/bin");

        test::ChildResult results[2];
        std::thread second([&] { results[1] = sync(); });
        results[0] = sync();
        second.join();

        for (const auto& result : results)
            EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status << result.err;
        EXPECT_TRUE(results[0].status == 0 || results[1].status == 0)
            << "one of the runs gets the lock and finishes";
        EXPECT_TRUE(test::read_file(launcher) == newer_launcher());
        EXPECT_TRUE(test::read_file(install / "quellbrand.exe.previous") == old_binary)
            << "the previous copy must be the old launcher, never the new one";
        EXPECT_TRUE(test::temporary_files(install).empty());
    }
}

// Every path below `root` whose name holds U+FFFD: where a name that is not UTF-8 would have
// sent files, had it been made text and back.
std::vector<std::string> replacement_names(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.path().filename().native().find("\xEF\xBF\xBD") != std::string::npos)
            found.push_back(item.path().native());
    }
    return found;
}

TEST_F(SyncMode, names_that_are_not_utf8_get_every_file_in_the_folder_they_name)
{
    // A POSIX name is bytes; "\xFF" is no UTF-8. The client, the archives and the player's own
    // files are all looked for and written under the very names given.
    const fs::path elsewhere = folder / "inst\xFF";
    const fs::path own_folder = folder / "own game \xFE";
    const fs::path own_client = folder / "own client \xFE";
    struct Case {
        const char* what;
        // The launcher's folder, and the variables of the run.
        fs::path home;
        std::map<std::string, std::string> variables;
        // Where the client and the release's archive must be afterwards.
        fs::path client;
        fs::path archive;
    };
    const Case cases[] = {
        {"the launcher's folder", elsewhere, {}, elsewhere / "Quellbrand/bin/bf_client.exe",
            elsewhere / "Quellbrand/data/Mods/bf1942/Archives/a1.rfa"},
        {"QB_GAME_DIR, the player's own archives", install, {{"QB_GAME_DIR", own_folder.native()}},
            client_path, own_folder / "Mods/bf1942/Archives/own.rfa"},
        {"QB_CLIENT, the player's own client", install, {{"QB_CLIENT", own_client.native()}},
            own_client, archives / "a1.rfa"},
    };
    publish_archives(1);
    test::write_file(own_folder / "Mods/bf1942/Archives/own.rfa", "the player's archive");
    test::write_file(own_client, "the player's client");
    Snapshot own_archive_before = snapshot(own_folder / "Mods/bf1942/Archives/own.rfa");
    Snapshot own_client_before = snapshot(own_client);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path program = c.home / "quellbrand";
        if (!fs::exists(program)) {
            fs::create_directories(c.home);
            fs::copy_file(QB_LAUNCHER, program);
        }
        auto variables = c.variables;
        variables["QB_API"] = host.api();
        auto run = test::run_child({program.native(), "--sync"}, test::clean_environment(variables),
            60s, folder.path().native());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_regular_file(c.client)) << c.client;
        EXPECT_TRUE(fs::is_regular_file(c.archive)) << c.archive;
        EXPECT_EQ(replacement_names(folder.path()), std::vector<std::string> {});
        EXPECT_TRUE(test::temporary_files(folder.path()).empty());
    }
    // What the player named is theirs: looked at, never written.
    EXPECT_TRUE(snapshot(own_folder / "Mods/bf1942/Archives/own.rfa") == own_archive_before);
    EXPECT_FALSE(fs::exists(own_folder / "Mods/bf1942/Archives/a1.rfa"));
    EXPECT_TRUE(snapshot(own_client) == own_client_before);
}

// The processes that `parent` started, as the system lists them.
std::vector<pid_t> children_of(pid_t parent)
{
    std::ifstream list(
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;)
        children.push_back(child);
    return children;
}

TEST_F(SyncMode, a_run_held_at_the_lock_while_another_replaces_the_launcher_updates_its_path)
{
    // strace stops the held run at its first flock, the update lock, the way a run started a
    // moment before another one gets the lock only after that one has replaced the launcher:
    // it answers the call with EINTR, which the lock retries, and stops the process.
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace))
        GTEST_SKIP() << "needs strace to hold a run at the update lock";
    const std::string old_binary = test::read_file(launcher);
    const std::string newer = newer_launcher();
    const std::string newest = newer_launcher() + '\n';
    struct Case {
        const char* what;
        // The launcher of the release once the held run goes on.
        const std::string& release;
        // What the held run leaves at the launcher's path and as its previous copy.
        const std::string& launcher_after;
        const std::string& previous_after;
    };
    const Case cases[] = {
        {"the release unchanged: the file at the path is current", newer, newer, old_binary},
        {"a newer release still: the file at the path is replaced", newest, newest, newer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_old_launcher();
        fs::remove(install / "quellbrand.exe.previous");
        fs::remove_all(install / "Quellbrand");
        host.clear();
        host.publish("launcher", newer, store);
        host.publish("client", "#!/bin/sh\necho client\n", store);
        publish_archives(1);

        fs::path trace = folder / "held.trace";
        fs::remove(trace);
        pid_t tracer = test::start_child(
            {strace.string(), "-o", trace.string(), "-e", "trace=flock", "-e",
                "inject=flock:error=EINTR:signal=SIGSTOP:when=1", launcher.string(), "--sync"},
            test::clean_environment({{"QB_API", host.api()}}), (folder / "held.log").string(),
            folder.path().string());
        ASSERT_GT(tracer, 0);
        bool stopped = false;
        for (auto until = std::chrono::steady_clock::now() + 30s;
             !stopped && std::chrono::steady_clock::now() < until;) {
            stopped
                = test::read_file(trace).find("--- stopped by SIGSTOP ---") != std::string::npos;
            if (!stopped)
                std::this_thread::sleep_for(10ms);
        }
        std::vector<pid_t> held = children_of(tracer);
        ASSERT_TRUE(stopped && held.size() == 1u)
            << "the run was not held at the lock: " << test::read_file(trace);

        // Another run replaces the launcher meanwhile; its new launcher installs the game.
        auto replacing = sync();
        EXPECT_EQ(replacing.status, 0) << replacing.err;
        ASSERT_TRUE(test::read_file(launcher) == newer);

        host.clear();
        host.publish("launcher", c.release, store);
        host.publish("client", "#!/bin/sh\necho client\n", store);
        publish_archives(1);
        ::kill(held.front(), SIGCONT);
        std::optional<int> status = test::wait_child(tracer, 60s);
        EXPECT_EQ(status, std::optional<int>(0)) << test::read_file(folder / "held.log");
        EXPECT_TRUE(test::read_file(launcher) == c.launcher_after)
            << "the file at the launcher's path is not the expected launcher";
        EXPECT_TRUE(test::read_file(install / "quellbrand.exe.previous") == c.previous_after)
            << "the previous copy is not the launcher that was at the path";
        EXPECT_FALSE(fs::exists(install / "quellbrand.exe.exe.previous"))
            << "the held run replaced the previous copy as if it were the launcher";
        EXPECT_EQ(test::read_file(client_path), "#!/bin/sh\necho client\n");
        EXPECT_TRUE(test::temporary_files(install).empty());
    }
}

// The updater's temporary files directly in `folder`.
std::vector<std::string> temporary_files_in(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename().string().starts_with(".quellbrand-") && item.is_regular_file())
            found.push_back(item.path().filename().string());
    }
    return found;
}

TEST_F(SyncMode, leftovers_of_runs_killed_mid_download_are_cleared_by_a_run_that_fetches_nothing)
{
    // The installation as the release has it: the running launcher, the client, an archive in
    // the archives folder and one in a subfolder of it.
    std::map<std::string, std::string> installed = {{"client", "#!/bin/sh\necho client\n"},
        {"a1.rfa", "archive 1\n"}, {"maps/desert.rfa", "a map\n"}};
    // Publishes the installed release with the entry `changed` (if any) holding `content`;
    // yields that entry's sha.
    auto publish = [&](const std::string& changed, const std::string& content) {
        host.clear();
        std::string sha;
        if (changed == "launcher")
            sha = host.publish("launcher", content, store);
        else
            host.publish_file("launcher", QB_LAUNCHER);
        for (const auto& [name, bytes] : installed) {
            std::string published = host.publish(name, name == changed ? content : bytes, store);
            if (name == changed)
                sha = published;
        }
        return sha;
    };
    publish("", "");
    auto install_run = sync();
    ASSERT_EQ(install_run.status, 0) << install_run.err;
    // The player's own names that only look like the updater's.
    test::write_file(archives / ".tmpAbC123", "the player's own");
    fs::create_directories(archives / "maps/.quellbrand-AbC123.tmp");

    // Each run is killed while the host holds the transfer of one new file half-way, so its
    // temporary file stays in that file's folder.
    struct Case {
        std::string entry;
        std::string content;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {"launcher", newer_launcher(), install},
        {"client", "#!/bin/sh\necho a new client\n", client_path.parent_path()},
        {"a1.rfa", "archive 1, new\n", archives},
        {"maps/desert.rfa", "a new map\n", archives / "maps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string sha = publish(c.entry, c.content);
        host.fault(sha, Fault::stall);
        std::size_t before = temporary_files_in(c.folder).size();
        pid_t run = test::start_child({launcher.string(), "--sync"},
            test::clean_environment({{"QB_API", host.api()}}), (folder / "killed.log").string(),
            folder.path().string());
        ASSERT_GT(run, 0);
        bool held = host.wait_for_requests(sha, 1, std::chrono::seconds(30));
        ::kill(run, SIGKILL);
        EXPECT_EQ(test::wait_child(run, std::chrono::seconds(30)), 128 + SIGKILL);
        ASSERT_TRUE(held) << test::read_file(folder / "killed.log");
        ASSERT_EQ(temporary_files_in(c.folder).size(), before + 1)
            << "the killed run left no temporary file; the check below would show nothing";
    }

    // Everything on disk is current, so the next run fetches nothing into any folder.
    publish("", "");
    host.heal();
    std::size_t fetched = host.file_requests();
    auto clean = sync();
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(host.file_requests(), fetched);
    EXPECT_EQ(test::temporary_files(install), std::vector<std::string> {});
    EXPECT_EQ(test::read_file(archives / ".tmpAbC123"), "the player's own");
    EXPECT_TRUE(fs::is_directory(archives / "maps/.quellbrand-AbC123.tmp"));
    EXPECT_TRUE(test::read_file(launcher) == test::read_file(QB_LAUNCHER));
    EXPECT_EQ(test::read_file(archives / "maps/desert.rfa"), "a map\n");
}

TEST_F(SyncMode, a_run_killed_mid_download_loses_nothing_and_leaves_nothing)
{
    // Four archives of 4 MiB sent slowly, fetched side by side: the whole download takes over
    // two seconds, so a kill at a random moment mostly lands in the middle of them.
    std::map<fs::path, std::string> fresh;
    std::vector<std::string> shas;
    for (int i = 1; i <= 4; ++i) {
        std::string content(4 * 1024 * 1024, static_cast<char>('a' + i));
        std::string name = "big" + std::to_string(i) + ".rfa";
        shas.push_back(host.publish(name, content, store));
        fresh[archives / name] = content;
    }
    for (const std::string& sha : shas)
        host.fault(sha, Fault::slow);
    test::write_file(archives / "big2.rfa", "the old second archive");

    std::mt19937 random(std::random_device {}());
    unsigned seed = random();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 moments(seed);
    std::uniform_int_distribution<int> delay_ms(200, 2500);
    bool left_something = false;
    for (int kill = 0; kill < 6; ++kill) {
        // Each run starts from the same installation, without the parts an earlier kill kept,
        // so that it has the whole download ahead of it.
        for (const auto& [path, content] : fresh)
            fs::remove(path);
        for (const std::string& left : test::temporary_files(install))
            fs::remove(left);
        test::write_file(archives / "big2.rfa", "the old second archive");
        int delay = delay_ms(moments);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
        auto killed = test::run_child({launcher.string(), "--sync"},
            test::clean_environment({{"QB_API", host.api()}}), std::chrono::milliseconds(delay),
            folder.path().string());
        // Every destination is old or whole and new, never partial.
        for (const auto& [path, content] : fresh) {
            if (!fs::exists(path))
                continue;
            std::string now = test::read_file(path);
            EXPECT_TRUE(now == content || now == "the old second archive")
                << path << " holds " << now.size() << " bytes";
        }
        EXPECT_TRUE(killed.timed_out)
            << "the run ended before it was killed: " << killed.status << killed.err;
        left_something = left_something || !test::temporary_files(install).empty();
    }
    EXPECT_TRUE(left_something) << "no kill landed in a download; the check below shows nothing";

    host.heal();
    auto repair = sync();
    EXPECT_EQ(repair.status, 0) << repair.err;
    for (const auto& [path, content] : fresh)
        EXPECT_TRUE(test::read_file(path) == content) << path;
    EXPECT_TRUE(test::temporary_files(install).empty()) << "the leftovers of killed runs are gone";
}

} // namespace
} // namespace qb::update
