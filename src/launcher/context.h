#pragma once

// The outside world as the launcher meets it, in one value. The process entry builds the real
// one once, first thing (app::real_context), and hands it down; each layer takes the parts it
// needs (build_library the environment, the executable and the file reader, play the process
// starter, login the opener, a synchronisation run the HTTP client factory and the hand-over),
// and tests fill the same type with fakes.
//
// What is taken from the system at start-up is taken once, so that every part of the process
// sees the same answer however long it runs. The executable's path matters most: the
// launcher's data folder lies beside it, and it is the file a self-update compares with the
// release and replaces. Asked again later, the system may name another file: once another
// launcher has replaced this one, Linux's /proc/self/exe names the running image wherever it
// went (the previous copy), and a window opened before that replacement would replace the
// previous copy instead of the launcher.

#include "base/result.h"
#include "net/http.h"
#include "system/environment.h"
#include "system/process.h"
#include "update/handover.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qb::launcher {

struct Context {
    // The launcher executable's full path as the system reported it at start-up, or the
    // system's text when it could not. On Linux this is /proc/self/exe resolved, so a launcher
    // started through a symbolic link has the real file's path.
    Result<std::filesystem::path> executable = std::filesystem::path();
    // The process environment. The library reads each of its variables once, when it is built.
    const system::Environment* environment = nullptr;
    // Reads the library file whole (the real one is read_library_file).
    std::function<Result<std::string>(const std::filesystem::path&)> read_file;

    // Creates the game process; the system's text when it refuses.
    std::function<Result<system::Process>(const system::ProcessDescription&)> start_process;
    // Runs on the game's own waiting thread and returns when the game has ended.
    std::function<void(system::Process)> reap_process;
    // The program that starts a client built for Windows where the system does not
    // (launcher/windows_client.h). Asked only for such a client, and only after every check of
    // the installation has passed.
    std::function<Result<std::filesystem::path>()> windows_runner;

    // Hands an address to the user's default handler (the browser for a web address).
    std::function<Result<void>(std::string_view address)> open;

    // Makes a synchronisation run's own HTTPS client.
    std::function<Result<std::unique_ptr<net::Client>>()> make_client;
    // How a run that replaced the launcher hands over to the new one.
    update::Handover handover;
    // The release public key as 64 hexadecimal digits.
    std::string release_key;

    // Runs blocking work away from the window thread.
    std::function<void(std::function<void()>)> run_blocking;
};

} // namespace qb::launcher
