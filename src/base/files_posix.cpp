#include "base/files.h"
#include "base/os_error.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::base {

namespace {

int fd_of(const OwnedHandle& handle)
{
    return static_cast<int>(handle.get());
}

mode_t mode_of(std::filesystem::perms permissions)
{
    return static_cast<mode_t>(permissions & std::filesystem::perms::mask);
}

std::filesystem::perms permissions_in(mode_t mode)
{
    return static_cast<std::filesystem::perms>(mode) & std::filesystem::perms::mask;
}

// Opens `path`, trying again when a signal interrupts the call; -1 with errno set on failure.
int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0)
{
    int handle = -1;
    do
        handle = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (handle < 0 && errno == EINTR);
    return handle;
}

EntryKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::file;
    if (S_ISDIR(mode))
        return EntryKind::folder;
    if (S_ISLNK(mode))
        return EntryKind::link;
    return EntryKind::other;
}

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// The errors with which the system says that it makes no hard link here: the file system has
// none (FAT, some network and FUSE file systems; ENOTSUP is also EOPNOTSUPP on Linux), the file
// has as many as it may, or links to files of other owners are refused (Linux's
// protected_hardlinks).
bool refuses_links(int code)
{
    return code == EPERM || code == EXDEV || code == EMLINK || code == ENOTSUP || code == ENOSYS;
}

// Copies the file at `from` with its permission bits to `to`, in one rename, flushed to the disk
// before that rename so that `to` is whole also after a crash.
Result<void> copy_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    File source = QB_TRY(File::open_for_reading(from));
    std::filesystem::path folder = to.parent_path();
    if (folder.empty())
        folder = ".";
    TemporaryFile copy = QB_TRY(TemporaryFile::create_in(folder));
    std::string buffer(262144, '\0');
    for (;;) {
        std::size_t got = QB_TRY(source.read(buffer));
        if (got == 0)
            break;
        QB_TRY(copy.file().write(std::string_view(buffer).substr(0, got)));
    }
    std::filesystem::perms bits = QB_TRY(source.permissions());
    QB_TRY(copy.file().set_permissions(bits));
    QB_TRY(copy.file().flush_to_disk());
    return copy.replace(to);
}

} // namespace

Result<File> File::open_for_reading(const std::filesystem::path& path)
{
    int handle = open_retrying(path, O_RDONLY);
    if (handle < 0)
        return last_os_failure();
    return File(OwnedHandle(handle));
}

Result<std::optional<File>> File::open_regular_for_reading(const std::filesystem::path& path)
{
    // Told by the name first, so that a device or a pipe is not even opened: opening a pipe
    // waits for a writer, and opening some devices does something (a tape rewinds).
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return last_os_failure();
    if (!S_ISREG(info.st_mode))
        return std::optional<File> {};
    // Should the name have become a pipe or a terminal since, O_NONBLOCK keeps the open from
    // waiting and O_NOCTTY keeps a terminal from becoming this process's own; the opened file
    // itself is what is judged.
    int handle = open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (handle < 0)
        return last_os_failure();
    File file {OwnedHandle(handle)};
    if (!file.is_regular_file())
        return std::optional<File> {};
    // A regular file's reads never wait, with the flag or without; it is taken off so that the
    // file is like any other opened for reading.
    int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return last_os_failure();
    return std::optional<File>(std::move(file));
}

Result<std::optional<File>> File::create_new(
    const std::filesystem::path& path, std::filesystem::perms permissions)
{
    // O_EXCL makes the refusal of a taken name part of the creation itself, so nothing can slip
    // in between a check and the open, and a symbolic link of that name is never followed.
    int handle = open_retrying(path, O_RDWR | O_CREAT | O_EXCL, mode_of(permissions));
    if (handle >= 0)
        return std::optional<File>(File(OwnedHandle(handle)));
    if (errno == EEXIST)
        return std::optional<File> {};
    return last_os_failure();
}

Result<std::optional<File>> File::open_regular_for_update(const std::filesystem::path& path)
{
    // O_NOFOLLOW refuses a symbolic link of that name in the open itself; O_NONBLOCK and
    // O_NOCTTY keep a pipe or a terminal of that name from holding the open or becoming this
    // process's own. What was opened is then judged by itself.
    int handle = open_retrying(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (handle < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENXIO)
            return std::optional<File> {};
        return last_os_failure();
    }
    File file {OwnedHandle(handle)};
    if (!file.is_regular_file())
        return std::optional<File> {};
    return std::optional<File>(std::move(file));
}

Result<std::size_t> File::read(std::span<char> buffer)
{
    for (;;) {
        ssize_t got = ::read(fd_of(m_handle), buffer.data(), buffer.size());
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return last_os_failure();
    }
}

Result<void> File::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd_of(m_handle), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_os_failure();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> File::flush_to_disk()
{
    if (::fsync(fd_of(m_handle)) != 0)
        return last_os_failure();
    return {};
}

Result<void> File::close()
{
    if (!m_handle.is_open())
        return {};
    // Never tried again after EINTR: on Linux the descriptor is gone whatever close reports.
    if (::close(static_cast<int>(m_handle.release())) != 0)
        return last_os_failure();
    return {};
}

Result<std::uint64_t> File::size() const
{
    struct stat info { };
    if (::fstat(fd_of(m_handle), &info) != 0)
        return last_os_failure();
    return static_cast<std::uint64_t>(info.st_size);
}

Result<std::filesystem::perms> File::permissions() const
{
    struct stat info { };
    if (::fstat(fd_of(m_handle), &info) != 0)
        return last_os_failure();
    return permissions_in(info.st_mode);
}

Result<void> File::set_permissions(std::filesystem::perms permissions)
{
    if (::fchmod(fd_of(m_handle), mode_of(permissions)) != 0)
        return last_os_failure();
    return {};
}

bool File::is_regular_file() const
{
    struct stat info { };
    return ::fstat(fd_of(m_handle), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_existing_file(const std::filesystem::path& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool is_existing_folder(const std::filesystem::path& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<std::filesystem::perms> permissions_of(const std::filesystem::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return last_os_failure();
    return permissions_in(info.st_mode);
}

Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_os_failure();
    return {};
}

Result<bool> rename_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        return last_os_failure();
    // A file system that cannot refuse a taken name in the rename itself: a second name, which
    // link() never puts over another, and then the first one goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0)
            return last_os_failure();
        return true;
    }
    if (errno == EEXIST)
        return false;
    if (!refuses_links(errno))
        return last_os_failure();
    // Neither: the name is looked at first. The caller holds the update lock, so nothing of the
    // launcher's can take it in between, and the names are ones only the launcher makes.
    struct stat info { };
    if (::lstat(to.c_str(), &info) == 0)
        return false;
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_os_failure();
    return true;
}

Result<void> keep_previous_copy(
    const std::filesystem::path& destination, const std::filesystem::path& previous)
{
    // link() never replaces a name, so an older previous copy goes first.
    if (::unlink(previous.c_str()) != 0 && errno != ENOENT)
        return last_os_failure();
    if (::link(destination.c_str(), previous.c_str()) == 0)
        return {};
    int code = errno;
    if (!refuses_links(code))
        return os_failure(code);
    return copy_replacing(destination, previous);
}

Result<void> remove_file(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0)
        return last_os_failure();
    return {};
}

Result<void> flush_folder(const std::filesystem::path& folder)
{
    int handle = open_retrying(folder, O_RDONLY | O_DIRECTORY);
    if (handle < 0)
        return last_os_failure();
    OwnedHandle owned(handle);
    if (::fsync(handle) != 0)
        return last_os_failure();
    return {};
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder)
{
    int handle = open_retrying(folder, O_RDONLY | O_DIRECTORY);
    if (handle < 0)
        return last_os_failure();
    std::unique_ptr<DIR, FolderCloser> listing(::fdopendir(handle));
    if (!listing) {
        int code = errno;
        ::close(handle);
        return os_failure(code);
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir reports the end and a failure alike with a null pointer; only errno tells
        // them apart.
        errno = 0;
        const dirent* item = ::readdir(listing.get());
        if (!item) {
            if (errno != 0)
                return last_os_failure();
            return entries;
        }
        std::string_view name = item->d_name;
        if (name == "." || name == "..")
            continue;
        FolderEntry entry {std::string(name), EntryKind::other};
        switch (item->d_type) {
        case DT_REG:
            entry.kind = EntryKind::file;
            break;
        case DT_DIR:
            entry.kind = EntryKind::folder;
            break;
        case DT_LNK:
            entry.kind = EntryKind::link;
            break;
        case DT_UNKNOWN: {
            // Some file systems do not say in the listing; ask about the entry itself.
            struct stat info { };
            if (::fstatat(::dirfd(listing.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                entry.kind = kind_of_mode(info.st_mode);
            break;
        }
        default:
            break;
        }
        entries.push_back(std::move(entry));
    }
}

} // namespace qb::base
