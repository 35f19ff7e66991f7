// download_file and file_matches against a scripted client and a real temporary folder.

#include "../support/executables.h"
#include "../support/fake_http.h"
#include "../support/release_signing.h"
#include "../support/temp_folder.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/path_text.h"
#include "update/download.h"

#include <gtest/gtest.h>
#include <limits>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qb::update {
namespace {

using test::FakeClient;
using test::read_file;
using test::TempFolder;
using test::temporary_files;
using test::write_file;

const std::string k_api = "https://host.test";

// Describes `content` truthfully, with its real digest and size. Tests make a mismatch by serving
// or storing other bytes, not by changing the entry.
File entry_for(const std::string& name, const std::string& content)
{
    crypto::Digest digest = crypto::sha256(content);
    return File {name, to_hex(digest), content.size()};
}

// The address depends on the digest alone, so entries that differ only in name or size share one
// scripted answer.
std::string url_of(const File& entry)
{
    return k_api + "/v1/releases/" + entry.sha;
}

// A folder below a file is refused by std::filesystem, which says so with the POSIX code on
// every system. A folder in the way of a rename is the system's own refusal: ERROR_ACCESS_DENIED
// on Windows.
constexpr int k_not_a_folder = 20;
#ifdef _WIN32
constexpr int k_a_folder = 5;
#else
constexpr int k_a_folder = 21;

// Mode bits are POSIX by nature: Windows has only the read-only attribute, which
// files_win_test covers.
unsigned mode_of(const std::filesystem::path& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}
#endif

std::string os_error(int code)
{
    return "(os error " + std::to_string(code) + ")";
}

// Gives each test its own folder, scripted client and one matching entry. Members are initialised
// in the order they are declared, so content must stay above entry, which is computed from it.
class DownloadFile : public ::testing::Test {
protected:
    TempFolder folder;
    FakeClient client;
    const std::string content = "new content of the file\n";
    const File entry = entry_for("maps/a.rfa", content);

    void serve(const std::string& body) { client.answer(url_of(entry), body); }
};

TEST_F(DownloadFile, a_current_file_is_left_alone_without_a_request)
{
    auto destination = folder / "a.rfa";
    write_file(destination, content);
    // The write time is compared as well as the outcome, because rewriting the file with the same
    // bytes would leave its content looking untouched.
    auto before = std::filesystem::last_write_time(destination);

    auto outcome = download_file(client, k_api, entry, destination);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, Outcome::current);
    EXPECT_TRUE(client.requests().empty());
    EXPECT_EQ(std::filesystem::last_write_time(destination), before);
}

TEST_F(DownloadFile, a_changed_byte_of_the_right_size_is_replaced)
{
    auto destination = folder / "a.rfa";
    std::string changed = content;
    changed[3] ^= 1;
    write_file(destination, changed);
    serve(content);

    auto outcome = download_file(client, k_api, entry, destination);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, Outcome::replaced);
    EXPECT_EQ(read_file(destination), content);
    ASSERT_EQ(client.requests().size(), 1u);
    EXPECT_EQ(client.requests()[0].url, url_of(entry));
    EXPECT_EQ(client.requests()[0].timeout, net::k_no_total_limit);
    EXPECT_TRUE(temporary_files(folder.path()).empty());
}

TEST_F(DownloadFile, missing_folders_are_created)
{
    auto destination = folder / "one/two/three/a.rfa";
    serve(content);
    auto outcome = download_file(client, k_api, entry, destination);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, Outcome::replaced);
    EXPECT_EQ(read_file(destination), content);
#ifndef _WIN32
    // An archive gets the ordinary mode of a new file.
    EXPECT_EQ(mode_of(destination) & 0111, 0u);
#endif
}

TEST_F(DownloadFile, a_folder_beyond_ascii_is_made_and_filled_under_its_own_name)
{
    // The names are UTF-8 texts; on Windows they must reach the disk as the same characters in
    // UTF-16, not as one character per byte.
    const std::string outer = "Spiele \xC3\x9C";
    const std::string inner = "\xE2\x98\x83 \xF0\x9F\x8E\xAE";
    auto destination = folder / base::path_from_utf8(outer + "/" + inner + "/a.rfa");
    serve(content);
    auto outcome = download_file(client, k_api, entry, destination);
    ASSERT_TRUE(outcome) << outcome.error();

    auto listing = base::list_folder(folder.path());
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ(listing->front().name, outer);
    std::vector<std::string> names;
    for (const auto& item :
        std::filesystem::directory_iterator(folder / base::path_from_utf8(outer)))
        names.push_back(base::utf8_from_path(item.path().filename()));
    EXPECT_EQ(names, std::vector<std::string> {inner});
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::is_regular_file(
        folder / L"Spiele \u00DC" / L"\u2603 \U0001F3AE" / L"a.rfa"));
#endif
    EXPECT_EQ(read_file(destination), content);
}

TEST_F(DownloadFile, bad_bodies_change_nothing_and_only_a_cut_keeps_its_part)
{
    std::string wrong = content;
    wrong[0] ^= 0x20;
    struct Case {
        const char* what;
        FakeClient::Answer answer;
        std::string error;
        // What the partial file holds afterwards; nothing when there must be none.
        std::optional<std::string> kept;
        // Requests sent: a cut after progress is taken up again three times.
        std::size_t requests = 1;
    };
    const std::vector<Case> cases = {
        {"one byte too few", {200, content.substr(1), {}}, "Download verification failed", {}},
        {"one byte too many", {200, content + "x", {}}, "Download verification failed", {}},
        {"right length, wrong bytes", {200, wrong, {}}, "Download verification failed", {}},
        {"empty", {200, "", {}}, "Download verification failed", {}},
        {"a redirect's body", {301, "<html>Moved</html>", {}}, "Download verification failed", {}},
        // This host answers every request whole, so each try starts from zero again.
        {"cut off by the transport", {200, content.substr(0, 5), "Transferred a partial file"},
            "Transferred a partial file", content.substr(0, 5), 4},
        {"status failure", {0, "", "HTTP status client error (404 Not Found) for url (x)"},
            "HTTP status client error (404 Not Found) for url (x)", {}},
    };
    const auto partial = folder / base::partial_name(entry.sha);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto destination = folder / "keep.rfa";
        write_file(destination, "old");
        std::filesystem::remove(partial);
        client.answer(url_of(entry), c.answer);
        std::size_t sent = client.requests().size();
        auto outcome = download_file(client, k_api, entry, destination);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(read_file(destination), "old");
        EXPECT_EQ(client.requests().size() - sent, c.requests);
        if (c.kept) {
            EXPECT_EQ(read_file(partial), *c.kept);
            std::filesystem::remove(partial);
        }
        EXPECT_TRUE(temporary_files(folder.path()).empty());
    }
}

TEST_F(DownloadFile, a_kept_part_is_gone_on_from_or_replaced_whole_and_never_put_in_place_wrong)
{
    // This client answers every request whole (status 200), as a host that ignores ranges does:
    // a kept part is then dropped and the answer taken from its first byte.
    std::string wrong = content;
    wrong[2] ^= 0x20;
    struct Case {
        const char* what;
        std::string kept;
        std::string served;
        Result<Outcome> expected;
        std::size_t requests;
    };
    const Case cases[] = {
        {"a right beginning, the whole file sent again", content.substr(0, 7), content,
            Outcome::replaced, 1},
        {"a wrong beginning, the whole file sent again", wrong.substr(0, 7), content,
            Outcome::replaced, 1},
        {"a whole right file kept: no request at all", content, "never sent", Outcome::replaced, 0},
        {"a whole wrong file kept, then fetched whole", wrong, content, Outcome::replaced, 1},
        {"longer than the entry: dropped", content + "more", content, Outcome::replaced, 1},
        {"a whole wrong file kept, the host sends the wrong bytes too", wrong, wrong,
            fail("Download verification failed"), 1},
    };
    const auto partial = folder / base::partial_name(entry.sha);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto destination = folder / "a.rfa";
        write_file(destination, "old");
        write_file(partial, c.kept);
        client.answer(url_of(entry), c.served);
        std::size_t sent = client.requests().size();
        auto outcome = download_file(client, k_api, entry, destination);
        EXPECT_EQ(client.requests().size() - sent, c.requests);
        if (c.expected) {
            ASSERT_TRUE(outcome) << outcome.error();
            EXPECT_EQ(read_file(destination), content);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), c.expected.error());
            EXPECT_EQ(read_file(destination), "old");
        }
        EXPECT_TRUE(temporary_files(folder.path()).empty()) << "the part is used up or dropped";
    }
}

TEST(SweepTemporaryFiles, clears_leftovers_and_the_parts_of_content_the_release_does_not_name)
{
    TempFolder folder;
    const File named = entry_for("a.rfa", "in the release");
    const File dropped = entry_for("b.rfa", "in an older release");
    const std::vector<std::string> kept = {base::partial_name(named.sha), "a.rfa", ".tmpAb3xY9",
        ".quellbrand-9f86d081884c7d65.part.rfa"};
    const std::vector<std::string> cleared
        = {base::partial_name(dropped.sha), ".quellbrand-Ab3xY9.tmp"};
    for (const auto& names : {kept, cleared}) {
        for (const std::string& name : names)
            write_file(folder / "game" / name, "x");
    }
    // A folder of the form is nothing the updater made.
    const std::string folder_name = base::partial_name(entry_for("c.rfa", "c").sha);
    std::filesystem::create_directories(folder / "game" / folder_name / "in");

    sweep_temporary_files({folder / "game", folder / "absent"}, {named});
    for (const std::string& name : kept)
        EXPECT_TRUE(std::filesystem::exists(folder / "game" / name)) << name;
    for (const std::string& name : cleared)
        EXPECT_FALSE(std::filesystem::is_regular_file(folder / "game" / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder / "game" / folder_name / "in"));
    EXPECT_FALSE(std::filesystem::exists(folder / "absent"));
}

// The body is 1048600 bytes for an entry of 24. Waiting for its end before checking would let a
// server send any amount, so the sink has to refuse data once the size is passed.
TEST_F(DownloadFile, the_copy_stops_one_byte_past_the_size)
{
    serve(content + std::string(1 << 20, 'x'));
    auto outcome = download_file(client, k_api, entry, folder / "a.rfa");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Download verification failed");
    ASSERT_EQ(client.requests().size(), 1u);
    EXPECT_TRUE(client.requests()[0].stopped_by_sink);
    // The bound leaves room for the piece in which the limit is crossed, while staying far below
    // the whole body.
    EXPECT_LE(client.requests()[0].delivered, 16384u);
    EXPECT_FALSE(std::filesystem::exists(folder / "a.rfa"));

    // The largest size has no size + 1: the limit must not wrap around to nothing.
    File huge = entry;
    huge.size = std::numeric_limits<std::uint64_t>::max();
    // The digest is unchanged, so this is the same address as before and the new answer takes the
    // place of the oversized one.
    client.answer(url_of(huge), content);
    auto short_body = download_file(client, k_api, huge, folder / "a.rfa");
    ASSERT_FALSE(short_body);
    EXPECT_EQ(short_body.error(), "Download verification failed");
    // All 24 bytes are taken. A limit that wrapped to 0 would have stopped the transfer; here the
    // body is refused afterwards, for not having the promised size.
    EXPECT_FALSE(client.requests().back().stopped_by_sink);
    EXPECT_EQ(client.requests().back().delivered, content.size());
    EXPECT_TRUE(temporary_files(folder.path()).empty());
}

// Neither an empty path nor the root names a file inside a folder. Both must be turned down before
// anything is requested.
TEST_F(DownloadFile, destinations_without_a_folder_are_refused)
{
    for (std::string destination : {"", "/"}) {
        auto outcome = download_file(client, k_api, entry, destination);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "Invalid destination");
    }
    EXPECT_TRUE(client.requests().empty());
}

TEST_F(DownloadFile, folder_and_temporary_file_failures)
{
    // A folder that would have to be made below a file.
    write_file(folder / "plain", "x");
    auto below_file = download_file(client, k_api, entry, folder / "plain/sub/a.rfa");
    ASSERT_FALSE(below_file);
    EXPECT_NE(below_file.error().find(os_error(k_not_a_folder)), std::string::npos)
        << below_file.error();
    EXPECT_TRUE(client.requests().empty());
}

#ifndef _WIN32
// /proc is Linux's; Windows has no folder in which even an administrator cannot create a file.
TEST_F(DownloadFile, a_folder_that_takes_no_file_is_named_in_the_failure)
{
    auto in_proc = download_file(client, k_api, entry, "/proc/self/a.rfa");
    ASSERT_FALSE(in_proc);
    EXPECT_NE(in_proc.error().find("(os error "), std::string::npos) << in_proc.error();
    EXPECT_TRUE(in_proc.error().ends_with(" at path \"/proc/self\"")) << in_proc.error();
    EXPECT_TRUE(client.requests().empty());
}
#endif

TEST_F(DownloadFile, a_failed_final_rename_keeps_the_old_file)
{
    // A folder in the destination's place cannot be renamed over.
    auto destination = folder / "a.rfa";
    write_file(destination / "inside", "x");
    serve(content);
    auto outcome = download_file(client, k_api, entry, destination);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find(os_error(k_a_folder)), std::string::npos) << outcome.error();
    EXPECT_EQ(read_file(destination / "inside"), "x");
    EXPECT_TRUE(temporary_files(folder.path()).empty());
}

#ifndef _WIN32
// Both cases make their fixtures from POSIX mode bits and the umask, which Windows does not have.

TEST_F(DownloadFile, an_unreadable_destination_of_the_right_size_fails)
{
    // The right size but no permission to read it: the comparison cannot be made, and a
    // failure is not taken for "differs".
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file; no unreadable file can be made";
    auto destination = folder / "a.rfa";
    write_file(destination, content);
    ::chmod(destination.c_str(), 0);
    // The size can be learned without read permission and it matches, so the digest is needed, and
    // opening the file fails with error 13, EACCES. No request may follow.
    auto outcome = download_file(client, k_api, entry, destination);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("(os error 13)"), std::string::npos) << outcome.error();
    EXPECT_TRUE(client.requests().empty());
}

TEST_F(DownloadFile, a_new_client_is_executable_and_a_replaced_one_keeps_its_mode)
{
    mode_t old_mask = ::umask(022);
    File program = entry_for("client", content);
    client.answer(url_of(program), content);

    auto fresh = folder / "bin/client";
    ASSERT_TRUE(download_file(client, k_api, program, fresh, FileKind::program));
    EXPECT_EQ(mode_of(fresh), 0755u);

    auto existing = folder / "other/client";
    write_file(existing, "old");
    ::chmod(existing.c_str(), 0750);
    ASSERT_TRUE(download_file(client, k_api, program, existing, FileKind::program));
    EXPECT_EQ(read_file(existing), content);
    EXPECT_EQ(mode_of(existing), 0750u);
    ::umask(old_mask);
}
#endif

TEST(PreviousCopyPath, replaces_the_extension_or_appends_one)
{
    EXPECT_EQ(previous_copy_path("/opt/q/Launcher.exe"), "/opt/q/Launcher.exe.previous");
    EXPECT_EQ(previous_copy_path("/opt/q/quellbrand"), "/opt/q/quellbrand.exe.previous");
    EXPECT_EQ(previous_copy_path("/opt/q/quellbrand.bin"), "/opt/q/quellbrand.exe.previous");
    EXPECT_EQ(previous_copy_path("/opt/q/.launcher"), "/opt/q/.launcher.exe.previous");
    EXPECT_EQ(previous_copy_path("/opt/q/a.b.c"), "/opt/q/a.b.exe.previous");
    EXPECT_EQ(previous_copy_path("/opt/q.d/launcher"), "/opt/q.d/launcher.exe.previous");

    // The name is cut in the system's own form, so nothing beyond ASCII is lost on the way.
    EXPECT_EQ(
        previous_copy_path(base::path_from_utf8("/opt/\xC3\x9C/L\xC3\xA4ufer \xE2\x98\x83.exe")),
        base::path_from_utf8("/opt/\xC3\x9C/L\xC3\xA4ufer \xE2\x98\x83.exe.previous"));
#ifdef _WIN32
    // A Windows name may hold an unpaired surrogate, which no UTF-8 text can carry.
    std::wstring odd = {L'q', wchar_t(0xD800), L'.', L'e', L'x', L'e'};
    EXPECT_EQ(previous_copy_path(std::filesystem::path(L"C:\\q") / odd).native(),
        L"C:\\q\\" + odd.substr(0, 2) + L".exe.previous");
#endif
}

class LauncherReplacement : public DownloadFile {
protected:
    std::filesystem::path launcher = folder / "install/quellbrand";
    std::filesystem::path previous = folder / "install/quellbrand.exe.previous";
    // A new launcher of this build's own kind (the hand-over is a fake here, so it need not run).
    const std::string new_launcher = test::own_kind_program("new launcher\n");
    File update = entry_for("launcher", new_launcher);
    // What was probed and what was started, in order, with the arguments each got.
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> probed;
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
    int exits = 0;
    std::optional<std::string> probe_failure;
    std::optional<std::string> start_failure;
    // The previous copy as it was before the operation ("" when there was none).
    std::string previous_before;

    // The new launcher must be whole and startable whenever it is started.
    void expect_startable(const std::filesystem::path& program)
    {
        EXPECT_EQ(read_file(program), new_launcher);
#ifndef _WIN32
        EXPECT_EQ(mode_of(program), 0751u);
#endif
    }

    Handover handover()
    {
        Handover h;
        h.arguments = {"--sync", "", "two words"};
        h.probe = [this](const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) -> Result<void> {
            // The probe runs from the temporary file beside the launcher, before anything at the
            // launcher's path or its previous copy has changed.
            expect_startable(program);
            EXPECT_EQ(program.parent_path(), launcher.parent_path());
            EXPECT_TRUE(base::is_temporary_name(base::utf8_from_path(program.filename())))
                << program;
            EXPECT_EQ(temporary_files(folder.path()).size(), 1u);
            EXPECT_EQ(read_file(launcher), "old launcher");
            if (!std::filesystem::is_directory(previous)) {
                EXPECT_EQ(read_file(previous), previous_before);
            }
            EXPECT_TRUE(started.empty());
            probed.emplace_back(program, arguments);
            if (probe_failure)
                return fail(*probe_failure);
            return {};
        };
        h.start = [this](const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) -> Result<void> {
            expect_startable(program);
            // The old launcher is kept before its successor starts.
            EXPECT_EQ(read_file(previous), "old launcher");
            started.emplace_back(program, arguments);
            if (start_failure)
                return fail(*start_failure);
            return {};
        };
        h.exit = [this] { ++exits; };
        return h;
    }

    void SetUp() override
    {
        write_file(launcher, "old launcher");
#ifndef _WIN32
        // An unusual mode, so that the new launcher is seen to take the old one's bits.
        ::chmod(launcher.c_str(), 0751);
#endif
        client.answer(url_of(update), new_launcher);
    }
};

TEST_F(LauncherReplacement, keeps_the_old_one_and_hands_over_with_the_same_arguments)
{
    previous_before = "an older launcher";
    write_file(previous, previous_before);
    auto outcome = download_file(client, k_api, update, launcher, FileKind::launcher, handover());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, Outcome::handed_over);
    EXPECT_EQ(read_file(launcher), new_launcher);
    EXPECT_EQ(read_file(previous), "old launcher");
    const std::vector<std::string> arguments = {"--sync", "", "two words"};
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed[0].second, arguments);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, launcher);
    EXPECT_EQ(started[0].second, arguments);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(temporary_files(folder.path()).empty());
}

TEST_F(LauncherReplacement, a_current_launcher_is_not_restarted)
{
    write_file(launcher, new_launcher);
    auto outcome = download_file(client, k_api, update, launcher, FileKind::launcher, handover());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, Outcome::current);
    EXPECT_TRUE(probed.empty());
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(std::filesystem::exists(previous));
}

TEST_F(LauncherReplacement, a_new_launcher_that_does_not_confirm_leaves_the_old_one_in_place)
{
    struct Case {
        const char* what;
        std::optional<std::string> probe_failure;
        std::optional<std::string> start_failure;
        std::size_t starts;
        // What the previous copy holds afterwards ("" for none).
        std::string previous_after;
    };
    const Case cases[] = {
        // Nothing has been renamed yet: the previous copy is left as it was.
        {"its probe fails", "The new launcher ended at start with status 127", std::nullopt, 0,
            "an older launcher"},
        // Put in place after its probe, it fails the real start: the old launcher is renamed back.
        {"its real start fails", std::nullopt, "Exec format error (os error 8)", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probed.clear();
        started.clear();
        previous_before = "an older launcher";
        write_file(previous, previous_before);
        probe_failure = c.probe_failure;
        start_failure = c.start_failure;
        auto outcome
            = download_file(client, k_api, update, launcher, FileKind::launcher, handover());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.probe_failure ? *c.probe_failure : *c.start_failure);
        EXPECT_EQ(read_file(launcher), "old launcher");
#ifndef _WIN32
        EXPECT_EQ(mode_of(launcher), 0751u);
#endif
        EXPECT_EQ(read_file(previous), c.previous_after);
        EXPECT_EQ(std::filesystem::exists(previous), !c.previous_after.empty());
        EXPECT_EQ(probed.size(), 1u);
        EXPECT_EQ(started.size(), c.starts);
        EXPECT_EQ(exits, 0);
        EXPECT_TRUE(temporary_files(folder.path()).empty());
    }
}

TEST_F(LauncherReplacement, a_previous_copy_that_cannot_be_replaced_stops_before_any_change)
{
    write_file(previous / "inside", "x");
    auto outcome = download_file(client, k_api, update, launcher, FileKind::launcher, handover());
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("(os error "), std::string::npos) << outcome.error();
    EXPECT_EQ(read_file(launcher), "old launcher");
    EXPECT_TRUE(std::filesystem::is_directory(previous));
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(temporary_files(folder.path()).empty());
}

TEST_F(LauncherReplacement, a_bad_download_leaves_launcher_and_previous_copy_alone)
{
    write_file(previous, "an older launcher");
    client.answer(url_of(update), new_launcher + "!");
    auto outcome = download_file(client, k_api, update, launcher, FileKind::launcher, handover());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Download verification failed");
    EXPECT_EQ(read_file(launcher), "old launcher");
    EXPECT_EQ(read_file(previous), "an older launcher");
    EXPECT_TRUE(probed.empty());
    EXPECT_TRUE(started.empty());
}

TEST_F(LauncherReplacement, a_launcher_that_is_no_program_of_this_system_is_refused_unmoved)
{
    const std::string own(kind_name(own_release_document().launcher));
    const std::string foreign = own_release_document().launcher == ExecutableKind::windows_x86_64
        ? "Linux x86-64"
        : "Windows x86-64";
    struct Case {
        const char* what;
        std::string content;
        std::string error;
    };
    const Case cases[] = {
        {"the other system's launcher", test::foreign_kind_program("other launcher\n"),
            "The release's launcher is a " + foreign + " program, which cannot replace this " + own
                + " launcher"},
        {"a script", "#!/bin/sh\necho new\n",
            "The release's launcher is not a " + own
                + " program, so it cannot replace this launcher"},
        {"a 32-bit program of this system",
            own_release_document().launcher == ExecutableKind::windows_x86_64
                ? test::windows_program("", 0x014C)
                : test::linux_program("", 3, 3),
            "The release's launcher is not a " + own
                + " program, so it cannot replace this launcher"},
    };
    write_file(previous, "an older launcher");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File other = entry_for("launcher", c.content);
        client.answer(url_of(other), c.content);
        auto outcome
            = download_file(client, k_api, other, launcher, FileKind::launcher, handover());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(read_file(launcher), "old launcher");
        EXPECT_EQ(read_file(previous), "an older launcher");
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(exits, 0);
        EXPECT_TRUE(temporary_files(folder.path()).empty());
    }

    // The same bytes as any other file are only data: the check is the launcher's alone.
    File data = entry_for("x.rfa", test::foreign_kind_program());
    client.answer(url_of(data), test::foreign_kind_program());
    auto archive = download_file(client, k_api, data, folder / "x.rfa");
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(*archive, Outcome::replaced);
}

} // namespace
} // namespace qb::update
