/*
 * Builds whole-file reading and crash-safe replacement on File and the rename functions. New
 * content goes into a TemporaryFile, which deletes its file on destruction until replace() has
 * renamed it into place and given up ownership. The functions that make temporary and partial
 * names and those that recognise them share one set of constants, so both sides change together.
 */
#include "base/files.h"

#include "base/ascii.h"
#include "base/os_error.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

namespace qb::base {

namespace {

constexpr std::size_t k_temporary_name_attempts = 65536;
constexpr std::size_t k_temporary_random_length = 6;

// ".quellbrand-Ab3xY9.tmp": a name that only this launcher makes, so that a sweep of leftovers
// never takes a file of the player's own (such as a ".tmpAb3xY9" of some other program's) for
// one of them.
constexpr std::string_view k_temporary_prefix = ".quellbrand-";
constexpr std::string_view k_temporary_suffix = ".tmp";
// The two kinds of name cannot be confused: a temporary name has 12 + 6 + 4 = 22 characters, a
// partial one 12 + 16 + 5 = 33.
constexpr std::string_view k_partial_suffix = ".part";
constexpr std::string_view k_name_alphabet
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_temporary_name(std::mt19937_64& random)
{
    // Both bounds are inclusive, so the 62 characters give indexes 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, k_name_alphabet.size() - 1);
    std::string name(k_temporary_prefix);
    for (std::size_t i = 0; i < k_temporary_random_length; ++i)
        name += k_name_alphabet[pick(random)];
    name += k_temporary_suffix;
    return name;
}

} // namespace

Result<std::string> read_file(const std::filesystem::path& path)
{
    File file = QB_TRY(File::open_for_reading(path));
    std::string content;
    char buffer[65536];
    for (;;) {
        // A short read is normal and just goes round again; only 0 ends the loop.
        std::size_t got = QB_TRY(file.read(buffer));
        if (got == 0)
            return content;
        content.append(buffer, got);
    }
}

Result<void> create_folders(const std::filesystem::path& folder)
{
    std::error_code error;
    // The returned bool is ignored because false also means that the folder was already there;
    // only `error` tells a failure.
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(os_error_text(error));
    return {};
}

bool is_temporary_name(std::string_view name)
{
    // Checking the exact length first keeps prefix and suffix from overlapping and the substr
    // below in range.
    if (name.size()
            != k_temporary_prefix.size() + k_temporary_random_length + k_temporary_suffix.size()
        || !name.starts_with(k_temporary_prefix) || !name.ends_with(k_temporary_suffix))
        return false;
    std::string_view random = name.substr(k_temporary_prefix.size(), k_temporary_random_length);
    return std::all_of(random.begin(), random.end(),
        [](char c) { return k_name_alphabet.find(c) != std::string_view::npos; });
}

std::string partial_name(std::string_view sha)
{
    // A shorter `sha` is not refused here, but partial_name_digits would not recognise the
    // resulting name.
    std::string digits(sha.substr(0, k_partial_digits));
    for (char& c : digits)
        c = to_ascii_lower(c);
    return std::string(k_temporary_prefix) + digits + std::string(k_partial_suffix);
}

std::optional<std::string_view> partial_name_digits(std::string_view name)
{
    if (name.size() != k_temporary_prefix.size() + k_partial_digits + k_partial_suffix.size()
        || !name.starts_with(k_temporary_prefix) || !name.ends_with(k_partial_suffix))
        return std::nullopt;
    std::string_view digits = name.substr(k_temporary_prefix.size(), k_partial_digits);
    if (!std::all_of(digits.begin(), digits.end(),
            [](char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    // This is a view into `name`, valid only while the caller's text lives.
    return digits;
}

Result<TemporaryFile> TemporaryFile::create_in(const std::filesystem::path& folder)
{
    std::random_device seed;
    // The cast comes before the shift, since shifting a 32-bit value by 32 is undefined.
    std::mt19937_64 random((std::uint64_t(seed()) << 32) ^ seed());
    for (std::size_t attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
        std::filesystem::path path = folder / random_temporary_name(random);
        // Only a taken name leads to another draw; any other failure returns at once.
        std::optional<File> created = QB_TRY(File::create_new(path));
        if (created)
            return TemporaryFile(std::move(path), std::move(*created));
    }
    return fail("too many temporary files exist");
}

Result<TemporaryFile> TemporaryFile::take_over(const std::filesystem::path& path)
{
    // A bare relative name lies in the current folder.
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    std::random_device seed;
    std::mt19937_64 random((std::uint64_t(seed()) << 32) ^ seed());
    for (std::size_t attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
        std::filesystem::path name = folder / random_temporary_name(random);
        if (QB_TRY(rename_to_free_name(path, name)))
            return TemporaryFile(std::move(name), File());
    }
    return fail("too many temporary files exist");
}

// The source gives up ownership, so its destructor does not delete the file that now belongs to
// this object.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_file(std::move(other.m_file))
    , m_owned(std::exchange(other.m_owned, false))
{
}

TemporaryFile::~TemporaryFile()
{
    // Closing comes first because Windows can refuse to delete an open file. A destructor cannot
    // report failures, so both are dropped.
    if (m_owned) {
        (void)m_file.close();
        (void)remove_file(m_path);
    }
}

Result<void> TemporaryFile::replace(const std::filesystem::path& destination)
{
    // A write error that shows only on closing stops here, while `destination` still has its old
    // content.
    QB_TRY(m_file.close());
    QB_TRY(rename_replacing(m_path, destination));
    m_owned = false;
    return {};
}

Result<void> write_file_atomically(
    const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms permissions)
{
    // A bare relative name lies in the current folder.
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    TemporaryFile temporary = QB_TRY(TemporaryFile::create_in(folder));
    QB_TRY(temporary.file().write(bytes));
    // Permissions and flush precede the rename, so `path` never names a file with other bits or
    // with content not yet on the disk. An early return leaves the deletion to the destructor.
    QB_TRY(temporary.file().set_permissions(permissions));
    QB_TRY(temporary.file().flush_to_disk());
    QB_TRY(temporary.replace(path));
    (void)flush_folder(folder);
    return {};
}

} // namespace qb::base
