#pragma once

// Making one local file equal to one release entry.
//
// What download_file guarantees:
//   - A file that already has the entry's size and SHA-256 is left alone: no request is sent
//     and nothing is created or written.
//   - Otherwise the content goes to the entry's partial file beside the destination (the file
//     layer's base::partial_name: ".quellbrand-", the first 16 digits of the entry's digest and
//     ".part"), is checked against the entry's size and digest there, and only then replaces
//     the destination, moved under a temporary name first (base::TemporaryFile::take_over) and
//     then in one rename. The destination is never seen half written: before the rename it
//     holds its old content (or is absent), after it the whole new content. A partial file is
//     never renamed into place.
//   - A transfer that stops early keeps what arrived. When it stops after some bytes came (the
//     line dropped, the stall limit, a broken connection), it is taken up again from where the
//     file ends with a Range request, up to three times, half a second after each stop; when it
//     fails otherwise, or is killed, the partial file stays for the next run. A reopened partial
//     file is hashed once as it is read, and its bytes are told as kept. Only an answer of 206
//     whose Content-Range is exactly the rest of the file (and whose ETag, when both answers
//     have one, is the first answer's) is appended; any other answer (200, another range, 416,
//     another tag) and a whole file whose digest is wrong after it was put together from pieces
//     start the file again from zero, once, with a plain request. A partial file never grows
//     beyond the entry's size. Two fetches of one content into one folder at once: the second
//     uses a temporary file (".quellbrand-", six random letters or digits and ".tmp") that goes
//     with the fetch.
//   - On every way out but success, the temporary file is gone, and so is a partial file whose
//     bytes are known to be wrong (too many, a wrong digest) or could not all be written.
//   - Missing folders above the destination are created and stay.
//   - The body is copied as it arrives and never beyond size + 1 bytes, so a host that sends
//     too much is caught without reading it all; no file is held in memory.
//   - Every byte is handled once: the body is written in pieces of 512 KiB and each piece is
//     hashed on a second thread while the next one arrives, so the digest is known when the
//     last byte is written and the file is never read back. At most four pieces of one
//     transfer are held at a time, whatever the file's size.
//   - Flushing to the disk (fsync) is done for the launcher only: its temporary file before the
//     rename, and its folder after it, so that after a crash or power loss the launcher is
//     either the old or the whole new executable and can still start and repair everything
//     else. Archives and the client are not flushed: after a crash one of them may hold old,
//     partial or no content, and the next run finds it by its size and digest and fetches it
//     again. Flushing every file cost about 2 s per GiB written on the development machine,
//     more than the whole download (bench/run_updater.sh shows both).
//   - Permission bits (POSIX): an archive gets the ordinary mode of a new file; the game
//     client keeps the mode of the file it replaces, or when there was none becomes
//     executable wherever it is readable (0755 under the usual umask 022); the launcher gets
//     the running executable's permission bits, so the new launcher can be started.
//
// What it does not guarantee:
//   - A partial file holds bytes of the host's answers, not known to be right until the whole
//     digest is: a kill or a power cut may leave it holding anything up to the entry's size.
//   - It does not lock the destination: callers run it once at a time per destination (the
//     run's update lock, which every synchronisation run holds).
//   - A file held open by another program is replaced anyway on POSIX systems (the other
//     program keeps reading the old content); where the system refuses the rename, the old
//     file stays and the system's text is the failure.
//   - The rename is atomic; on Windows the launcher's replacement is two renames (a running
//     executable can be renamed but not replaced), between which its path names no file. If
//     the rename that puts the old launcher back fails too, the old launcher may be left under
//     its previous-copy name.

#include "base/files.h"
#include "base/result.h"
#include "net/http.h"
#include "update/handover.h"
#include "update/release_format.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::update {

// What a destination is, for the permission bits it gets and for the hand-over.
enum class FileKind {
    // An archive or other data file.
    data,
    // The game client: it must stay executable.
    program,
    // The running launcher's own executable (the "executable flag"): the former executable is
    // kept as the previous copy and a replacement starts the new launcher and ends this process.
    launcher,
};

enum class Outcome {
    // The destination already matched; nothing was written.
    current,
    // The destination now holds the newly fetched content.
    replaced,
    // Only when `Handover::exit` returns, which the real one never does (tests): the new
    // launcher was started and this process would have ended.
    handed_over,
};

// Clears the temporary files that an interrupted earlier run (a kill, a crash, a power cut) left
// behind directly in each of `folders`, and the partial files of content that `release` does
// not name. Only plain files with the temporary files' own name form are deleted
// (base::is_temporary_name: ".quellbrand-", six ASCII letters or digits, ".tmp"; and
// base::partial_name_digits); a folder or a link of that name, and any other name, stay. Nothing
// but this launcher makes such names, and the caller must hold the update lock, so no other run
// can be writing one. A folder that does not exist or cannot be listed is passed over, and none
// is created. Failures to delete are ignored: a leftover file only takes room, and the next run
// tries again.
void sweep_temporary_files(
    const std::vector<std::filesystem::path>& folders, const std::vector<File>& release);

// Told how many more bytes of a file were read or received, for a run's progress. It is called
// on the thread that does the work, as often as every piece.
using ByteCounter = std::function<void(std::uint64_t bytes)>;

// True when the file at `path` has exactly the entry's size and SHA-256; false when it
// differs or cannot be examined (the usual reason: it does not exist); a failure with the
// operating system's text when it exists with the right size but cannot be read. A file of
// the wrong size is judged without reading it. `counted` hears of every piece read.
Result<bool> file_matches(
    const std::filesystem::path& path, const File& entry, const ByteCounter& counted = {});

// The middle of download_file without its first comparison and its rename: fetches the entry
// into its partial file beside `destination` (creating missing folders), going on from what an
// earlier run kept there, verifies its size and digest, gives it the permission bits of `kind`,
// closes it and moves it under a temporary name. The result is ready to be renamed over the
// destination; dropped instead, it is deleted. `received` hears of the body's bytes as they
// arrive, `kept` of a kept part's as it is read. Failure texts as download_file's, except the
// rename's; a transfer taken up again fails with its last stop's text.
Result<base::TemporaryFile> fetch_verified(net::Client& client, std::string_view api,
    const File& entry, const std::filesystem::path& destination, FileKind kind,
    const ByteCounter& received = {}, const ByteCounter& kept = {});

// Brings `destination` in line with `entry`, fetching api + "/v1/releases/" + entry.sha with
// no total time limit, so that a large file on a slow line can finish; the client's stall
// limit ends a transfer that stops. Failure texts: "Invalid destination", the cause's text
// followed by " at path \"<folder>\"" when no temporary file can be made, the HTTP client's
// text, "Download verification failed", or the operating system's text.
//
// With FileKind::launcher the verified download must be a program of this launcher's own kind
// (own_release_document().launcher, update/executable_kind.h) before anything is moved;
// otherwise the result is "The release's launcher is a <kind> program, which cannot replace
// this <own kind> launcher" (or "... is not a <own kind> program, so it cannot replace this
// launcher"), and nothing but the temporary file was touched. A replacement does not return.
// The verified new file is first
// started as a probe through `handover.probe`, from its temporary name while the old launcher
// is still in place; a probe that cannot be started, or ends or stays silent before
// confirming, fails the operation with its text and nothing else has changed. Only after a
// confirmation is the old launcher kept as previous_copy_path(destination) and the new file
// renamed into place (see base::keep_previous_copy: one rename on POSIX systems, two
// renames back to back on Windows); it is then started through `handover.start`, and once it
// has confirmed its start the process ends through `handover.exit`. If it does not confirm
// this time, the previous copy is renamed back over it and the start failure is the result. A
// kill or a power cut at any moment thus leaves at the launcher's path the old launcher or the
// new one that has confirmed its start, except on Windows between the two renames, when the
// path is empty and the old launcher lies under the previous copy's name. A launcher
// destination needs a `handover` with all three functions.
Result<Outcome> download_file(net::Client& client, std::string_view api, const File& entry,
    const std::filesystem::path& destination, FileKind kind = FileKind::data,
    const Handover& handover = {});

// Called once when the process is about to end on its own (the window was closed): waits until
// a launcher replacement under way in this process has either handed over or put the old
// executable back, and refuses every later one. Without it, closing the window while a new
// launcher has not yet confirmed its start would end the process in the middle and leave the
// unconfirmed launcher in place. A later replacement fails with "The launcher is closing".
void end_launcher_replacements();

} // namespace qb::update
