/*
 * Builds the log's opening lines and hands them to the system log. start_process_log opens the log
 * and then writes the text that start_event assembles from the build, the system and the filtered
 * variable names. main calls it before either mode builds its library, so the line from
 * log_library comes after the start event.
 */
#include "app/process_log.h"

#include "app/entry.h"
#include "base/ascii.h"
#include "base/path_text.h"
#include "launcher/library.h"
#include "system/log.h"
#include "update/release_fetch.h"

namespace qb::app {

namespace {

// Windows reads variable names in any letter case, so "qb_api" is QB_API there.
bool is_launcher_variable(std::string_view name)
{
    // A bare "QB_" does not count: at least one character must follow the prefix.
    return name.size() > 3 && equal_ignoring_ascii_case(name.substr(0, 3), "QB_");
}

bool is_address_variable(std::string_view name)
{
    return equal_ignoring_ascii_case(name, "QB_API")
        || equal_ignoring_ascii_case(name, "QB_GAME_ADDR");
}

} // namespace

std::string start_event(const system::Environment& environment,
    const std::vector<std::string>& names, std::string_view executable)
{
    std::string text = "start: Quellbrand launcher " QB_VERSION ", " QB_BUILD_TYPE " build, "
                       "release key "
        + std::string(update::release_key().substr(0, 8)) + ", " + system::system_description()
        + ", executable " + std::string(executable) + "; variables:";
    // Tracks whether a name was written, not the loop position, because skipped names must leave
    // no comma: PATH, QB_CLIENT, QB_X gives " QB_CLIENT, QB_X".
    bool any = false;
    for (const std::string& name : names) {
        if (!is_launcher_variable(name))
            continue;
        text += any ? ", " : " ";
        any = true;
        text += name;
        // Values are read only inside this branch, so no other variable's value can enter the
        // text.
        if (is_address_variable(name))
            text += "=" + system::address_for_log(environment.get(name).value_or(""));
    }
    if (!any)
        text += " none";
    return text;
}

void start_process_log(const launcher::Context& context, const std::vector<std::string>& arguments)
{
    // Without the executable's path there is no data folder, and so no log.
    const auto& executable = context.executable;
    if (!executable)
        return;
    system::open_process_log(
        launcher::launcher_data_folder(*executable) / system::k_log_folder_name,
        is_sync_mode(arguments) ? "--sync" : "window");
    system::log_event(start_event(
        *context.environment, system::process_variable_names(), base::utf8_from_path(*executable)));
}

void log_library(const launcher::Library& games)
{
    std::string text = "library:";
    // Comparing addresses finds the first game, so ids a and b give "library: a, b"; an empty
    // library leaves just "library:".
    for (const launcher::Game& game : games)
        text += (&game == &games.front() ? " " : ", ") + game.id;
    system::log_event(text);
}

} // namespace qb::app
