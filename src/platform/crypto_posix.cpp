#include "platform/crypto.h"
#include "platform/os_error.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace qb::crypto {

namespace {

constexpr std::size_t k_chunk_size = 262144;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

Result<Digest> sha256_file(const std::filesystem::path& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return platform::last_os_failure();

    // One buffer for the whole file, on the heap: a quarter of a megabyte is too much for the
    // stack of a worker thread.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(k_chunk_size);
    Sha256 hash;
    for (;;) {
        ssize_t got = ::read(file.get(), buffer.get(), k_chunk_size);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return platform::last_os_failure();
        }
        if (got == 0)
            break;
        hash.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(got)));
    }
    return hash.finish();
}

} // namespace qb::crypto
