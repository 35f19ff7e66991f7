#pragma once

// One synchronisation run: the launcher's own executable, then the game client, then the
// game's archives, made equal to the host's signed release; then a readiness check.
//
// A run is sequential (one request, one file at a time, in list order) and keeps nothing
// from earlier runs. A failure ends it at once; files replaced before it stay replaced, so
// the next run is shorter. Files the release does not list are never touched.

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

    // The real process: its environment, a real client, /proc/self/exe, its own arguments and
    // the key compiled into this build.
    static SyncContext for_this_process();
};

// Runs one synchronisation of `game`. With `download` false a game that is not installed yet
// (no client file or no archives folder) is not fetched: the result is
// "Download game to begin". Success is "Ready · <n> files updated", where n counts the
// replaced client and archives. May end the process instead of returning, when the launcher
// executable was replaced.
Result<std::string> sync_files(const Game& game, bool download, const SyncContext& context);

// The same with SyncContext::for_this_process().
Result<std::string> sync_files(const Game& game, bool download);

} // namespace qb::update
