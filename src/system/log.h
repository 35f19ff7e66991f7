#pragma once

// The launcher's log: one line per event in "launcher.log", a file a player can send when asking
// for help, kept in the launcher data folder's "logs" folder.
//
// A line is the UTC time to the millisecond, the process id, the mode ("window" or "--sync") and
// the event, for example
//     2027-05-01T12:34:56.789Z 4242 --sync file a1.rfa: replaced, 1048576 bytes in 312 ms
//
// What the log guarantees:
//   - One event is one line. Every event is escaped as it is written: a backslash becomes "\\",
//     line feed, carriage return and tab become "\n", "\r" and "\t", other control characters
//     and every byte that is not part of valid UTF-8 become "\xHH", and the C1 controls and the
//     Unicode line and paragraph separators become "\uHHHH". So no text from outside (a host's
//     failure text, a file name, a variable) can end a line or forge one.
//   - No address carries its query, fragment or user information into the log: in every event,
//     whatever follows "://" loses "user:password@" and everything from "?" or "#" to the next
//     blank (space, tab, line or page break), quote, "<" or ">". Secrets travel in exactly those
//     parts.
//   - Lines end in "\n" on every system, also on Windows, so one file never mixes two endings.
//   - Each line is one append, to a file opened for appending and shared with every other
//     process (on Windows with read, write and delete sharing, so that an editor can read the
//     file while the launcher runs and another launcher can rotate it). Two launchers writing at
//     once interleave whole lines and lose none.
//   - The file is rotated before a line would take it to 1 MiB: launcher.log becomes
//     launcher.log.1, .1 becomes .2, .2 becomes .3, and the oldest .3 is dropped, so the four
//     files never hold 4 MiB together. Rotation happens under a lock file ("launcher.log.lock")
//     taken without waiting: a launcher that finds it taken writes on and leaves the rotation to
//     the one that holds it. A launcher whose file was rotated by another one writes its next
//     line to the new file.
//   - A log that cannot be written never fails, stops or slows the launcher: a folder that
//     cannot be made or a file that cannot be opened leaves a log that writes nothing, and a
//     line that cannot be written (a full disk) is dropped. Nothing is retried or waited for.
//
// What it does not guarantee:
//   - A line is written when its event happens and is not flushed to the disk: after a power
//     cut the newest lines may be missing.
//   - A line that was only partly written (a disk that filled up in the middle of it) stays
//     partial; the next line starts on a line of its own only if the system took its bytes.
//   - Whether an event holds a secret is up to the caller: the log removes the parts of
//     addresses named above and nothing else. Tickets, tokens and codes are never given to it.

#include "base/owned_handle.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qb::system {

inline constexpr std::string_view k_log_folder_name = "logs";
inline constexpr std::string_view k_log_file_name = "launcher.log";
inline constexpr std::string_view k_log_lock_name = "launcher.log.lock";
// No file of the log reaches this size; the current one is rotated before it would.
inline constexpr std::uint64_t k_log_rotation_size = 1048576;
// launcher.log.1 to launcher.log.3.
inline constexpr int k_log_older_files = 3;
// A longer event is cut there, so that a line stays one modest append.
inline constexpr std::size_t k_longest_log_event = 4096;

// The event as the log writes it: escaped and with the secret parts of addresses removed, as
// the header describes; at most about k_longest_log_event bytes.
std::string log_text(std::string_view event);

// An address with its user information, query and fragment removed, whether or not it has a
// scheme: "https://u:p@host/a?b#c" becomes "https://host/a". For values that name an address
// on their own, such as a variable's.
std::string address_for_log(std::string_view address);

// "2027-05-01T12:34:56.789Z".
std::string log_time(std::chrono::system_clock::time_point time);

// The system's side of a log file: opened for appending with the sharing described above, each
// append one write. Defined per system.
class LogFile {
public:
    LogFile() = default;

    // Opens `path` for appending, creating it when missing; a file that cannot be opened is a
    // LogFile that is not open.
    static LogFile open(const std::filesystem::path& path);

    bool is_open() const { return m_handle.is_open(); }
    // The file's size now, or 0 when it cannot be told.
    std::uint64_t size() const;
    // Whether `path` still names this very file (it has not been renamed away by a rotation).
    bool is_at(const std::filesystem::path& path) const;
    // Appends `bytes` in one write; false when the system did not take them all.
    bool append(std::string_view bytes);

private:
    // Move-only, as the handle is: the file is closed exactly once.
    base::OwnedHandle m_handle;
};

// A log in one folder, written by one process in one mode. Safe to write from several threads.
class Log {
public:
    // Opens, and creates when missing, `folder` and the log file in it. Never fails: see the
    // header for what a log that cannot be opened does. `rotation_size` is settable for tests.
    Log(std::filesystem::path folder, std::string mode,
        std::uint64_t rotation_size = k_log_rotation_size);

    bool is_open() const;
    const std::filesystem::path& folder() const { return m_folder; }

    // Writes one line for `event` (see log_text).
    void write(std::string_view event);

    // Closes the file; later lines are dropped.
    void close();

private:
    // Makes room for `incoming` more bytes by rotating, if the file would reach the limit.
    void rotate_for(std::uint64_t incoming);

    std::filesystem::path m_folder;
    std::filesystem::path m_path;
    std::string m_mode;
    std::uint64_t m_rotation_size;
    std::mutex m_mutex;
    LogFile m_file;
};

// The process's own log, opened once at start-up by the process entry (before it, and when it
// could not be opened, log_event writes nothing).
void open_process_log(const std::filesystem::path& folder, std::string_view mode);

// Writes one event to the process's log.
void log_event(std::string_view event);

// Closes the process's log; later events are dropped. For tests, which open it in a folder of
// their own.
void close_process_log();

// Writes the end of the process, "end with status N", and yields `status`, for
// `return log_end(status);` and `exit_process(log_end(status))`.
int log_end(int status);

// The id of this process, as the log and the system's tools show it.
long current_process_id();

// The system the launcher runs on, for the log's start line: its name, version and machine
// ("Linux 6.1.0-18-amd64 x86_64"; "Windows 10.0.19045", with Wine's version under Wine).
std::string system_description();

} // namespace qb::system
