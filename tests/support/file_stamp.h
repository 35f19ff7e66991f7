#pragma once

// What tells a file rewritten from a file left alone: its inode and its modification time to the
// nanosecond. A rename of a new file over it changes the inode even when the bytes and the time
// stay the same. POSIX only: the Linux test programs that watch an installation use it.

#include <cstdint>
#include <filesystem>
#include <sys/stat.h>

namespace qb::test {

struct Stamp {
    ino_t inode = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

// The stamp of `path`, or an empty one (inode 0) when there is no such file.
inline Stamp stamp_of(const std::filesystem::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {info.st_ino, std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

} // namespace qb::test
