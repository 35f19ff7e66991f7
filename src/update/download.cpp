#include "update/download.h"

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/path_text.h"
#include "system/log.h"
#include "system/test_hooks.h"
#include "update/executable_kind.h"
#include "update/release_document.h"
#include "update/release_fetch.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace qb::update {

namespace {

// Bodies are written and hashed in pieces of this size: large enough that a piece costs one
// write and one hand-over between threads, small enough that four of them in flight per
// transfer keep a run's memory flat.
constexpr std::size_t k_piece_size = 524288;
constexpr std::size_t k_pieces_in_flight = 4;
// Local files are hashed through one buffer of this size.
constexpr std::size_t k_read_buffer = 262144;
// How often one fetch takes up a transfer again that stopped after some of its bytes came, and
// how long it waits first (a line that dropped may be back by then).
constexpr int k_resumptions = 3;
constexpr std::chrono::milliseconds k_pause_before_resuming {500};

// Held from the moment the old launcher is moved aside until the hand-over or the restore is
// done; `g_closing` is set under it once the process is ending.
std::mutex g_replacement;
bool g_closing = false;

Error at_folder(std::string cause, const std::filesystem::path& folder)
{
    return fail(std::move(cause) + " at path \"" + base::utf8_from_path(folder) + "\"");
}

void log_file_event(const File& entry, const std::string& event)
{
    system::log_event(
        "file " + entry.name + " (" + std::to_string(entry.size) + " bytes): " + event);
}

// The partial files this process is writing. The update lock keeps other processes away; this
// keeps two fetches of one run from taking the same file.
std::mutex g_partials;
std::set<std::filesystem::path> g_partials_in_use;

class PartialClaim {
public:
    explicit PartialClaim(std::filesystem::path path)
        : m_path(std::move(path))
    {
        std::lock_guard lock(g_partials);
        m_held = g_partials_in_use.insert(m_path).second;
    }
    ~PartialClaim()
    {
        if (!m_held)
            return;
        std::lock_guard lock(g_partials);
        g_partials_in_use.erase(m_path);
    }
    PartialClaim(const PartialClaim&) = delete;
    PartialClaim& operator=(const PartialClaim&) = delete;

    bool held() const { return m_held; }

private:
    std::filesystem::path m_path;
    bool m_held = false;
};

// Hashes the pieces handed to it on a thread of its own, so that hashing a piece overlaps
// receiving and writing the next. The producer waits when all pieces are in flight, which
// bounds the memory a transfer holds whatever the file's size.
class PieceHasher {
public:
    PieceHasher()
    {
        for (std::string& piece : m_pieces) {
            piece.reserve(k_piece_size);
            m_free.push_back(&piece);
        }
        m_thread = std::thread([this] { hash_pieces(); });
    }
    ~PieceHasher()
    {
        if (m_thread.joinable())
            (void)finish();
    }
    PieceHasher(const PieceHasher&) = delete;
    PieceHasher& operator=(const PieceHasher&) = delete;

    // An empty piece to fill, once one is free.
    std::string* take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_free.empty(); });
        std::string* piece = m_free.back();
        m_free.pop_back();
        piece->clear();
        return piece;
    }

    // Hands a filled piece (from take) on to be hashed after those before it.
    void hash(std::string* piece)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(piece);
        m_changed.notify_all();
    }

    // The digest of every piece handed on, once all of them are hashed.
    crypto::Digest finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
            m_changed.notify_all();
        }
        m_thread.join();
        return m_hash.finish();
    }

private:
    void hash_pieces()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return !m_queue.empty() || m_ending; });
            if (m_queue.empty())
                return;
            std::string* piece = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            m_hash.update(*piece);
            lock.lock();
            m_free.push_back(piece);
            m_changed.notify_all();
        }
    }

    std::array<std::string, k_pieces_in_flight> m_pieces;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string*> m_free;
    std::deque<std::string*> m_queue;
    bool m_ending = false;
    crypto::Sha256 m_hash;
    std::thread m_thread;
};

// Where one entry's body is written as it arrives, with the hash of every byte written so far.
// Normally that is the entry's partial file (base::partial_name) beside the destination, which
// stays when the transfer stops early, so that a later attempt, in this run or the next, goes on
// from its end. Where that name cannot be had, it is a temporary file that goes with the fetch.
class Body {
public:
    Body(std::filesystem::path folder, const File& entry)
        : m_folder(std::move(folder))
        , m_entry(entry)
    {
    }
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    // A partial file is kept for a later attempt once it holds something.
    ~Body()
    {
        (void)m_file.close();
        if (m_keeps && m_length == 0)
            (void)base::remove_file(m_partial);
    }

    // Reopens the kept partial file when there is one, hashing what it holds (told to `counted`
    // as it is read), or starts an empty one. `may_keep` false, or a name taken by something
    // else than a plain file, gives a temporary file instead.
    Result<void> open(bool may_keep, const ByteCounter& counted)
    {
        m_partial = m_folder / base::path_from_utf8(base::partial_name(m_entry.sha));
        if (!may_keep)
            return start_temporary();
        // A part that cannot be opened (another user's, say) is passed over, not a failure: the
        // file is fetched whole into a temporary file instead.
        auto reopened = base::File::open_regular_for_update(m_partial);
        if (!reopened)
            return start_temporary();
        auto opened = std::move(reopened).value();
        if (!opened) {
            std::error_code error;
            if (std::filesystem::symlink_status(m_partial, error).type()
                != std::filesystem::file_type::not_found)
                return start_temporary();
            m_keeps = true;
            return start_empty();
        }
        m_file = std::move(*opened);
        m_keeps = true;
        // A part longer than the entry is no part of it, and is not even read.
        auto size = m_file.size();
        if (!size || *size > m_entry.size)
            return start_empty();
        m_hasher = std::make_unique<PieceHasher>();
        auto kept = hash_kept(counted);
        if (!kept || *kept > m_entry.size)
            return start_empty();
        m_length = *kept;
        return {};
    }

    // Drops what the file holds and starts it again, empty.
    Result<void> start_empty()
    {
        if (!m_keeps)
            return start_temporary();
        (void)m_file.close();
        (void)base::remove_file(m_partial);
        auto made = base::File::create_new(m_partial);
        if (!made)
            return at_folder(made.take_error().text, m_folder);
        auto created = std::move(made).value();
        if (!created)
            return start_temporary();
        m_file = std::move(*created);
        m_hasher = std::make_unique<PieceHasher>();
        m_length = 0;
        return {};
    }

    // Deletes a partial file that must not be gone on from (its bytes are wrong, or could not
    // all be written); a temporary file is deleted with the fetch anyway.
    void discard()
    {
        (void)m_file.close();
        if (m_keeps) {
            (void)base::remove_file(m_partial);
            m_keeps = false;
        }
    }

    // Appends `bytes`, which go on to be hashed.
    Result<void> append(std::string* piece)
    {
        QB_TRY(file().write(*piece));
        m_length += piece->size();
        m_hasher->hash(piece);
        return {};
    }

    PieceHasher& hasher() { return *m_hasher; }
    base::File& file() { return m_temporary ? m_temporary->file() : m_file; }
    std::uint64_t length() const { return m_length; }

    // The whole content as a temporary file, ready to be renamed over the destination. The file
    // must be closed.
    Result<base::TemporaryFile> finish()
    {
        if (!m_keeps)
            return std::move(*m_temporary);
        auto taken = base::TemporaryFile::take_over(m_partial);
        m_keeps = !taken;
        return taken;
    }

private:
    Result<void> start_temporary()
    {
        (void)m_file.close();
        m_keeps = false;
        m_temporary.reset();
        auto created = base::TemporaryFile::create_in(m_folder);
        if (!created)
            return at_folder(created.take_error().text, m_folder);
        m_temporary.emplace(std::move(created).value());
        m_hasher = std::make_unique<PieceHasher>();
        m_length = 0;
        return {};
    }

    // Reads the kept file through the hasher, which hashes one piece while the next is read.
    Result<std::uint64_t> hash_kept(const ByteCounter& counted)
    {
        std::uint64_t length = 0;
        for (;;) {
            std::string* piece = m_hasher->take();
            piece->resize(k_piece_size);
            auto got = m_file.read({piece->data(), piece->size()});
            if (!got) {
                piece->clear();
                m_hasher->hash(piece);
                return got.take_error();
            }
            piece->resize(*got);
            m_hasher->hash(piece);
            if (*got == 0)
                return length;
            length += *got;
            if (counted)
                counted(*got);
        }
    }

    std::filesystem::path m_folder;
    const File& m_entry;
    std::filesystem::path m_partial;
    base::File m_file;
    std::optional<base::TemporaryFile> m_temporary;
    std::unique_ptr<PieceHasher> m_hasher;
    std::uint64_t m_length = 0;
    bool m_keeps = false;
};

// "bytes <offset>-<size - 1>/<size>": the rest of the file from `offset`, and nothing else.
bool continues_at(std::string_view content_range, std::uint64_t offset, std::uint64_t size)
{
    return size > offset
        && content_range
        == "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/"
            + std::to_string(size);
}

// What became of one request for the rest of a body.
struct Attempt {
    Result<long> status = fail("not sent");
    // The status of an error answer (400 to 599), which is the host's word and no cut line.
    long error_status = 0;
    // Body bytes taken from this answer.
    std::uint64_t taken = 0;
    // The answer was not the rest of the file from where the body ends: start again from zero.
    bool not_continued = false;
    // The answer was the whole file, and the body started again from zero with it.
    bool started_again = false;
    // More bytes came than the entry has.
    bool too_long = false;
    std::optional<Error> write_failure;
};

// Asks for the rest of the entry from the end of `body` (all of it when the body is empty) and
// writes what comes in pieces, each written and then hashed on the hasher's thread, never beyond
// the entry's size. `etag` is the host's tag of the bytes already in the body, learnt in this
// run; a resumed answer must carry it still.
Attempt copy_body(net::Client& client, const std::string& url, Body& body, const File& entry,
    std::string& etag, const ByteCounter& received)
{
    Attempt attempt;
    const std::uint64_t offset = body.length();
    std::uint64_t room = entry.size - offset;
    std::string* piece = body.hasher().take();
    auto hand_on = [&]() -> bool {
        if (piece->empty())
            return true;
        auto written = body.append(piece);
        if (!written) {
            attempt.write_failure = written.take_error();
            piece = nullptr;
            return false;
        }
        piece = body.hasher().take();
        return true;
    };
    net::HeadSink head = [&](const net::AnswerHead& answer) {
        if (answer.status >= 400) {
            attempt.error_status = answer.status;
            return true;
        }
        if (offset != 0 && answer.status == 200) {
            // The whole file instead of its rest (a host that ignores ranges, or whose copy
            // changed since): taken as it comes, from zero.
            log_file_event(entry,
                "the host sent the whole file instead of the rest from byte "
                    + std::to_string(offset) + "; taking it from the start");
            body.hasher().hash(piece);
            auto emptied = body.start_empty();
            if (!emptied) {
                attempt.write_failure = emptied.take_error();
                piece = nullptr;
                return false;
            }
            piece = body.hasher().take();
            room = entry.size;
            attempt.started_again = true;
        } else if (offset != 0) {
            bool same = etag.empty() || answer.etag.empty() || answer.etag == etag;
            if (answer.status != 206 || !continues_at(answer.content_range, offset, entry.size)
                || !same) {
                attempt.not_continued = true;
                return false;
            }
        }
        if (!answer.etag.empty())
            etag = answer.etag;
        return true;
    };
    net::BodySink sink = [&](std::string_view chunk) {
        if (chunk.size() > room - attempt.taken) {
            chunk = chunk.substr(0, static_cast<std::size_t>(room - attempt.taken));
            attempt.too_long = true;
        }
        attempt.taken += chunk.size();
        if (received && !chunk.empty())
            received(chunk.size());
        while (!chunk.empty()) {
            std::size_t part = std::min(chunk.size(), k_piece_size - piece->size());
            piece->append(chunk.substr(0, part));
            chunk.remove_prefix(part);
            if (piece->size() == k_piece_size && !hand_on())
                return false;
        }
        return !attempt.too_long;
    };
    net::Range range {offset, offset != 0 ? etag : std::string()};
    attempt.status = client.get_range(url, range, net::k_no_total_limit, head, sink);
    // What did arrive is written too, so that the file and its hash agree whatever stopped the
    // transfer.
    if (piece) {
        if (hand_on())
            body.hasher().hash(piece);
    }
    return attempt;
}

bool digest_is(const File& entry, const crypto::Digest& digest)
{
    auto expected = decode_hex(entry.sha);
    return expected && std::equal(expected->begin(), expected->end(), digest.begin(), digest.end());
}

// The permission bits a new file of `kind` gets before it replaces `destination`. A new file
// has no execute bit on POSIX systems; without one the new launcher could not be started and
// the game client could not be run. The launcher's destination is the running executable, so
// it gets that executable's bits.
Result<void> give_permissions(
    base::File& file, FileKind kind, const std::filesystem::path& destination)
{
    using std::filesystem::perms;
    if (kind == FileKind::data)
        return {};
    auto old = base::permissions_of(destination);
    if (old)
        return file.set_permissions(*old & perms::all);
    // No file to take the bits from: the bits this file was created with (0666 under the umask)
    // with an execute bit wherever a read bit is set, which is 0755 under the usual umask 022,
    // as for any program a compiler or installer writes.
    perms bits = QB_TRY(file.permissions()) & perms::all;
    for (auto [read, execute] : {std::pair {perms::owner_read, perms::owner_exec},
             std::pair {perms::group_read, perms::group_exec},
             std::pair {perms::others_read, perms::others_exec}}) {
        if ((bits & read) != perms::none)
            bits |= execute;
    }
    return file.set_permissions(bits);
}

// A verified launcher download must be a program of this launcher's own kind before anything
// of the hand-over happens: a launcher for another system (a host that published the wrong
// launcher) would replace this one and then never start, and a failed start is not the only way
// to find out. Other kinds of file pass.
Result<void> refuse_foreign_launcher(FileKind kind, const std::filesystem::path& downloaded)
{
    if (kind != FileKind::launcher)
        return {};
    ExecutableKind own = own_release_document().launcher;
    ExecutableKind found = QB_TRY(executable_kind_of_file(downloaded));
    if (found == own)
        return {};
    if (found == ExecutableKind::unknown)
        return fail("The release's launcher is not a " + std::string(kind_name(own))
            + " program, so it cannot replace this launcher");
    return fail("The release's launcher is a " + std::string(kind_name(found))
        + " program, which cannot replace this " + std::string(kind_name(own)) + " launcher");
}

// Puts the old launcher back after a failed replacement or hand-over, in one rename over
// whatever the destination holds; yields the failure to report. Where the previous copy is a
// second name of the destination's own file (a replacement whose rename failed on a POSIX
// system), the rename does nothing and the second name is deleted instead.
Error restore_launcher(
    const std::filesystem::path& previous, const std::filesystem::path& destination, Error cause)
{
    QB_TRY(base::rename_replacing(previous, destination));
    (void)base::remove_file(previous);
    return cause;
}

} // namespace

Result<bool> file_matches(
    const std::filesystem::path& path, const File& entry, const ByteCounter& counted)
{
    std::error_code error;
    std::uintmax_t length = std::filesystem::file_size(path, error);
    if (error || length != entry.size)
        return false;
    auto expected = QB_TRY(decode_hex(entry.sha));
    base::File file = QB_TRY(base::File::open_for_reading(path));
    // On the heap: a quarter of a megabyte is too much for the stack of a worker thread.
    auto buffer = std::make_unique_for_overwrite<char[]>(k_read_buffer);
    crypto::Sha256 hash;
    for (;;) {
        std::size_t got = QB_TRY(file.read({buffer.get(), k_read_buffer}));
        if (got == 0)
            break;
        hash.update(std::string_view(buffer.get(), got));
        if (counted)
            counted(got);
    }
    crypto::Digest digest = hash.finish();
    return std::equal(expected.begin(), expected.end(), digest.begin(), digest.end());
}

void end_launcher_replacements()
{
    std::lock_guard replacing(g_replacement);
    g_closing = true;
}

void sweep_temporary_files(
    const std::vector<std::filesystem::path>& folders, const std::vector<File>& release)
{
    std::set<std::string, std::less<>> named;
    for (const File& entry : release) {
        std::string name = base::partial_name(entry.sha);
        if (auto digits = base::partial_name_digits(name))
            named.emplace(*digits);
    }
    std::vector<std::filesystem::path> swept;
    for (const std::filesystem::path& folder : folders) {
        if (std::find(swept.begin(), swept.end(), folder) != swept.end())
            continue;
        swept.push_back(folder);
        auto listing = base::list_folder(folder);
        if (!listing)
            continue;
        for (const base::FolderEntry& item : *listing) {
            // Only plain files: a folder or a link of that name is nothing this updater made.
            if (item.kind != base::EntryKind::file)
                continue;
            auto digits = base::partial_name_digits(item.name);
            if (base::is_temporary_name(item.name) || (digits && !named.contains(*digits)))
                (void)base::remove_file(folder / base::path_from_utf8(item.name));
        }
    }
}

Result<base::TemporaryFile> fetch_verified(net::Client& client, std::string_view api,
    const File& entry, const std::filesystem::path& destination, FileKind kind,
    const ByteCounter& received, const ByteCounter& kept)
{
    if (!destination.has_filename())
        return fail("Invalid destination");
    // A bare relative name lies in the current folder.
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty())
        folder = ".";

    QB_TRY(base::create_folders(folder));

    // The partial file is this fetch's alone: two destinations with the same content in one
    // folder, fetched at once, would otherwise write into the same file. The second goes without.
    std::filesystem::path partial = folder / base::path_from_utf8(base::partial_name(entry.sha));
    PartialClaim claim(partial);
    Body body(folder, entry);
    QB_TRY(body.open(claim.held(), kept));
    if (body.length() != 0)
        log_file_event(entry,
            "going on from the " + std::to_string(body.length()) + " bytes an earlier run kept");

    std::string url = std::string(api) + "/v1/releases/" + entry.sha;
    std::string etag;
    // Whether the body was put together from more than one answer (or a kept file), and so may
    // be made whole by one plain transfer when its digest is wrong.
    bool pieced = body.length() != 0;
    bool started_again = false;
    int resumed = 0;
    for (;;) {
        if (body.length() < entry.size || entry.size == 0) {
            std::uint64_t from = body.length();
            Attempt attempt = copy_body(client, url, body, entry, etag, received);
            if (attempt.write_failure) {
                body.discard();
                return std::move(*attempt.write_failure);
            }
            if (attempt.started_again) {
                from = 0;
                pieced = false;
            }
            if (attempt.too_long) {
                body.discard();
                return fail("Download verification failed");
            }
            // A host that does not answer with exactly the rest (it sent the whole file, another
            // range, another version, or says the range cannot be had) gets one plain request.
            if ((attempt.not_continued || (from != 0 && attempt.error_status == 416))
                && !started_again) {
                log_file_event(entry,
                    "the host did not send the rest from byte " + std::to_string(from)
                        + "; fetching it from the start");
                started_again = true;
                pieced = false;
                QB_TRY(body.start_empty());
                continue;
            }
            if (!attempt.status) {
                // A line that drops or stalls after bytes came is taken up again where it stopped.
                bool cut = attempt.error_status == 0 && attempt.taken != 0;
                if (cut && resumed < k_resumptions) {
                    ++resumed;
                    pieced = true;
                    log_file_event(entry,
                        "the transfer stopped after " + std::to_string(body.length()) + " bytes ("
                            + attempt.status.error() + "); going on from there");
                    std::this_thread::sleep_for(k_pause_before_resuming);
                    continue;
                }
                return attempt.status.take_error();
            }
            if (attempt.not_continued) {
                body.discard();
                return fail("Download verification failed");
            }
            if (from != 0)
                pieced = true;
        }
        if (body.length() != entry.size) {
            // The host's whole answer is shorter than the entry: its file is another.
            body.discard();
            return fail("Download verification failed");
        }
        // The digest of exactly the bytes written, hashed as they went by: the whole file.
        if (!digest_is(entry, body.hasher().finish())) {
            if (pieced && !started_again) {
                log_file_event(
                    entry, "the pieces do not make the file; fetching it from the start");
                started_again = true;
                pieced = false;
                QB_TRY(body.start_empty());
                continue;
            }
            body.discard();
            return fail("Download verification failed");
        }
        break;
    }

    QB_TRY(give_permissions(body.file(), kind, destination));
    // Only the launcher must survive a crash intact: it is what repairs everything else.
    if (kind == FileKind::launcher)
        QB_TRY(body.file().flush_to_disk());
    // Closed before the rename: a program file still open for writing cannot be started
    // ("Text file busy").
    QB_TRY(body.file().close());
    return body.finish();
}

Result<Outcome> download_file(net::Client& client, std::string_view api, const File& entry,
    const std::filesystem::path& destination, FileKind kind, const Handover& handover)
{
    if (QB_TRY(file_matches(destination, entry)))
        return Outcome::current;

    if (kind == FileKind::launcher && !(handover.probe && handover.start && handover.exit))
        return fail("No hand-over to a new launcher was given");
    base::TemporaryFile temporary = QB_TRY(fetch_verified(client, api, entry, destination, kind));
    QB_TRY(refuse_foreign_launcher(kind, temporary.path()));
    // A bare relative name lies in the current folder.
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty())
        folder = ".";

    if (kind != FileKind::launcher) {
        QB_TRY(temporary.replace(destination));
        return Outcome::replaced;
    }

    std::unique_lock replacing(g_replacement);
    if (g_closing)
        return fail("The launcher is closing");
    // The new launcher proves that it starts before it takes the old one's place, so that
    // nothing that happens from here on can leave an executable that does not start in it.
    QB_TRY(handover.probe(temporary.path(), handover.arguments));
    system::kill_point("probe confirmed");
    std::filesystem::path previous = previous_copy_path(destination);
    QB_TRY(base::keep_previous_copy(destination, previous));
    system::kill_point("previous copy kept");
    auto placed = temporary.replace(destination);
    if (!placed)
        return restore_launcher(previous, destination, placed.take_error());
    (void)base::flush_folder(folder);
    system::kill_point("launcher replaced");

    auto started = handover.start(destination, handover.arguments);
    if (started) {
        system::kill_point("successor confirmed");
        handover.exit();
        return Outcome::handed_over;
    }
    return restore_launcher(previous, destination, started.take_error());
}

} // namespace qb::update
