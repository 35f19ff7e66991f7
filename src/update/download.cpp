#include "update/download.h"

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/path_text.h"
#include "system/test_hooks.h"
#include "update/executable_kind.h"
#include "update/release_document.h"
#include "update/release_fetch.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

namespace qb::update {

namespace {

constexpr std::size_t k_write_buffer = 262144;

// Held from the moment the old launcher is moved aside until the hand-over or the restore is
// done; `g_closing` is set under it once the process is ending.
std::mutex g_replacement;
bool g_closing = false;

Error at_folder(std::string cause, const std::filesystem::path& folder)
{
    return fail(std::move(cause) + " at path \"" + base::utf8_from_path(folder) + "\"");
}

// Streams the body into the temporary file through one buffer, stopping once `limit` bytes
// have been taken. Yields the number of bytes taken.
Result<std::uint64_t> copy_body(
    net::Client& client, const std::string& url, base::File& file, std::uint64_t limit)
{
    std::string buffer;
    buffer.reserve(k_write_buffer);
    std::uint64_t taken = 0;
    std::optional<Error> write_failure;
    net::BodySink sink = [&](std::string_view chunk) {
        std::uint64_t room = limit - taken;
        if (chunk.size() > room)
            chunk = chunk.substr(0, static_cast<std::size_t>(room));
        taken += chunk.size();
        if (buffer.size() + chunk.size() > k_write_buffer) {
            auto written = file.write(buffer);
            buffer.clear();
            if (!written) {
                write_failure = written.take_error();
                return false;
            }
        }
        if (chunk.size() >= k_write_buffer) {
            auto written = file.write(chunk);
            if (!written) {
                write_failure = written.take_error();
                return false;
            }
        } else {
            buffer.append(chunk);
        }
        return taken < limit;
    };
    auto status = client.get(url, net::k_no_total_limit, sink);
    if (write_failure)
        return std::move(*write_failure);
    QB_TRY(status);
    QB_TRY(file.write(buffer));
    return taken;
}

// The permission bits a new file of `kind` gets before it replaces `destination`. A new file
// has no execute bit on POSIX systems; without one the new launcher could not be started and
// the game client could not be run. The launcher's destination is the running executable, so
// it gets that executable's bits.
Result<void> give_permissions(
    base::File& file, FileKind kind, const std::filesystem::path& destination)
{
    using std::filesystem::perms;
    if (kind == FileKind::data)
        return {};
    auto old = base::permissions_of(destination);
    if (old)
        return file.set_permissions(*old & perms::all);
    // No file to take the bits from: the bits this file was created with (0666 under the umask)
    // with an execute bit wherever a read bit is set, which is 0755 under the usual umask 022,
    // as for any program a compiler or installer writes.
    perms bits = QB_TRY(file.permissions()) & perms::all;
    for (auto [read, execute] : {std::pair {perms::owner_read, perms::owner_exec},
             std::pair {perms::group_read, perms::group_exec},
             std::pair {perms::others_read, perms::others_exec}}) {
        if ((bits & read) != perms::none)
            bits |= execute;
    }
    return file.set_permissions(bits);
}

// A verified launcher download must be a program of this launcher's own kind before anything
// of the hand-over happens: a launcher for another system (a host that published the wrong
// launcher) would replace this one and then never start, and a failed start is not the only way
// to find out. Other kinds of file pass.
Result<void> refuse_foreign_launcher(FileKind kind, const std::filesystem::path& downloaded)
{
    if (kind != FileKind::launcher)
        return {};
    ExecutableKind own = own_release_document().launcher;
    ExecutableKind found = QB_TRY(executable_kind_of_file(downloaded));
    if (found == own)
        return {};
    if (found == ExecutableKind::unknown)
        return fail("The release's launcher is not a " + std::string(kind_name(own))
            + " program, so it cannot replace this launcher");
    return fail("The release's launcher is a " + std::string(kind_name(found))
        + " program, which cannot replace this " + std::string(kind_name(own)) + " launcher");
}

// Puts the old launcher back after a failed replacement or hand-over, in one rename over
// whatever the destination holds; yields the failure to report. Where the previous copy is a
// second name of the destination's own file (a replacement whose rename failed on a POSIX
// system), the rename does nothing and the second name is deleted instead.
Error restore_launcher(
    const std::filesystem::path& previous, const std::filesystem::path& destination, Error cause)
{
    QB_TRY(base::rename_replacing(previous, destination));
    (void)base::remove_file(previous);
    return cause;
}

} // namespace

Result<bool> file_matches(const std::filesystem::path& path, const File& entry)
{
    std::error_code error;
    std::uintmax_t length = std::filesystem::file_size(path, error);
    if (error || length != entry.size)
        return false;
    auto digest = QB_TRY(crypto::sha256_file(path));
    auto expected = QB_TRY(decode_hex(entry.sha));
    return std::equal(expected.begin(), expected.end(), digest.begin(), digest.end());
}

void end_launcher_replacements()
{
    std::lock_guard replacing(g_replacement);
    g_closing = true;
}

void sweep_temporary_files(const std::vector<std::filesystem::path>& folders)
{
    std::vector<std::filesystem::path> swept;
    for (const std::filesystem::path& folder : folders) {
        if (std::find(swept.begin(), swept.end(), folder) != swept.end())
            continue;
        swept.push_back(folder);
        auto listing = base::list_folder(folder);
        if (!listing)
            continue;
        for (const base::FolderEntry& item : *listing) {
            // Only plain files: a folder or a link of that name is nothing this updater made.
            if (item.kind == base::EntryKind::file && base::is_temporary_name(item.name))
                (void)base::remove_file(folder / base::path_from_utf8(item.name));
        }
    }
}

Result<Outcome> download_file(net::Client& client, std::string_view api, const File& entry,
    const std::filesystem::path& destination, FileKind kind, const Handover& handover)
{
    if (QB_TRY(file_matches(destination, entry)))
        return Outcome::current;

    if (kind == FileKind::launcher && !(handover.probe && handover.start && handover.exit))
        return fail("No hand-over to a new launcher was given");
    if (!destination.has_filename())
        return fail("Invalid destination");
    // A bare relative name lies in the current folder.
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty())
        folder = ".";

    QB_TRY(base::create_folders(folder));

    auto created = base::TemporaryFile::create_in(folder);
    if (!created)
        return at_folder(created.take_error().text, folder);
    base::TemporaryFile temporary = std::move(created).value();

    std::string url = std::string(api) + "/v1/releases/" + entry.sha;
    std::uint64_t limit
        = entry.size == std::numeric_limits<std::uint64_t>::max() ? entry.size : entry.size + 1;
    if (QB_TRY(copy_body(client, url, temporary.file(), limit)) != entry.size)
        return fail("Download verification failed");

    QB_TRY(give_permissions(temporary.file(), kind, destination));
    // Only the launcher must survive a crash intact: it is what repairs everything else.
    if (kind == FileKind::launcher)
        QB_TRY(temporary.file().flush_to_disk());
    // Closed before the rename: a program file still open for writing cannot be started
    // ("Text file busy").
    QB_TRY(temporary.file().close());

    if (!QB_TRY(file_matches(temporary.path(), entry)))
        return fail("Download verification failed");
    QB_TRY(refuse_foreign_launcher(kind, temporary.path()));

    if (kind != FileKind::launcher) {
        QB_TRY(temporary.replace(destination));
        return Outcome::replaced;
    }

    std::unique_lock replacing(g_replacement);
    if (g_closing)
        return fail("The launcher is closing");
    // The new launcher proves that it starts before it takes the old one's place, so that
    // nothing that happens from here on can leave an executable that does not start in it.
    QB_TRY(handover.probe(temporary.path(), handover.arguments));
    system::kill_point("probe confirmed");
    std::filesystem::path previous = previous_copy_path(destination);
    QB_TRY(base::keep_previous_copy(destination, previous));
    system::kill_point("previous copy kept");
    auto placed = temporary.replace(destination);
    if (!placed)
        return restore_launcher(previous, destination, placed.take_error());
    (void)base::flush_folder(folder);
    system::kill_point("launcher replaced");

    auto started = handover.start(destination, handover.arguments);
    if (started) {
        system::kill_point("successor confirmed");
        handover.exit();
        return Outcome::handed_over;
    }
    return restore_launcher(previous, destination, started.take_error());
}

} // namespace qb::update
