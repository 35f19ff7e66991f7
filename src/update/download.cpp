#include "update/download.h"

#include "platform/crypto.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "update/disk.h"

#include <algorithm>
#include <cstdint>
#include <limits>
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
    QB_TRY_VOID(file.write(buffer));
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

Handover Handover::for_this_process()
{
    Handover handover;
    auto own_arguments = disk::current_arguments();
    std::optional<Error> unknown_arguments;
    if (own_arguments)
        handover.arguments = std::move(*own_arguments);
    else
        unknown_arguments = own_arguments.take_error();
    // Without its own arguments the new launcher would start in the wrong mode, so a command
    // line that cannot be read counts as a failed start and the old launcher is put back.
    handover.start = [unknown_arguments](const std::filesystem::path& program,
                         const std::vector<std::string>& passed) -> Result<void> {
        if (unknown_arguments)
            return *unknown_arguments;
        platform::ProcessDescription description;
        description.program = program;
        description.arguments = passed;
        auto started = platform::start_process(description);
        if (!started)
            return started.take_error();
        return {};
    };
    handover.exit = [] { platform::exit_process(0); };
    return handover;
}

Result<Outcome> download_file(http::Client& client, std::string_view api, const File& entry,
    const std::filesystem::path& destination, FileKind kind, const Handover& handover)
{
    auto current = file_matches(destination, entry);
    if (!current)
        return current.take_error();
    if (*current)
        return Outcome::current;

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

    QB_TRY_VOID(temp.file().set_permissions_for(kind, destination));
    // Only the launcher must survive a crash intact: it is what repairs everything else.
    if (kind == FileKind::launcher)
        QB_TRY_VOID(temp.file().flush_to_disk());
    // Closed before the rename: a program file still open for writing cannot be started
    // ("Text file busy").
    QB_TRY_VOID(temp.file().close());

    auto verified = file_matches(temp.path(), entry);
    if (!verified)
        return verified.take_error();
    if (!*verified)
        return fail("Download verification failed");

    if (kind != FileKind::launcher) {
        QB_TRY_VOID(disk::rename_replacing(temp.path(), destination));
        temp.renamed();
        return Outcome::replaced;
    }

    std::filesystem::path previous = previous_copy_path(destination);
    QB_TRY_VOID(disk::rename_replacing(destination, previous));
    auto placed = disk::rename_replacing(temp.path(), destination);
    if (!placed)
        return restore_launcher(previous, destination, placed.take_error());
    temp.renamed();
    (void)disk::flush_folder(folder);

    Handover own;
    const Handover& hand = handover.start ? handover : (own = Handover::for_this_process());
    auto started = hand.start(destination, hand.arguments);
    if (started) {
        hand.exit();
        return Outcome::handed_over;
    }
    auto removed = disk::remove_file(destination);
    if (!removed)
        return removed.take_error();
    return restore_launcher(previous, destination, started.take_error());
}

} // namespace qb::update
