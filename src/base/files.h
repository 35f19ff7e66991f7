#pragma once

// The launcher's one file layer: an open file, the few operations on names that need the
// system's own texts, and a writer that replaces a whole file in one step.
//
// Every failure is the operating system's text in the "(os error N)" form. Permission bits are
// given as std::filesystem::perms; on a system without POSIX modes (Windows) the back end maps
// them as well as it can (the owner's write bit to the read-only attribute) and reports the
// bits that mapping implies.

#include "base/owned_handle.h"
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::base {

// The bits a new file asks for before the umask takes its share: readable and writable by all.
inline constexpr std::filesystem::perms k_ordinary_file_permissions
    = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
    | std::filesystem::perms::group_read | std::filesystem::perms::group_write
    | std::filesystem::perms::others_read | std::filesystem::perms::others_write;

// Readable by everyone, writable by the owner (0644): for files that are published or read by
// other programs.
inline constexpr std::filesystem::perms k_public_file_permissions
    = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
    | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// An open file of this process. The handle is closed exactly once; closing is explicit where
// its failure matters (after writing), and the destructor closes quietly otherwise.
class File {
public:
    File() = default;

    // Opens an existing file for reading.
    static Result<File> open_for_reading(const std::filesystem::path& path);
    // Opens `path` for reading only when it names a regular file (symbolic links followed):
    // std::nullopt, which is no failure, when it names a folder, a device, a pipe or a socket.
    // Never waits on what it finds, as opening a pipe without a writer or a terminal would: such
    // a name is told by its attributes and not opened at all, and where it could only be told
    // once open (a name that changed in between, a Windows device), it is opened in a way that
    // does not wait and closed again unread.
    static Result<std::optional<File>> open_regular_for_reading(const std::filesystem::path& path);
    // Creates `path` as a new file open for reading and writing, asking for `permissions` (under
    // the umask). Never opens what is already there, a symbolic link included: a taken name
    // yields std::nullopt, which is no failure.
    static Result<std::optional<File>> create_new(const std::filesystem::path& path,
        std::filesystem::perms permissions = k_ordinary_file_permissions);
    // Opens an existing file for reading and writing, at its start, when `path` itself names a
    // regular file: std::nullopt, which is no failure, when nothing has that name or it names
    // a folder, a device, a pipe, a socket or a symbolic link (which is not followed).
    static Result<std::optional<File>> open_regular_for_update(const std::filesystem::path& path);

    bool is_open() const { return m_handle.is_open(); }

    // Reads up to buffer.size() bytes at the current position; yields 0 only at the end.
    Result<std::size_t> read(std::span<char> buffer);
    // Writes all of `bytes` at the current position.
    Result<void> write(std::string_view bytes);
    // Flushes the content to the disk, so that it survives a crash or a power cut.
    Result<void> flush_to_disk();
    // Closes the file and reports whether the system kept everything written. Closing a file
    // that is not open succeeds.
    Result<void> close();

    // The file's size in bytes.
    Result<std::uint64_t> size() const;
    // The file's permission bits.
    Result<std::filesystem::perms> permissions() const;
    // Gives the file exactly these permission bits, whatever the umask says.
    Result<void> set_permissions(std::filesystem::perms permissions);
    // Whether it is a plain file (not a folder, a device or a pipe); false when that cannot be
    // told.
    bool is_regular_file() const;

private:
    explicit File(OwnedHandle handle)
        : m_handle(std::move(handle))
    {
    }

    OwnedHandle m_handle;
};

// The whole file's bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// A path whose attributes can be read and which is not a folder. Any failure to read the
// attributes counts as not existing.
bool is_existing_file(const std::filesystem::path& path);

// A path whose attributes can be read and which is a folder.
bool is_existing_folder(const std::filesystem::path& path);

// The permission bits of what `path` names, following symbolic links.
Result<std::filesystem::perms> permissions_of(const std::filesystem::path& path);

// Creates `folder` and every folder above it that is missing. A folder that is there already is
// no failure; anything else in the way is. The failure is the system's text alone: the caller
// says which folder it wanted and why.
Result<void> create_folders(const std::filesystem::path& folder);

// Renames `from` to `to`, replacing what is there, in one step. On POSIX systems this succeeds
// over a file that another program holds open, which goes on reading the old content.
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only when nothing has the name `to`: false, which is no failure, when
// it is taken. Never replaces a file, which matters beyond the name: ext4 starts writing out
// the whole of a file renamed over another (its auto_da_alloc), a cost of seconds per GiB.
Result<bool> rename_to_free_name(
    const std::filesystem::path& from, const std::filesystem::path& to);

// Keeps the file at `destination` under the name `previous`, replacing what is there, ahead of
// a replacement of `destination` by rename_replacing. Fails with the system's text, leaving
// `destination` as it was.
//   - POSIX systems: `previous` becomes a second name of the file (a hard link), or where the
//     file system refuses links a copy of it with its permission bits, written through a
//     temporary file and flushed to the disk. `destination` keeps naming the file, so the one
//     rename that follows changes it from the old file to the new one with no moment between.
//     An older `previous` is deleted first, and stays deleted if the link or copy then fails.
//   - Windows: a running executable cannot be replaced, nor can a name be put over it, but it
//     can be renamed; so `destination` is renamed to `previous`, and names no file until the
//     rename that follows.
Result<void> keep_previous_copy(
    const std::filesystem::path& destination, const std::filesystem::path& previous);

// Deletes one file (a symbolic link itself, never its target).
Result<void> remove_file(const std::filesystem::path& path);

// Flushes a folder's entries to the disk, so that a rename inside it survives a crash.
Result<void> flush_folder(const std::filesystem::path& folder);

enum class EntryKind {
    file,
    folder,
    // A symbolic link, whatever it points to: links are never followed when listing.
    link,
    // A device, a pipe, a socket, or something whose kind could not be read.
    other,
};

struct FolderEntry {
    // The name inside the folder, as the system holds its bytes (UTF-8 on Windows).
    std::string name;
    EntryKind kind = EntryKind::other;
};

// Everything in `folder` but "." and "..", in no particular order.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// ---------------------------------------------------------------------------------------------
// Replacing whole files.
//
// New content is written to a temporary file in the destination's own folder and put in place
// by one rename, so a reader sees the old content or the whole new one and never a half file.
// The temporary file is named ".quellbrand-", six random ASCII letters or digits, and ".tmp"
// (".quellbrand-Ab3xY9.tmp"); it is created exclusively, never by opening an existing file, and
// another name is drawn on a clash, up to 65,536 names in all. It is deleted on every way out
// but a successful rename. Nothing but this launcher makes names of that form, so an updater
// that holds its lock may take any such file it finds for a leftover of an interrupted run;
// the shorter ".tmp" names other programs use are never taken for one.

// Whether `name` has exactly the form of a temporary file name, letter case included.
bool is_temporary_name(std::string_view name);

// A download that stopped before its end is kept for the next attempt under a name that says
// what it will become: ".quellbrand-", the first 16 hexadecimal digits of the SHA-256 of its
// whole content in lower case, and ".part" (".quellbrand-9f86d081884c7d65.part"). Like the
// temporary names, only this launcher makes such names.
inline constexpr std::size_t k_partial_digits = 16;

// The partial file's name for the content whose SHA-256 is `sha` (hexadecimal, either case, at
// least 16 digits).
std::string partial_name(std::string_view sha);

// The 16 lower-case digits a partial file's name holds; nothing for any other name.
std::optional<std::string_view> partial_name_digits(std::string_view name);

// A new file under a temporary name, deleted when it is destroyed unless it has replaced its
// destination by then.
class TemporaryFile {
public:
    // Fails with the system's text when no file can be created in `folder`, or with "too many
    // temporary files exist" when every name tried was taken.
    static Result<TemporaryFile> create_in(const std::filesystem::path& folder);
    // Moves the closed file at `path` under a new temporary name in its folder, in one rename
    // to a name that nothing has (rename_to_free_name), and takes it on: it is then deleted when
    // this object is destroyed unless it has replaced its destination by then. `file()` is not
    // open. Fails with the rename's text, or with "too many temporary files exist"; the file at
    // `path` is untouched by a failure.
    static Result<TemporaryFile> take_over(const std::filesystem::path& path);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const std::filesystem::path& path() const { return m_path; }
    File& file() { return m_file; }

    // Closes the file if it is still open (its failure seen) and renames it over `destination`
    // in one step. After a failure the temporary file is still this object's to delete.
    Result<void> replace(const std::filesystem::path& destination);

private:
    TemporaryFile(std::filesystem::path path, File file)
        : m_path(std::move(path))
        , m_file(std::move(file))
    {
    }

    std::filesystem::path m_path;
    File m_file;
    bool m_owned = true;
};

// Replaces `path` with `bytes` through a temporary file beside it: written, given exactly
// `permissions`, flushed to the disk and renamed over `path`, after which the folder is flushed
// too. Afterwards `path` holds either its old content (or is still absent) or all of `bytes`,
// also after a crash. A failure to flush the folder is not reported, since the new content is
// in place by then.
Result<void> write_file_atomically(
    const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms permissions);

} // namespace qb::base
