#include "update/sync.h"

#include "platform/executable_path.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "update/manifest.h"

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

} // namespace

SyncContext SyncContext::for_this_process()
{
    SyncContext context;
    context.environment = &platform::process_environment();
    context.make_client = [] { return http::make_client(); };
    context.executable_path = [] { return platform::executable_path(); };
    context.handover = Handover::for_this_process();
    context.release_key = std::string(update::release_key());
    return context;
}

Result<std::string> sync_files(const Game& game, bool download, const SyncContext& context)
{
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
        client, game.api, *launcher, *executable, FileKind::launcher, context.handover);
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
        auto outcome
            = download_file(client, game.api, *client_entry, game.client, FileKind::program);
        if (!outcome)
            return outcome.take_error();
        if (*outcome == Outcome::replaced)
            updated = 1;
    }

    if (!context.environment->get("QB_GAME_DIR")) {
        for (const File& entry : *release) {
            if (!is_archive_name(entry.name))
                continue;
            auto outcome = download_file(client, game.api, entry, archives / entry.name);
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

Result<std::string> sync_files(const Game& game, bool download)
{
    return sync_files(game, download, SyncContext::for_this_process());
}

} // namespace qb::update
