#pragma once

// The process entry's two modes and their start-up stops.

#include "launcher/commands.h"
#include "launcher/context.h"
#include "shell/shell.h"

#include <string>
#include <string_view>
#include <vector>

namespace qb::app {

inline constexpr int k_exit_stop = 101;

// True when element 1 of the command line is exactly "--sync".
bool is_sync_mode(const std::vector<std::string>& arguments);

// Writes "<message>: <error>" to the standard error stream and yields 101.
int stop(std::string_view message, std::string_view error);

// The headless mode: build the library from `context`, synchronise the built-in entry with it,
// exit 0 or 1.
int run_sync_mode(const launcher::Context& context);

// The window start: build the library from `context`, hand it and the command table over the
// context (launcher::command_services) to the shell.
int run_window(const launcher::Context& context,
    Result<int> (*run_shell)(const shell::ShellConfig&, shell::PageCommandHandler));

// The shell's compiled-in configuration: identity, the one window, the page assets, and the
// per-user storage folders that `environment` gives.
shell::ShellConfig launcher_shell_config(const system::Environment& environment);

} // namespace qb::app
