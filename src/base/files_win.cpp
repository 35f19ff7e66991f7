#include "base/files.h"
#include "base/handle_win.h"
#include "base/os_error.h"
#include "base/wide_text_win.h"

#include <windows.h>

namespace qb::base {

namespace {

// Every file this layer opens shares reading, writing and deleting with everyone else, so the
// launcher never stands in the way of its own renames and deletions (a temporary file may be
// renamed while it is still open) nor of another program's reading. What makes a replacement
// fail on Windows is another program holding the destination open without delete sharing, as a
// running game does with its own files; that failure is the system's and is reported as is.
constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows has no mode bits. A file is writable unless it carries the read-only attribute, and
// everyone's bits follow the owner's, since the system's access lists are not bits at all.
std::filesystem::perms permissions_of_attributes(DWORD attributes)
{
    using std::filesystem::perms;
    perms bits = (attributes & FILE_ATTRIBUTE_READONLY)
        ? perms::owner_read | perms::group_read | perms::others_read
        : k_ordinary_file_permissions;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        bits |= perms::owner_exec | perms::group_exec | perms::others_exec;
    return bits;
}

bool asks_read_only(std::filesystem::perms permissions)
{
    return (permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

EntryKind kind_of(const WIN32_FIND_DATAW& found)
{
    // Symbolic links and junctions are both reparse points that name another place; neither is
    // followed. Other reparse points (deduplicated or cloud files) are plain files and folders.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK
            || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
        return EntryKind::link;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return EntryKind::other;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::folder;
    return EntryKind::file;
}

struct FindCloser {
    HANDLE handle;
    ~FindCloser() { ::FindClose(handle); }
};

} // namespace

Result<File> File::open_for_reading(const std::filesystem::path& path)
{
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, k_share_all, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_os_failure();
    return File(owned(handle));
}

Result<std::optional<File>> File::open_regular_for_reading(const std::filesystem::path& path)
{
    // A folder is told by its attributes. Devices and pipes (\\.\COM1, NUL, \\.\pipe\x) either
    // have none that the system reports or look like files, so they are told by the opened
    // handle's type, before anything is read from them; opening them does not wait.
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::optional<File> {};
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, k_share_all, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_os_failure();
    File file(owned(handle));
    if (!file.is_regular_file())
        return std::optional<File> {};
    return std::optional<File>(std::move(file));
}

Result<std::optional<File>> File::create_new(
    const std::filesystem::path& path, std::filesystem::perms permissions)
{
    // CREATE_NEW makes the refusal of a taken name part of the creation itself, so nothing can
    // slip in between a check and the open, and a symbolic link of that name is never followed.
    DWORD attributes
        = asks_read_only(permissions) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, k_share_all,
        nullptr, CREATE_NEW, attributes, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        return std::optional<File>(File(owned(handle)));
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
        return std::optional<File> {};
    return os_failure(static_cast<int>(code));
}

Result<std::optional<File>> File::open_regular_for_update(const std::filesystem::path& path)
{
    // A folder or a link (a reparse point) is told by its attributes and not opened; a device
    // or a pipe by the opened handle's type.
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return std::optional<File> {};
        return os_failure(static_cast<int>(code));
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return std::optional<File> {};
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, k_share_all,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return std::optional<File> {};
        return os_failure(static_cast<int>(code));
    }
    File file(owned(handle));
    if (!file.is_regular_file())
        return std::optional<File> {};
    return std::optional<File>(std::move(file));
}

Result<std::size_t> File::read(std::span<char> buffer)
{
    // ReadFile counts in 32 bits; a short read is fine, since callers read until 0.
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD got = 0;
    if (::ReadFile(handle_of(m_handle), buffer.data(), wanted, &got, nullptr))
        return static_cast<std::size_t>(got);
    // A pipe whose writer has gone reports its end as a broken pipe.
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF)
        return std::size_t {0};
    return last_os_failure();
}

Result<void> File::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_of(m_handle), bytes.data(), wanted, &written, nullptr))
            return last_os_failure();
        bytes.remove_prefix(written);
    }
    return {};
}

Result<void> File::flush_to_disk()
{
    if (!::FlushFileBuffers(handle_of(m_handle)))
        return last_os_failure();
    return {};
}

Result<void> File::close()
{
    if (!m_handle.is_open())
        return {};
    if (!::CloseHandle(reinterpret_cast<HANDLE>(m_handle.release())))
        return last_os_failure();
    return {};
}

Result<std::uint64_t> File::size() const
{
    LARGE_INTEGER size {};
    if (!::GetFileSizeEx(handle_of(m_handle), &size))
        return last_os_failure();
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::filesystem::perms> File::permissions() const
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(handle_of(m_handle), &info))
        return last_os_failure();
    return permissions_of_attributes(info.dwFileAttributes);
}

// Of the bits, only the owner's write bit has a meaning here: without it the file gets the
// read-only attribute, with it the attribute is cleared. Everything else is left alone.
Result<void> File::set_permissions(std::filesystem::perms permissions)
{
    FILE_BASIC_INFO info {};
    if (!::GetFileInformationByHandleEx(handle_of(m_handle), FileBasicInfo, &info, sizeof info))
        return last_os_failure();
    DWORD attributes = info.FileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (asks_read_only(permissions))
        attributes |= FILE_ATTRIBUTE_READONLY;
    if (attributes == info.FileAttributes)
        return {};
    // Zero times mean "leave unchanged"; zero attributes would too, so a plain file says so.
    FILE_BASIC_INFO change {};
    change.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    if (!::SetFileInformationByHandle(handle_of(m_handle), FileBasicInfo, &change, sizeof change))
        return last_os_failure();
    return {};
}

bool File::is_regular_file() const
{
    BY_HANDLE_FILE_INFORMATION info {};
    return ::GetFileType(handle_of(m_handle)) == FILE_TYPE_DISK
        && ::GetFileInformationByHandle(handle_of(m_handle), &info)
        && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_existing_file(const std::filesystem::path& path)
{
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_existing_folder(const std::filesystem::path& path)
{
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The attributes of a symbolic link are the link's own, not its target's; the only bit they
// carry, read-only, is rarely set on a link.
Result<std::filesystem::perms> permissions_of(const std::filesystem::path& path)
{
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_os_failure();
    return permissions_of_attributes(attributes);
}

// Unlike POSIX, this fails while another program holds `to` open without delete sharing (a
// running game, an executable that is loaded), and the old file stays as it was.
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Write-through: the call returns once the rename is on the disk, which on POSIX systems
    // the folder flush afterwards makes sure of.
    if (!::MoveFileExW(
            from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_os_failure();
    return {};
}

Result<bool> rename_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the system refuses a taken name in the rename itself.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return false;
    return os_failure(static_cast<int>(code));
}

Result<void> keep_previous_copy(
    const std::filesystem::path& destination, const std::filesystem::path& previous)
{
    return rename_replacing(destination, previous);
}

Result<void> remove_file(const std::filesystem::path& path)
{
    if (::DeleteFileW(path.c_str()))
        return {};
    // POSIX removes a file whatever its mode; Windows refuses a read-only one, so the attribute
    // goes first and the deletion is tried once more.
    DWORD code = ::GetLastError();
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & FILE_ATTRIBUTE_READONLY)
        && ::SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
        if (::DeleteFileW(path.c_str()))
            return {};
        code = ::GetLastError();
        ::SetFileAttributesW(path.c_str(), attributes);
    }
    return os_failure(static_cast<int>(code));
}

// Windows has no call that flushes a folder's entries: a rename is made durable by
// MOVEFILE_WRITE_THROUGH in rename_replacing instead. So this only checks that the folder is
// there, as the POSIX version fails for a folder it cannot open.
Result<void> flush_folder(const std::filesystem::path& folder)
{
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_os_failure();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return os_failure(ERROR_DIRECTORY);
    return {};
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder)
{
    std::wstring pattern = (folder.empty() ? std::filesystem::path(L".") : folder).native();
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found {};
    HANDLE search = ::FindFirstFileExW(
        pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    std::vector<FolderEntry> entries;
    if (search == INVALID_HANDLE_VALUE) {
        // Only a folder without even "." and ".." (a drive's root) has nothing to match.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND && is_existing_folder(folder))
            return entries;
        return last_os_failure();
    }
    FindCloser closer {search};
    for (;;) {
        std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back(FolderEntry {windows::utf8_of(name), kind_of(found)});
        if (!::FindNextFileW(search, &found)) {
            if (::GetLastError() == ERROR_NO_MORE_FILES)
                return entries;
            return last_os_failure();
        }
    }
}

} // namespace qb::base
