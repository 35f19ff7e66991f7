#include "platform/files.h"
#include "platform/os_error.h"
#include "update/disk.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::update::disk {

NewFile::NewFile(NewFile&& other) noexcept
    : m_handle(other.m_handle)
{
    other.m_handle = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    if (this != &other) {
        if (m_handle >= 0)
            ::close(m_handle);
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

NewFile::~NewFile()
{
    if (m_handle >= 0)
        ::close(m_handle);
}

Result<void> NewFile::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(m_handle, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return platform::last_os_failure();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> NewFile::flush_to_disk()
{
    if (::fsync(m_handle) != 0)
        return platform::last_os_failure();
    return {};
}

Result<void> NewFile::set_permissions_for(FileKind kind, const std::filesystem::path& destination)
{
    // A new file has no execute bit on POSIX systems. Without one the new launcher could not
    // be started and the game client could not be run.
    if (kind == FileKind::data)
        return {};
    mode_t mode = 0;
    struct stat old { };
    if (::stat(destination.c_str(), &old) == 0) {
        mode = old.st_mode & 0777;
    } else {
        // No file to take the mode from: the mode this file was created with (0666 under the
        // umask) with an execute bit wherever a read bit is set, which is 0755 under the usual
        // umask 022, as for any program a compiler or installer writes.
        struct stat created { };
        if (::fstat(m_handle, &created) != 0)
            return platform::last_os_failure();
        mode = created.st_mode & 0777;
        mode |= (mode & 0444) >> 2;
    }
    if (::fchmod(m_handle, mode) != 0)
        return platform::last_os_failure();
    return {};
}

Result<void> NewFile::close()
{
    int handle = m_handle;
    m_handle = -1;
    if (handle >= 0 && ::close(handle) != 0)
        return platform::last_os_failure();
    return {};
}

Result<std::optional<NewFile>> create_new_file(const std::filesystem::path& path)
{
    for (;;) {
        int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle >= 0)
            return std::optional<NewFile>(NewFile(handle));
        if (errno == EINTR)
            continue;
        if (errno == EEXIST)
            return std::optional<NewFile> {};
        return platform::last_os_failure();
    }
}

Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return platform::last_os_failure();
    return {};
}

Result<void> remove_file(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0)
        return platform::last_os_failure();
    return {};
}

Result<void> flush_folder(const std::filesystem::path& folder)
{
    int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return platform::last_os_failure();
    int status = ::fsync(handle);
    int code = errno;
    ::close(handle);
    if (status != 0)
        return platform::os_failure(code);
    return {};
}

Result<std::vector<std::string>> current_arguments()
{
    // Linux keeps the command line as the process received it: each argument followed by
    // one NUL byte, so empty arguments survive.
    auto text = platform::read_file("/proc/self/cmdline");
    if (!text)
        return text.take_error();
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\0', start);
        if (end == std::string::npos)
            end = text->size();
        arguments.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

} // namespace qb::update::disk
