#pragma once

// One synchronisation run: the launcher's own executable, then the game client, then the
// game's archives, made equal to the host's signed release; then a readiness check.
//
// A run keeps nothing from earlier runs. The launcher is brought in line first and alone. Then the
// client and the archives are compared with the release in parallel (a few files at a time, no
// more threads than cores), and those that differ are fetched, up to four at once over connections
// of their own, and put in place in release order. The outcome is that of going through the list
// one file at a time: the first file in list order that fails decides the text, every file before
// it is in place, and no file after it is put in place (one already fetched is deleted). Files
// replaced before a failure stay replaced, so the next run is shorter. On one core the files are
// compared, then fetched, one at a time in list order, and a fetch stops the run at its first
// failure as before. Files the release does not list are never touched, except the updater's own
// temporary files that an interrupted run left behind: every run, once the release is verified and
// whatever it goes on to fetch, deletes them from each existing folder it can write a file of the
// release into (the launcher's, the client's, the archives folder and each archive's subfolder;
// not those of the player's own client and archives).
//
// One run at a time across processes: every run, in the window and in --sync alike, first
// takes the update lock file (an advisory lock the system drops when the process dies), and a
// run that finds it held fails at once with "Already updating". Two runs at once could
// otherwise both replace the launcher and leave the new one as the previous copy, and each
// could take the other's half-written temporary file for a leftover.

#include "base/result.h"
#include "net/http.h"
#include "update/download.h"
#include "update/progress.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qb::update {

// Below the game folder.
inline constexpr std::string_view k_archives_folder = "Mods/bf1942/Archives";

// What a run brings in line: one game's installation, as its library entry describes it.
struct SyncTarget {
    // The origin of the game's host web service, which serves the release and its files.
    std::string api;
    // The game client executable.
    std::filesystem::path client;
    // The game folder, which holds the archives folder. Absent when the game's entry names
    // none; the run then fails once the launcher is current.
    std::optional<std::filesystem::path> game_folder;
    // The player's own client and archives (the launcher was pointed at them with QB_CLIENT and
    // QB_GAME_DIR): the run never replaces them, it only checks that they are there.
    bool own_client = false;
    bool own_archives = false;
};

// Everything a run reaches outside itself, so tests can drive it. The real process's is
// made in the process entry (app/real_context.cpp).
struct SyncContext {
    // Makes the run's own HTTPS client.
    std::function<Result<std::unique_ptr<net::Client>>()> make_client;
    // The launcher executable's path as the process took it at start-up: the destination of
    // the "launcher" entry. Never the running image's path asked anew, which names the
    // previous copy once another run has replaced the launcher.
    std::filesystem::path launcher;
    // How a replaced launcher starts its successor and ends this process.
    Handover handover;
    // The release public key as 64 hexadecimal digits.
    std::string release_key;
    // The update lock file; its folder is created when missing.
    std::filesystem::path lock_file;
    // Where the run reports its progress; empty for none.
    ProgressSink progress;
    // How many threads may compare or fetch files at once; 0 for the number of cores. At most
    // eight files are compared and four fetched at once whatever it says.
    unsigned parallelism = 0;
};

// The name of the update lock file inside the launcher data folder.
inline constexpr std::string_view k_lock_file_name = "update.lock";

// Runs one synchronisation of `target`. With `download` false a game that is not installed yet
// (no client file or no archives folder) is not fetched: the result is
// "Download game to begin". The player's own client and archives are never fetched. Success is
// "Ready · <n> files updated", where n counts the replaced client and archives. May end the
// process instead of returning, when the launcher executable was replaced; the lock is given up
// just before, so that the successor's own run can take it.
Result<std::string> sync_files(const SyncTarget& target, bool download, const SyncContext& context);

} // namespace qb::update
