#include "update/download.h"

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/path_text.h"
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

// Held from the moment the old launcher is moved aside until the hand-over or the restore is
// done; `g_closing` is set under it once the process is ending.
std::mutex g_replacement;
bool g_closing = false;

Error at_folder(std::string cause, const std::filesystem::path& folder)
{
    return fail(std::move(cause) + " at path \"" + base::utf8_from_path(folder) + "\"");
}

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

struct Copied {
    std::uint64_t length = 0;
    crypto::Digest digest {};
};

// Streams the body into the temporary file in pieces, each written and then hashed on the
// hasher's thread, stopping once `limit` bytes have been taken. Yields the number of bytes
// taken and their digest.
Result<Copied> copy_body(net::Client& client, const std::string& url, base::File& file,
    std::uint64_t limit, const ByteCounter& received)
{
    PieceHasher hasher;
    std::string* piece = hasher.take();
    std::uint64_t taken = 0;
    std::optional<Error> write_failure;
    auto hand_on = [&]() -> bool {
        if (piece->empty())
            return true;
        auto written = file.write(*piece);
        if (!written) {
            write_failure = written.take_error();
            return false;
        }
        hasher.hash(piece);
        piece = hasher.take();
        return true;
    };
    net::BodySink sink = [&](std::string_view chunk) {
        std::uint64_t room = limit - taken;
        if (chunk.size() > room)
            chunk = chunk.substr(0, static_cast<std::size_t>(room));
        taken += chunk.size();
        if (received && !chunk.empty())
            received(chunk.size());
        while (!chunk.empty()) {
            std::size_t part = std::min(chunk.size(), k_piece_size - piece->size());
            piece->append(chunk.substr(0, part));
            chunk.remove_prefix(part);
            if (piece->size() == k_piece_size && !hand_on())
                return false;
        }
        return taken < limit;
    };
    auto status = client.get(url, net::k_no_total_limit, sink);
    if (write_failure)
        return std::move(*write_failure);
    QB_TRY(status);
    if (!hand_on())
        return std::move(*write_failure);
    return Copied {taken, hasher.finish()};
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

void sweep_temporary_files(const std::vector<std::filesystem::path>& folders)
{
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
            if (item.kind == base::EntryKind::file && base::is_temporary_name(item.name))
                (void)base::remove_file(folder / base::path_from_utf8(item.name));
        }
    }
}

Result<base::TemporaryFile> fetch_verified(net::Client& client, std::string_view api,
    const File& entry, const std::filesystem::path& destination, FileKind kind,
    const ByteCounter& received)
{
    if (!destination.has_filename())
        return fail("Invalid destination");
    // A bare relative name lies in the current folder.
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty())
        folder = ".";

    QB_TRY(base::create_folders(folder));

    auto created = base::TemporaryFile::create_in(folder);
    if (!created)
        return at_folder(created.take_error().text, folder);
    base::TemporaryFile temporary = std::move(created).value();

    std::string url = std::string(api) + "/v1/releases/" + entry.sha;
    std::uint64_t limit
        = entry.size == std::numeric_limits<std::uint64_t>::max() ? entry.size : entry.size + 1;
    Copied copied = QB_TRY(copy_body(client, url, temporary.file(), limit, received));
    if (copied.length != entry.size)
        return fail("Download verification failed");

    QB_TRY(give_permissions(temporary.file(), kind, destination));
    // Only the launcher must survive a crash intact: it is what repairs everything else.
    if (kind == FileKind::launcher)
        QB_TRY(temporary.file().flush_to_disk());
    // Closed before the rename: a program file still open for writing cannot be started
    // ("Text file busy").
    QB_TRY(temporary.file().close());

    // The digest of exactly the bytes written, hashed as they went by: the whole file.
    if (!digest_is(entry, copied.digest))
        return fail("Download verification failed");
    return temporary;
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
