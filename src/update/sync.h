#pragma once

// One synchronisation run: the launcher's own executable, then the game client, then the
// game's archives, made equal to the host's signed release; then a readiness check.
//
// A run is sequential (one request, one file at a time, in list order) and keeps nothing
// from earlier runs. A failure ends it at once; files replaced before it stay replaced, so
// the next run is shorter. Files the release does not list are never touched, except the
// updater's own temporary files that an interrupted run left behind.
//
// One run at a time across processes: every run, in the window and in --sync alike, first
// takes the update lock file (an advisory lock the system drops when the process dies), and a
// run that finds it held fails at once with "Already updating". Two runs at once could
// otherwise both replace the launcher and leave the new one as the previous copy, and each
// could take the other's half-written temporary file for a leftover.

#include "main/game.h"
#include "platform/environment.h"
#include "platform/http.h"
#include "platform/result.h"
#include "update/download.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qb::update {

// Below the game folder.
inline constexpr std::string_view k_archives_folder = "Mods/bf1942/Archives";

// Everything a run reaches outside itself, so tests can drive it.
struct SyncContext {
    // QB_CLIENT and QB_GAME_DIR: only whether they are set counts.
    const platform::Environment* environment = nullptr;
    // Makes the run's own HTTPS client.
    std::function<Result<std::unique_ptr<http::Client>>()> make_client;
    // The running launcher's executable, the destination of the "launcher" entry.
    std::function<Result<std::filesystem::path>()> executable_path;
    // How a replaced launcher starts its successor and ends this process.
    Handover handover;
    // The release public key as 64 hexadecimal digits.
    std::string release_key;
    // The update lock file; its folder is created when missing.
    std::filesystem::path lock_file;

    // The real process: its environment, a real client, the executable's path, its own
    // arguments, the key compiled into this build and the given lock file.
    static SyncContext for_this_process(AfterHandover after, std::filesystem::path lock_file);
};

// The name of the update lock file inside the launcher data folder.
inline constexpr std::string_view k_lock_file_name = "update.lock";

// Runs one synchronisation of `game`. With `download` false a game that is not installed yet
// (no client file or no archives folder) is not fetched: the result is
// "Download game to begin". Success is "Ready · <n> files updated", where n counts the
// replaced client and archives. May end the process instead of returning, when the launcher
// executable was replaced; the lock is given up just before, so that the successor's own run
// can take it.
Result<std::string> sync_files(const Game& game, bool download, const SyncContext& context);

} // namespace qb::update
