#include "app/entry.h"

#include "app/process_log.h"
#include "app/terminal_progress.h"
#include "launcher/library.h"
#include "launcher/sync_target.h"
#include "system/environment.h"
#include "system/log.h"
#include "system/standard_streams.h"
#include "system/storage_folders.h"
#include "update/download.h"

#include <cstdlib>

namespace qb::app {

bool is_sync_mode(const std::vector<std::string>& arguments)
{
    return arguments.size() >= 2 && arguments[1] == "--sync";
}

int stop(std::string_view message, std::string_view error)
{
    std::string line = std::string(message) + ": " + std::string(error) + "\n";
    system::write_standard_error(line);
    system::log_event("stop: " + line.substr(0, line.size() - 1));
    return k_exit_stop;
}

int run_sync_mode(const launcher::Context& context)
{
    auto games = launcher::build_library(context);
    if (!games)
        return stop("Invalid library", json::quote(games.error()));
    log_library(*games);
    const launcher::Game* builtin = find_game(*games, launcher::k_builtin_id);
    if (!builtin)
        return stop("Invalid library", json::quote("Unknown game"));
    // The run may replace this executable and end the process itself; otherwise its text,
    // success or failure, is not shown anywhere.
    TerminalProgress progress;
    auto outcome = launcher::sync_game(*builtin, true, context, progress.sink());
    return outcome ? 0 : 1;
}

namespace {

// The window's update runs shown in the page, as "progress" events, and on the taskbar button.
launcher::CommandServices with_update_view(
    launcher::CommandServices services, const std::shared_ptr<shell::WindowNotices>& notices)
{
    auto fraction = std::make_shared<double>(0.0);
    services.update_view.moved = [notices, fraction](const update::ProgressEvent& event) {
        *fraction = update::progress_fraction(event.progress);
        notices->post_event("progress", json::write(launcher::progress_event_value(event)));
        notices->show_progress(shell::TaskProgress::normal, *fraction);
    };
    services.update_view.ended = [notices, fraction](bool succeeded) {
        notices->show_progress(
            succeeded ? shell::TaskProgress::none : shell::TaskProgress::error, *fraction);
        *fraction = 0.0;
    };
    return services;
}

} // namespace

int run_window(const launcher::Context& context,
    Result<int> (*run_shell)(const shell::ShellConfig&, shell::PageCommandHandler))
{
    auto games = launcher::build_library(context);
    if (!games)
        return stop("Invalid game library", json::quote(games.error()));
    log_library(*games);

    // The shell owns the library from here to the end of the process; commands only read it.
    static const launcher::Library library = std::move(*games);
    shell::ShellConfig config = launcher_shell_config(*context.environment);
    config.notices = std::make_shared<shell::WindowNotices>();
    static const launcher::CommandTable table(
        library, with_update_view(launcher::command_services(context), config.notices));

    shell::PageCommandHandler handler = [](std::string_view name, std::string_view arguments_json,
                                            const std::shared_ptr<shell::PageCall>& call) {
        auto answer = [call](Result<json::Value> outcome) {
            if (outcome)
                call->resolve(json::write(*outcome));
            else
                call->reject(outcome.error());
        };
        return table.dispatch_text(name, arguments_json, answer);
    };

    auto status = run_shell(config, std::move(handler));
    // An update run may still be replacing the launcher on its worker; the process must not end
    // in the middle of that.
    update::end_launcher_replacements();
    if (!status)
        return stop("launcher startup failed", status.error());
    return *status;
}

shell::ShellConfig launcher_shell_config(const system::Environment& environment)
{
    shell::ShellConfig config;
    config.application_id = "games.quellbrand.launcher";
    config.title = "Quellbrand Games";
    config.width = 1180;
    config.height = 790;
    config.min_width = 820;
    config.min_height = 600;
    config.assets = shell::page_assets();
    config.first_page = "/index.html";

    // Per-user folders by the platform's rules, so local storage survives restarts.
    system::StorageFolders folders = system::user_storage_folders(environment, "Quellbrand");
    config.data_folder = std::move(folders.data);
    config.cache_folder = std::move(folders.cache);
    return config;
}

} // namespace qb::app
