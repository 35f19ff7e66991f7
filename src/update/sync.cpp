#include "update/sync.h"

#include "base/files.h"
#include "base/path_text.h"
#include "system/file_lock.h"
#include "update/release_fetch.h"
#include "update/release_format.h"
#include "update/sync_log.h"

#include <algorithm>
#include <optional>

namespace qb::update {

namespace {

constexpr std::string_view k_not_ready
    = "Client ready. Set QB_GAME_DIR to your game data or publish archives.";

const File* first_named(const std::vector<File>& release, std::string_view name)
{
    for (const File& file : release) {
        if (file.name == name)
            return &file;
    }
    return nullptr;
}

// The extension is what follows the last "."; a name whose only "." leads has none, so ".rfa"
// alone names no archive here.
bool has_archive_extension(std::string_view name)
{
    return has_archive_suffix(name) && name.size() > k_archive_suffix.size();
}

// Whether the archives folder itself (not its subfolders) holds something named like an archive.
Result<bool> holds_an_archive(const std::filesystem::path& folder)
{
    auto listing = QB_TRY(base::list_folder(folder));
    return std::any_of(listing.begin(), listing.end(),
        [](const base::FolderEntry& item) { return has_archive_extension(item.name); });
}

// The folder a download to `destination` writes its temporary file in; none when the
// destination cannot be written (download_file refuses it).
std::optional<std::filesystem::path> folder_of(const std::filesystem::path& destination)
{
    if (!destination.has_filename())
        return std::nullopt;
    // A bare relative name lies in the current folder.
    std::filesystem::path folder = destination.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Every folder that this run can write a file of the release into: the launcher's, the
// client's unless the client is the player's own, and unless the archives are, the archives
// folder and the folder of each archive (names with a "/" lie in subfolders of it).
std::vector<std::filesystem::path> folders_written(const SyncTarget& target,
    const std::vector<File>& release, const std::filesystem::path& executable)
{
    std::vector<std::filesystem::path> folders;
    auto add = [&](const std::filesystem::path& destination) {
        if (auto folder = folder_of(destination))
            folders.push_back(std::move(*folder));
    };
    add(executable);
    if (!target.own_client)
        add(target.client);
    if (!target.own_archives && target.game_folder) {
        std::filesystem::path archives = *target.game_folder / k_archives_folder;
        folders.push_back(archives);
        for (const File& entry : release) {
            if (is_archive_name(entry.name))
                add(archives / base::path_from_utf8(entry.name));
        }
    }
    return folders;
}

// Takes the update lock, creating the lock file and its folder when missing.
Result<system::FileLock> take_update_lock(const std::filesystem::path& lock_file)
{
    std::filesystem::path folder = lock_file.parent_path();
    if (!folder.empty()) {
        auto created = base::create_folders(folder);
        if (!created)
            return fail(created.error() + " at path \"" + base::utf8_from_path(folder) + "\"");
    }
    auto lock = system::FileLock::try_lock(lock_file);
    if (!lock)
        return fail(lock.error() + " at path \"" + base::utf8_from_path(lock_file) + "\"");
    if (!*lock)
        return fail("Already updating");
    return std::move(**lock);
}

Result<std::string> run_sync(const SyncTarget& target, bool download, const SyncContext& context)
{
    std::optional<system::FileLock> lock = QB_TRY(take_update_lock(context.lock_file));

    // The work is handed on without the lock: the successor's run takes it afresh. Kept until
    // then, it covers the restore of the old launcher if the new one does not start.
    Handover handover = context.handover;
    RunLog log;
    handover.exit = [&lock, &log, exit = context.handover.exit] {
        log.handing_over();
        lock.reset();
        exit();
    };

    std::unique_ptr<net::Client> made = QB_TRY(context.make_client());
    net::Client& client = *made;

    auto release = QB_TRY(load_release(client, target.api, context.release_key));
    log.release(release);

    // On every run, whatever it fetches: a run killed in the middle of a download leaves its
    // temporary file behind, and the next run may have nothing to fetch into that folder.
    sweep_temporary_files(folders_written(target, release, context.launcher));

    const File* launcher = first_named(release, k_launcher_entry);
    if (!launcher)
        return fail("Incomplete release");
    auto own = QB_TRY(log.file(*launcher, [&] {
        return download_file(
            client, target.api, *launcher, context.launcher, FileKind::launcher, handover);
    }));
    // Only a test's hand-over returns after starting the new launcher; the run ends there as it
    // would with the process.
    if (own == Outcome::handed_over)
        return std::string("Launcher replaced");

    if (!target.game_folder)
        return fail("Invalid game entry: its arguments name no game folder");
    std::filesystem::path archives = *target.game_folder / k_archives_folder;

    if (!download && !(base::is_existing_file(target.client) && base::is_existing_folder(archives)))
        return std::string("Download game to begin");

    unsigned long long updated = 0;

    if (!target.own_client) {
        const File* client_entry = first_named(release, k_client_entry);
        if (!client_entry)
            return fail("Incomplete release");
        auto outcome = QB_TRY(log.file(*client_entry, [&] {
            return download_file(
                client, target.api, *client_entry, target.client, FileKind::program);
        }));
        if (outcome == Outcome::replaced)
            updated = 1;
    }

    if (!target.own_archives) {
        for (const File& entry : release) {
            if (!is_archive_name(entry.name))
                continue;
            // The release names files in UTF-8 with "/" between folders, which every system
            // takes as a separator.
            auto outcome = QB_TRY(log.file(entry, [&] {
                return download_file(
                    client, target.api, entry, archives / base::path_from_utf8(entry.name));
            }));
            if (outcome == Outcome::replaced)
                ++updated;
        }
    }

    if (!base::is_existing_file(target.client))
        return fail("Check QB_CLIENT");
    if (!base::is_existing_folder(archives))
        return fail(std::string(k_not_ready));
    if (!QB_TRY(holds_an_archive(archives)))
        return fail(std::string(k_not_ready));
    return "Ready \u00B7 " + std::to_string(updated) + " files updated";
}

} // namespace

Result<std::string> sync_files(const SyncTarget& target, bool download, const SyncContext& context)
{
    return logged_run(target.api, download, [&] { return run_sync(target, download, context); });
}

} // namespace qb::update
