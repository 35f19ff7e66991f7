#pragma once

// An advisory lock on a file, seen by every process that asks for the same file's lock.
//
// The lock is held from a successful try_lock until the FileLock is destroyed, and the system
// releases it when the process ends, however it ends (a crash or a kill included), so a lock
// can never be left behind. Two FileLocks on the same file also exclude each other within one
// process. The lock file itself stays on the disk: deleting it would let a second process lock
// a new file of the same name while the first still holds the old one.

#include "base/owned_handle.h"
#include "base/result.h"

#include <filesystem>
#include <optional>

namespace qb::system {

class FileLock {
public:
    // Opens `path`, creating the file when it is missing (its folder must exist), and takes the
    // lock without waiting. Yields std::nullopt when someone else holds it, and fails with the
    // system's text when the file cannot be opened or locked for another reason.
    static Result<std::optional<FileLock>> try_lock(const std::filesystem::path& path);

private:
    explicit FileLock(base::OwnedHandle handle)
        : m_handle(std::move(handle))
    {
    }

    // Closing the handle releases the lock.
    base::OwnedHandle m_handle;
};

} // namespace qb::system
