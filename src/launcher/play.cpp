#include "launcher/play.h"

#include "base/ascii.h"
#include "base/files.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "launcher/windows_client.h"
#include "system/environment.h"
#include "system/log.h"
#include "system/standard_streams.h"
#include "system/windows_runner.h"

#include <system_error>
#include <thread>

namespace qb::launcher {

namespace {

constexpr std::size_t k_ticket_length = 64;

} // namespace

bool is_ticket(std::string_view ticket)
{
    if (ticket.size() != k_ticket_length)
        return false;
    for (char c : ticket) {
        if (!is_ascii_hex_digit(c))
            return false;
    }
    return true;
}

Result<void> play(
    const Library& games, std::string_view id, std::string_view ticket, const Context& context)
{
    // The ticket's form is checked before the lookup, so a malformed ticket for an unknown
    // game is still "Invalid ticket".
    if (!is_ticket(ticket))
        return fail("Invalid ticket");

    const Game* game = find_game(games, id);
    if (!game)
        return fail("Unknown game");

    if (!base::is_existing_file(game->client))
        return fail("Game executable missing. Check the local library.");

    system::ProcessDescription description;
    description.program = game->client;
    description.arguments = game->args;
    description.set_environment
        = {{"QB_SERVER", game->address}, {"QB_TICKET", std::string(ticket)}};
    description.remove_environment = {"DISCORD_CLIENT_SECRET"};

    // The release's client is built for Windows, which other systems refuse to start ("Exec
    // format error"), so there it goes through a runner. Windows starts it itself.
    const bool through_runner
        = system::windows_programs_need_runner() && is_windows_executable(game->client);

    if (game->id == k_builtin_id) {
        // An entry that names no game folder at all, or has no place for it among its
        // arguments, has the same fault as one whose folder does not exist.
        const auto& folder = game->game_folder;
        if (!folder || !base::is_existing_folder(*folder)
            || description.arguments.size() <= k_game_folder_argument)
            return fail("Set QB_GAME_DIR to your game installation");
        // The game reads the folder as text. A name that has none would become another
        // folder's name on the way (with replacement characters), so the game is not started.
        auto folder_text = base::exact_utf8_from_path(*folder);
        if (!folder_text)
            return fail(k_game_folder_not_text);
        if (through_runner) {
            // A Windows program reads "/home/p/data" as a folder of its current drive, so it
            // is given the drive letter path under which Wine shows it the same folder.
            auto windows_folder = wine_windows_path(*folder_text);
            if (!windows_folder)
                return fail(k_unreadable_game_folder);
            folder_text = std::move(windows_folder);
        }
        description.arguments[k_game_folder_argument] = std::move(*folder_text);
        description.set_environment.emplace_back("BF_JOIN", game->address);
        description.set_environment.emplace_back("BF_TICKET", std::string(ticket));
    }

    if (through_runner) {
        description.program = QB_TRY(context.windows_runner());
        // The client is an argument of the runner now. Its path is always absolute, so it
        // begins with "/" and no runner can take it for one of its own options.
        description.arguments.insert(
            description.arguments.begin(), base::utf8_from_path(game->client));
    }

    system::Process process = QB_TRY(context.start_process(description));
    system::log_event("play " + game->id + ": the game started with a join ticket as process "
        + std::to_string(process.id()) + ", program " + base::utf8_from_path(description.program));

    // From here on the game runs, so the command succeeds whatever happens to its waiting
    // thread: reporting a failure would make the page offer a second start of a game that is
    // already up. Without the thread the ended game stays a zombie until the launcher exits,
    // which is said once on the standard error stream.
    try {
        std::thread(context.reap_process, process).detach();
    } catch (const std::system_error& error) {
        std::string text = "The game was started, but no thread could wait for it: "
            + base::os_error_text(error.code());
        system::write_standard_error(text + "\n");
        system::log_event(text);
    }
    return {};
}

} // namespace qb::launcher
