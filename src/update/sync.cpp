#include "update/sync.h"

#include "platform/executable_path.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "update/manifest.h"

#include <optional>
#include <system_error>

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

// The extension is what follows the last "."; a name whose only "." leads has none.
bool has_archive_extension(const std::string& name)
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension.size() != 3)
        return false;
    auto lower
        = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(extension[0]) == 'r' && lower(extension[1]) == 'f' && lower(extension[2]) == 'a';
}

// Whether the archives folder itself (not its subfolders) holds something named like an archive.
Result<bool> holds_an_archive(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    if (error)
        return fail(platform::os_error_text(error));
    for (std::filesystem::directory_iterator end; listing != end; listing.increment(error)) {
        if (error)
            break;
        if (has_archive_extension(listing->path().filename().string()))
            return true;
    }
    return false;
}

// Takes the update lock, creating the lock file and its folder when missing.
Result<platform::FileLock> take_update_lock(const std::filesystem::path& lock_file)
{
    std::error_code error;
    std::filesystem::path folder = lock_file.parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    if (error)
        return fail(platform::os_error_text(error) + " at path \"" + folder.string() + "\"");
    auto lock = platform::FileLock::try_lock(lock_file);
    if (!lock)
        return fail(lock.error() + " at path \"" + lock_file.string() + "\"");
    if (!*lock)
        return fail("Already updating");
    return std::move(**lock);
}

} // namespace

SyncContext SyncContext::for_this_process(AfterHandover after, std::filesystem::path lock_file)
{
    SyncContext context;
    context.environment = &platform::process_environment();
    context.make_client = [] { return http::make_client(); };
    context.executable_path = [] { return platform::executable_path(); };
    context.handover = Handover::for_this_process(after);
    context.release_key = std::string(update::release_key());
    context.lock_file = std::move(lock_file);
    return context;
}

Result<std::string> sync_files(const Game& game, bool download, const SyncContext& context)
{
    auto taken = take_update_lock(context.lock_file);
    if (!taken)
        return taken.take_error();
    std::optional<platform::FileLock> lock = std::move(*taken);
    // Files of this run go through it, so that leftovers of an interrupted run are cleared.
    TemporarySweep sweep;

    // The work is handed on without the lock: the successor's run takes it afresh. Kept until
    // then, it covers the restore of the old launcher if the new one does not start.
    Handover handover = context.handover;
    handover.exit = [&lock, exit = context.handover.exit] {
        lock.reset();
        exit();
    };

    auto made = context.make_client();
    if (!made)
        return made.take_error();
    http::Client& client = **made;

    auto release = load_release(client, game.api, context.release_key);
    if (!release)
        return release.take_error();

    auto executable = context.executable_path();
    if (!executable)
        return executable.take_error();

    const File* launcher = first_named(*release, "launcher");
    if (!launcher)
        return fail("Incomplete release");
    auto own = download_file(
        client, game.api, *launcher, *executable, FileKind::launcher, handover, &sweep);
    if (!own)
        return own.take_error();
    // Only a test's hand-over returns after starting the new launcher; the run ends there as it
    // would with the process.
    if (*own == Outcome::handed_over)
        return std::string("Launcher replaced");

    if (game.args.size() < 2)
        return fail("Invalid game entry: its arguments name no game folder");
    std::filesystem::path archives = std::filesystem::path(game.args[1]) / k_archives_folder;

    if (!download
        && !(platform::is_existing_file(game.client) && platform::is_existing_folder(archives)))
        return std::string("Download game to begin");

    unsigned long long updated = 0;

    if (!context.environment->get("QB_CLIENT")) {
        const File* client_entry = first_named(*release, "client");
        if (!client_entry)
            return fail("Incomplete release");
        auto outcome = download_file(
            client, game.api, *client_entry, game.client, FileKind::program, {}, &sweep);
        if (!outcome)
            return outcome.take_error();
        if (*outcome == Outcome::replaced)
            updated = 1;
    }

    if (!context.environment->get("QB_GAME_DIR")) {
        for (const File& entry : *release) {
            if (!is_archive_name(entry.name))
                continue;
            auto outcome = download_file(
                client, game.api, entry, archives / entry.name, FileKind::data, {}, &sweep);
            if (!outcome)
                return outcome.take_error();
            if (*outcome == Outcome::replaced)
                ++updated;
        }
    }

    if (!platform::is_existing_file(game.client))
        return fail("Check QB_CLIENT");
    if (!platform::is_existing_folder(archives))
        return fail(std::string(k_not_ready));
    auto ready = holds_an_archive(archives);
    if (!ready)
        return ready.take_error();
    if (!*ready)
        return fail(std::string(k_not_ready));
    return "Ready \u00B7 " + std::to_string(updated) + " files updated";
}

} // namespace qb::update
