#pragma once

// The file-system calls of the updater that have no portable standard form: exclusive
// creation, flushing to the disk, permission bits and renames with the system's own texts.
// One implementation per operating system (disk_posix.cpp).

#include "platform/result.h"
#include "update/download.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::update::disk {

// An open file that this process created. Closing is explicit so that its failure is seen;
// the destructor closes quietly if that has not happened.
class NewFile {
public:
    NewFile() = default;
    explicit NewFile(int handle)
        : m_handle(handle)
    {
    }
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    bool is_open() const { return m_handle >= 0; }
    Result<void> write(std::string_view bytes);
    // Flushes the content to the disk (fsync).
    Result<void> flush_to_disk();
    // Gives the file the permission bits a destination of `kind` needs (see download.h).
    // `destination` is the file it will replace, which may not exist.
    Result<void> set_permissions_for(FileKind kind, const std::filesystem::path& destination);
    Result<void> close();

private:
    int m_handle = -1;
};

// Creates `path` as a new file for reading and writing, never opening an existing one. Yields
// std::nullopt when the name is taken, a failure with the system's text otherwise.
Result<std::optional<NewFile>> create_new_file(const std::filesystem::path& path);

// Renames `from` to `to`, replacing what is there, in one step.
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes one file.
Result<void> remove_file(const std::filesystem::path& path);

// Flushes a folder's entries to the disk, so that a rename inside it survives a crash.
Result<void> flush_folder(const std::filesystem::path& folder);

// The current process's command line after the program name, as it was given to it.
Result<std::vector<std::string>> current_arguments();

} // namespace qb::update::disk
