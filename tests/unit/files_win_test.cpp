// The Windows file back end on a real disk: replacement against open files, creation clashes,
// names beyond ASCII, and the read-only attribute standing in for permission bits.

#include "../support/temp_folder.h"
#include "base/files.h"
#include "base/os_error.h"
#include "base/wide_text_win.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace qb;
using namespace qb::base;

namespace {

// Each test works in its own temporary folder. TearDown runs while the fixture's members are still
// alive, so the attributes are reset before m_temp is destroyed.
class FilesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Read-only files would outlive the folder's removal.
        for (auto& entry : std::filesystem::directory_iterator(m_folder))
            ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    // An ASSERT in a helper returns from the helper alone: when writing fails, the test is marked
    // failed but still runs on.
    void write(const std::filesystem::path& path, std::string_view bytes)
    {
        ASSERT_TRUE(write_file_atomically(path, bytes, k_ordinary_file_permissions));
    }

    test::TempFolder m_temp;
    // Initialised from m_temp, so it must stay declared after it: members are built in the order
    // of their declaration.
    std::filesystem::path m_folder = m_temp.path();
};

// Opens an existing file for reading. The sharing flags say what others may do while the handle is
// open. The caller checks for INVALID_HANDLE_VALUE and closes the handle.
HANDLE open_sharing(const std::filesystem::path& path, DWORD sharing)
{
    return ::CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

TEST_F(FilesTest, a_file_held_open_without_delete_sharing_is_not_replaced)
{
    std::filesystem::path game = m_folder / "BF1942.exe";
    std::filesystem::path update = m_folder / "new";
    write(game, "old");
    write(update, "new");
    // FILE_SHARE_DELETE is left out. Windows counts replacing a file as deleting it, so this
    // handle blocks the rename although others may still read and write.
    HANDLE held = open_sharing(game, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The outcome is kept and the handle closed before anything is asserted, so a failed ASSERT
    // cannot leave the file open and stop the folder from being removed.
    auto renamed = rename_replacing(update, game);
    ::CloseHandle(held);
    ASSERT_FALSE(renamed);
    // The system's own text, whichever of its codes it chose for the refusal.
    EXPECT_TRUE(renamed.error() == os_error_text(ERROR_ACCESS_DENIED)
        || renamed.error() == os_error_text(ERROR_SHARING_VIOLATION))
        << renamed.error();
    // A refused replacement must change neither side: the target keeps "old" and the update is
    // still there for another attempt.
    EXPECT_EQ(read_file(game).value(), "old");
    EXPECT_EQ(read_file(update).value(), "new");
    // Once the holder is gone the same replacement goes through.
    ASSERT_TRUE(rename_replacing(update, game));
    EXPECT_EQ(read_file(game).value(), "new");
    EXPECT_FALSE(is_existing_file(update));
}

TEST_F(FilesTest, an_open_temporary_file_can_be_renamed_and_read_meanwhile)
{
    auto temporary = TemporaryFile::create_in(m_folder);
    ASSERT_TRUE(temporary) << temporary.error();
    // The name create_in picks must be one that is_temporary_name recognises; the two have to
    // change together.
    EXPECT_TRUE(is_temporary_name(windows::utf8_of_path(temporary->path().filename())));
    ASSERT_TRUE(temporary->file().write("content"));
    ASSERT_TRUE(temporary->file().flush_to_disk());
    // Another reader may look at it while the launcher still holds it for writing.
    EXPECT_EQ(read_file(temporary->path()).value(), "content");
    std::filesystem::path destination = m_folder / "manifest.json";
    // The rename happens while the temporary file is still open for writing. That works on Windows
    // only if the handle was opened with delete sharing.
    auto renamed = rename_replacing(temporary->path(), destination);
    ASSERT_TRUE(renamed) << renamed.error();
    // The handle stays valid after the rename, since it belongs to the file and not to its name.
    ASSERT_TRUE(temporary->file().close());
    EXPECT_EQ(read_file(destination).value(), "content");
}

TEST_F(FilesTest, create_new_refuses_a_taken_name_without_failing)
{
    std::filesystem::path path = m_folder / "taken";
    write(path, "first");
    // The result has two layers. The outer one fails on a real error; a taken name is a success
    // holding an empty optional.
    auto created = File::create_new(path);
    ASSERT_TRUE(created) << created.error();
    EXPECT_FALSE(created->has_value());
    EXPECT_EQ(read_file(path).value(), "first");
    // A folder of that name is taken too.
    std::filesystem::create_directory(m_folder / "folder");
    auto over_folder = File::create_new(m_folder / "folder");
    ASSERT_TRUE(over_folder) << over_folder.error();
    EXPECT_FALSE(over_folder->has_value());
}

TEST_F(FilesTest, failures_carry_the_system_text_and_code)
{
    struct Case {
        Result<std::string> outcome;
        int code;
    };
    // A missing file and a missing parent folder have different codes. The first text must end in
    // " (os error 2)", the second in " (os error 3)".
    Case cases[] = {
        {read_file(m_folder / "missing"), ERROR_FILE_NOT_FOUND},
        {read_file(m_folder / "no-folder" / "missing"), ERROR_PATH_NOT_FOUND},
    };
    for (Case& item : cases) {
        ASSERT_FALSE(item.outcome);
        EXPECT_EQ(item.outcome.error(), os_error_text(item.code));
        EXPECT_TRUE(item.outcome.error().ends_with(" (os error " + std::to_string(item.code) + ")"))
            << item.outcome.error();
    }
    // A missing parent is a real error, so here the outer result fails, unlike for a taken name.
    auto created = File::create_new(m_folder / "no-folder" / "new");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), os_error_text(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(remove_file(m_folder / "missing"));
    EXPECT_FALSE(list_folder(m_folder / "missing"));
    EXPECT_FALSE(flush_folder(m_folder / "missing"));
}

TEST_F(FilesTest, system_texts_are_one_line_in_the_house_form)
{
    for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS}) {
        std::string text = os_error_text(code);
        EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(code) + ")")) << text;
        // Windows ends its message texts with a line break, which must be cut off before the code
        // is appended.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_FALSE(text.starts_with("Unknown error")) << text;
    }
    // The std::error_code overload must give the same text as the plain code.
    EXPECT_EQ(os_error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())),
        os_error_text(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, names_beyond_ascii_are_written_listed_and_read_back)
{
    // The names take two, three and four bytes per character in UTF-8. The last kind becomes a
    // surrogate pair in UTF-16. Each file holds its own name, so a mix-up shows when it is read
    // back.
    const std::string names[]
        = {"caf\xc3\xa9.txt", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x8e\xae game", "plain"};
    for (const std::string& name : names)
        write(m_folder / windows::path_of_utf8(name), name);
    std::filesystem::create_directory(m_folder / windows::path_of_utf8("\xc3\x9f-folder"));

    auto listing = list_folder(m_folder);
    ASSERT_TRUE(listing) << listing.error();
    std::map<std::string, EntryKind> seen;
    for (const FolderEntry& entry : *listing)
        seen[entry.name] = entry.kind;
    std::map<std::string, EntryKind> expected = {{"\xc3\x9f-folder", EntryKind::folder}};
    for (const std::string& name : names)
        expected[name] = EntryKind::file;
    // Comparing whole maps ignores the order of the listing but catches extra entries, such as a
    // temporary file left behind by an atomic write.
    EXPECT_EQ(seen, expected);
    for (const std::string& name : names)
        EXPECT_EQ(read_file(m_folder / windows::path_of_utf8(name)).value(), name);
}

TEST_F(FilesTest, the_owner_write_bit_is_the_read_only_attribute)
{
    std::filesystem::path path = m_folder / "client.exe";
    ASSERT_TRUE(write_file_atomically(path, "x", k_public_file_permissions));
    // One attribute cannot hold all the bits: public permissions go in, and any writable file
    // reads back as ordinary.
    EXPECT_EQ(permissions_of(path).value(), k_ordinary_file_permissions);
    EXPECT_EQ(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    using std::filesystem::perms;
    const perms read_only = perms::owner_read | perms::group_read | perms::others_read;
    ASSERT_TRUE(write_file_atomically(path, "y", read_only));
    EXPECT_NE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(permissions_of(path).value(), read_only);
    File opened = File::open_for_reading(path).value();
    EXPECT_EQ(opened.permissions().value(), read_only);
    EXPECT_TRUE(opened.is_regular_file());
    ASSERT_TRUE(opened.close());
    // A read-only file is still removed, as on POSIX systems.
    auto removed = remove_file(path);
    // A plain DeleteFileW refuses a read-only file, so remove_file must deal with the attribute
    // itself.
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(is_existing_file(path));
}

TEST_F(FilesTest, existence_tells_files_from_folders)
{
    write(m_folder / "file", "x");
    EXPECT_TRUE(is_existing_file(m_folder / "file"));
    EXPECT_FALSE(is_existing_folder(m_folder / "file"));
    EXPECT_TRUE(is_existing_folder(m_folder));
    EXPECT_FALSE(is_existing_file(m_folder));
    EXPECT_FALSE(is_existing_file(m_folder / "missing"));
    EXPECT_TRUE(flush_folder(m_folder));
    EXPECT_FALSE(flush_folder(m_folder / "file"));
    auto empty = list_folder(m_folder / "empty");
    std::filesystem::create_directory(m_folder / "empty");
    empty = list_folder(m_folder / "empty");
    // An empty folder is a success without entries, so "." and ".." must not be listed.
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
}
