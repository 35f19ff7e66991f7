#include "update/download.h"

#include "platform/ascii.h"
#include "platform/crypto.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "update/disk.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>

namespace qb::update {

namespace {

constexpr std::size_t k_temporary_name_attempts = 65536;
constexpr std::size_t k_write_buffer = 262144;

constexpr std::string_view k_name_alphabet
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The temporary file of one download. Whatever happens, it is deleted on the way out unless
// it has become the destination.
class Temporary {
public:
    Temporary(std::filesystem::path path, disk::NewFile file)
        : m_path(std::move(path))
        , m_file(std::move(file))
    {
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        if (m_owned) {
            (void)m_file.close();
            (void)disk::remove_file(m_path);
        }
    }

    const std::filesystem::path& path() const { return m_path; }
    disk::NewFile& file() { return m_file; }
    // The file has been renamed away; it is no longer ours to delete.
    void renamed() { m_owned = false; }

private:
    std::filesystem::path m_path;
    disk::NewFile m_file;
    bool m_owned = true;
};

// Held from the moment the old launcher is moved aside until the hand-over or the restore is
// done; `g_closing` is set under it once the process is ending.
std::mutex g_replacement;
bool g_closing = false;

std::string random_temporary_name(std::mt19937_64& random)
{
    std::uniform_int_distribution<std::size_t> pick(0, k_name_alphabet.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i)
        name += k_name_alphabet[pick(random)];
    return name;
}

Error at_folder(std::string cause, const std::filesystem::path& folder)
{
    return fail(std::move(cause) + " at path \"" + folder.string() + "\"");
}

Result<std::unique_ptr<Temporary>> create_temporary(const std::filesystem::path& folder)
{
    std::random_device seed;
    std::mt19937_64 random((std::uint64_t(seed()) << 32) ^ seed());
    for (std::size_t attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
        std::filesystem::path path = folder / random_temporary_name(random);
        auto created = disk::create_new_file(path);
        if (!created)
            return at_folder(created.take_error().text, folder);
        if (*created)
            return std::make_unique<Temporary>(std::move(path), std::move(**created));
    }
    return at_folder("too many temporary files exist", folder);
}

// Streams the body into the temporary file through one buffer, stopping once `limit` bytes
// have been taken. Yields the number of bytes taken.
Result<std::uint64_t> copy_body(
    http::Client& client, const std::string& url, disk::NewFile& file, std::uint64_t limit)
{
    std::string buffer;
    buffer.reserve(k_write_buffer);
    std::uint64_t taken = 0;
    std::optional<Error> write_failure;
    http::BodySink sink = [&](std::string_view chunk) {
        std::uint64_t room = limit - taken;
        if (chunk.size() > room)
            chunk = chunk.substr(0, static_cast<std::size_t>(room));
        taken += chunk.size();
        if (buffer.size() + chunk.size() > k_write_buffer) {
            auto written = file.write(buffer);
            buffer.clear();
            if (!written) {
                write_failure = written.take_error();
                return false;
            }
        }
        if (chunk.size() >= k_write_buffer) {
            auto written = file.write(chunk);
            if (!written) {
                write_failure = written.take_error();
                return false;
            }
        } else {
            buffer.append(chunk);
        }
        return taken < limit;
    };
    auto status = client.get(url, http::k_no_total_limit, sink);
    if (write_failure)
        return std::move(*write_failure);
    if (!status)
        return status.take_error();
    QB_TRY(file.write(buffer));
    return taken;
}

// Puts the old launcher back after a failed hand-over; yields the failure to report.
Error restore_launcher(
    const std::filesystem::path& previous, const std::filesystem::path& destination, Error cause)
{
    auto restored = disk::rename_replacing(previous, destination);
    if (!restored)
        return restored.take_error();
    return cause;
}

} // namespace

std::filesystem::path previous_copy_path(const std::filesystem::path& destination)
{
    std::string name = destination.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        name += ".exe.previous";
    else
        name = name.substr(0, dot) + ".exe.previous";
    return destination.parent_path() / name;
}

Result<bool> file_matches(const std::filesystem::path& path, const File& entry)
{
    std::error_code error;
    std::uintmax_t length = std::filesystem::file_size(path, error);
    if (error || length != entry.size)
        return false;
    auto digest = crypto::sha256_file(path);
    if (!digest)
        return digest.take_error();
    auto expected = decode_hex(entry.sha);
    if (!expected)
        return expected.take_error();
    return std::equal(expected->begin(), expected->end(), digest->begin(), digest->end());
}

Handover Handover::for_this_process(AfterHandover after)
{
    Handover handover;
    auto own_arguments = disk::current_arguments();
    std::optional<Error> unknown_arguments;
    if (own_arguments)
        handover.arguments = std::move(*own_arguments);
    else
        unknown_arguments = own_arguments.take_error();
    // The successor is kept between its confirmed start and this process's end, for waiting.
    auto successor = std::make_shared<platform::Successor>();
    // Without its own arguments the new launcher would start in the wrong mode, so a command
    // line that cannot be read counts as a failed start and the old launcher is put back.
    handover.start = [unknown_arguments, successor](const std::filesystem::path& program,
                         const std::vector<std::string>& passed) -> Result<void> {
        if (unknown_arguments)
            return *unknown_arguments;
        platform::ProcessDescription description;
        description.program = program;
        description.arguments = passed;
        auto started = platform::start_successor(description);
        if (!started)
            return started.take_error();
        *successor = std::move(*started);
        return {};
    };
    handover.exit = [after, successor] {
        platform::Process process = successor->process();
        successor->let_go();
        if (after == AfterHandover::end_now)
            platform::exit_process(0);
        auto status = platform::wait_for_exit(process);
        platform::exit_process(status ? *status : 1);
    };
    return handover;
}

void end_launcher_replacements()
{
    std::lock_guard replacing(g_replacement);
    g_closing = true;
}

bool is_temporary_name(std::string_view name)
{
    if (name.size() != 10 || !name.starts_with(".tmp"))
        return false;
    return std::all_of(name.begin() + 4, name.end(),
        [](char c) { return k_name_alphabet.find(c) != std::string_view::npos; });
}

void TemporarySweep::before_download_into(const std::filesystem::path& folder)
{
    if (std::find(m_swept.begin(), m_swept.end(), folder) != m_swept.end())
        return;
    m_swept.push_back(folder);
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    for (std::filesystem::directory_iterator end; !error && listing != end;
         listing.increment(error)) {
        std::error_code ignored;
        // Only plain files: a folder or a link of that name is nothing this updater made.
        if (is_temporary_name(listing->path().filename().string())
            && listing->symlink_status(ignored).type() == std::filesystem::file_type::regular)
            (void)disk::remove_file(listing->path());
    }
}

Result<Outcome> download_file(http::Client& client, std::string_view api, const File& entry,
    const std::filesystem::path& destination, FileKind kind, const Handover& handover,
    TemporarySweep* sweep)
{
    auto current = file_matches(destination, entry);
    if (!current)
        return current.take_error();
    if (*current)
        return Outcome::current;

    if (kind == FileKind::launcher && !(handover.start && handover.exit))
        return fail("No hand-over to a new launcher was given");
    if (!destination.has_filename())
        return fail("Invalid destination");
    // A bare relative name lies in the current folder.
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty())
        folder = ".";

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(platform::os_error_text(error));

    if (sweep)
        sweep->before_download_into(folder);
    auto temporary = create_temporary(folder);
    if (!temporary)
        return temporary.take_error();
    Temporary& temp = **temporary;

    std::string url = std::string(api) + "/v1/releases/" + entry.sha;
    std::uint64_t limit
        = entry.size == std::numeric_limits<std::uint64_t>::max() ? entry.size : entry.size + 1;
    auto copied = copy_body(client, url, temp.file(), limit);
    if (!copied)
        return copied.take_error();
    if (*copied != entry.size)
        return fail("Download verification failed");

    QB_TRY(temp.file().set_permissions_for(kind, destination));
    // Only the launcher must survive a crash intact: it is what repairs everything else.
    if (kind == FileKind::launcher)
        QB_TRY(temp.file().flush_to_disk());
    // Closed before the rename: a program file still open for writing cannot be started
    // ("Text file busy").
    QB_TRY(temp.file().close());

    auto verified = file_matches(temp.path(), entry);
    if (!verified)
        return verified.take_error();
    if (!*verified)
        return fail("Download verification failed");

    if (kind != FileKind::launcher) {
        QB_TRY(disk::rename_replacing(temp.path(), destination));
        temp.renamed();
        return Outcome::replaced;
    }

    std::unique_lock replacing(g_replacement);
    if (g_closing)
        return fail("The launcher is closing");
    std::filesystem::path previous = previous_copy_path(destination);
    QB_TRY(disk::rename_replacing(destination, previous));
    auto placed = disk::rename_replacing(temp.path(), destination);
    if (!placed)
        return restore_launcher(previous, destination, placed.take_error());
    temp.renamed();
    (void)disk::flush_folder(folder);

    auto started = handover.start(destination, handover.arguments);
    if (started) {
        handover.exit();
        return Outcome::handed_over;
    }
    auto removed = disk::remove_file(destination);
    if (!removed)
        return removed.take_error();
    return restore_launcher(previous, destination, started.take_error());
}

} // namespace qb::update
