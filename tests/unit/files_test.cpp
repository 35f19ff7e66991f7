// The file layer against a real temporary folder: exclusive creation, renames, listings, whole
// reads and the atomic writer.

#include "../support/temp_folder.h"
#include "base/files.h"
#include "base/os_error.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace qb::base {
namespace {

using test::TempFolder;
using test::temporary_files;
using test::write_file;

std::string content_of(const std::filesystem::path& path)
{
    return test::read_file(path);
}

// The failure text of a fault: the POSIX text as it reads there, or the Windows system's own
// text for the code Windows gives the same fault.
std::string failure([[maybe_unused]] const char* posix_text, [[maybe_unused]] int windows_code)
{
#ifdef _WIN32
    return os_error_text(windows_code);
#else
    return posix_text;
#endif
}

// Windows codes: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (a missing folder on the way) and
// ERROR_ACCESS_DENIED (a folder opened as a file or renamed over).
constexpr int k_win_file_not_found = 2;
constexpr int k_win_path_not_found = 3;
constexpr int k_win_access_denied = 5;

#ifndef _WIN32
// Mode bits, resource limits and symbolic links that any user may make are POSIX by nature; the
// cases that need them stay on POSIX systems. files_win_test covers the Windows counterparts
// (the read-only attribute, a file held open without delete sharing).

// Everything left to read from an open file.
std::string rest_of(File& file)
{
    std::string content;
    // Deliberately small, so that content takes several reads: "old content" arrives as 7 bytes,
    // then 4, and then a read of 0 marks the end.
    char buffer[7];
    for (;;) {
        auto got = file.read(buffer);
        EXPECT_TRUE(got) << (got ? "" : got.error());
        if (!got || *got == 0)
            return content;
        content.append(buffer, *got);
    }
}

// Keeps the permission and special bits without the file type. If stat fails, the test records it
// and gets 0 from the zeroed structure.
unsigned mode_of(const std::filesystem::path& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(Rename, over_a_file_held_open_succeeds_and_the_reader_keeps_the_old_content)
{
    // A running game holds its archives open; on POSIX systems an update replaces them anyway.
    TempFolder folder;
    write_file(folder / "a.rfa", "old content");
    write_file(folder / "fresh", "new content");
    auto held = File::open_for_reading(folder / "a.rfa");
    ASSERT_TRUE(held) << held.error();

    auto renamed = rename_replacing(folder / "fresh", folder / "a.rfa");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(rest_of(*held), "old content");
    EXPECT_EQ(content_of(folder / "a.rfa"), "new content");
    EXPECT_FALSE(std::filesystem::exists(folder / "fresh"));
}
#endif

TEST(CreateNew, a_taken_name_is_its_own_outcome_and_what_is_there_stays)
{
    TempFolder folder;
    write_file(folder / "file", "someone's file");
    write_file(folder / "target", "the link's target");
    std::filesystem::create_directory(folder / "folder");
    std::vector<const char*> taken = {"file", "folder"};
#ifndef _WIN32
    // Windows lets only privileged users make symbolic links.
    std::filesystem::create_symlink(folder / "target", folder / "link");
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
    taken.insert(taken.end(), {"link", "dangling"});
#endif

    for (const char* name : taken) {
        SCOPED_TRACE(name);
        auto created = File::create_new(folder / name);
        ASSERT_TRUE(created) << created.error();
        EXPECT_FALSE(created->has_value());
    }
    EXPECT_EQ(content_of(folder / "file"), "someone's file");
    EXPECT_EQ(content_of(folder / "target"), "the link's target");
    // A link is never followed, not even to make the file it points at.
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
}

TEST(OpenRegularForUpdate, opens_only_a_plain_file_of_that_name_at_its_start)
{
    TempFolder folder;
    write_file(folder / "kept", "0123456789");
    write_file(folder / "target", "the link's target");
    std::filesystem::create_directory(folder / "folder");
    std::vector<const char*> none = {"absent", "folder"};
#ifndef _WIN32
    std::filesystem::create_symlink(folder / "target", folder / "link");
    none.push_back("link");
#endif
    for (const char* name : none) {
        SCOPED_TRACE(name);
        auto opened = File::open_regular_for_update(folder / name);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_FALSE(opened->has_value());
    }
    EXPECT_EQ(content_of(folder / "target"), "the link's target");

    // Read from its start, then written on where the reading ended.
    auto opened = File::open_regular_for_update(folder / "kept");
    ASSERT_TRUE(opened && opened->has_value()) << (opened ? "not opened" : opened.error());
    File& file = **opened;
    char buffer[4];
    auto got = file.read(buffer);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::string(buffer, *got), "0123");
    for (auto more = file.read(buffer); more && *more != 0; more = file.read(buffer)) { }
    ASSERT_TRUE(file.write("ab"));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(content_of(folder / "kept"), "0123456789ab");
}

TEST(PartialName, names_the_digest_and_only_that_form_is_recognised)
{
    const std::string sha = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    EXPECT_EQ(partial_name(sha), ".quellbrand-9f86d081884c7d65.part");
    EXPECT_EQ(partial_name_digits(partial_name(sha)), "9f86d081884c7d65");
    for (const char* other :
        {".quellbrand-9f86d081884c7d6.part", ".quellbrand-9f86d081884c7d655.part",
            ".quellbrand-9F86D081884C7D65.part", ".quellbrand-9f86d081884c7d6g.part",
            ".quellbrand-9f86d081884c7d65.tmp", ".quellbrand-9f86d081884c7d65.part.rfa",
            "9f86d081884c7d65.part", ".quellbrand-Ab3xY9.tmp", ""}) {
        EXPECT_FALSE(partial_name_digits(other)) << other;
    }
}

TEST(RenameToFreeName, moves_a_file_to_a_free_name_and_never_over_another)
{
    TempFolder folder;
    write_file(folder / "from", "moving");
    write_file(folder / "taken", "someone's");
    auto refused = rename_to_free_name(folder / "from", folder / "taken");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_FALSE(*refused);
    EXPECT_EQ(content_of(folder / "taken"), "someone's");
    EXPECT_EQ(content_of(folder / "from"), "moving");

    auto moved = rename_to_free_name(folder / "from", folder / "free");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(*moved);
    EXPECT_EQ(content_of(folder / "free"), "moving");
    EXPECT_FALSE(std::filesystem::exists(folder / "from"));

    auto missing = rename_to_free_name(folder / "absent", folder / "other");
    EXPECT_FALSE(missing);
}

TEST(TemporaryFile, take_over_moves_a_file_under_a_temporary_name_that_goes_with_it)
{
    TempFolder folder;
    write_file(folder / "whole.part", "the whole content");
    std::filesystem::path taken_path;
    {
        auto taken = TemporaryFile::take_over(folder / "whole.part");
        ASSERT_TRUE(taken) << taken.error();
        taken_path = taken->path();
        EXPECT_TRUE(is_temporary_name(utf8_from_path(taken_path.filename())));
        EXPECT_FALSE(std::filesystem::exists(folder / "whole.part"));
        EXPECT_EQ(content_of(taken_path), "the whole content");
    }
    EXPECT_FALSE(std::filesystem::exists(taken_path)) << "dropped, it is deleted";

    write_file(folder / "whole.part", "placed");
    auto taken = TemporaryFile::take_over(folder / "whole.part");
    ASSERT_TRUE(taken) << taken.error();
    ASSERT_TRUE(taken->replace(folder / "destination"));
    EXPECT_EQ(content_of(folder / "destination"), "placed");
    EXPECT_TRUE(temporary_files(folder.path()).empty());

    auto missing = TemporaryFile::take_over(folder / "absent.part");
    EXPECT_FALSE(missing);
    EXPECT_TRUE(temporary_files(folder.path()).empty()) << "the name made for it is gone again";
}

TEST(CreateNew, a_free_name_gets_a_file_to_write_and_read_back)
{
    TempFolder folder;
    auto created = File::create_new(folder / "new");
    ASSERT_TRUE(created && created->has_value()) << (created ? "taken" : created.error());
    File& file = **created;
    ASSERT_TRUE(file.write("written through the layer"));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(content_of(folder / "new"), "written through the layer");

    // A failure to create is a failure, never the taken-name outcome.
    auto missing = File::create_new(folder / "no folder" / "new");
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error(), failure("No such file or directory (os error 2)", k_win_path_not_found));
}

TEST(ReadFile, whole_files_and_failures)
{
    TempFolder folder;
    // Longer than the read buffer and not a multiple of it.
    std::string large(200001, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 + i / 65536);
    write_file(folder / "large", large);
    write_file(folder / "empty", "");

    auto read_large = read_file(folder / "large");
    ASSERT_TRUE(read_large) << read_large.error();
    EXPECT_TRUE(*read_large == large);
    auto read_empty = read_file(folder / "empty");
    ASSERT_TRUE(read_empty) << read_empty.error();
    EXPECT_EQ(*read_empty, "");

    auto missing = read_file(folder / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error(), failure("No such file or directory (os error 2)", k_win_file_not_found));
    auto of_folder = read_file(folder.path());
    ASSERT_FALSE(of_folder);
    EXPECT_EQ(of_folder.error(), failure("Is a directory (os error 21)", k_win_access_denied));
}

TEST(ListFolder, names_and_kinds_of_the_folder_itself)
{
    // Neither "." nor "..", nothing from below, and links as links.
    TempFolder folder;
    write_file(folder / "plain.rfa", "x");
    write_file(folder / "sub" / "inside.rfa", "x");
    std::vector<std::pair<std::string, EntryKind>> expected
        = {{"plain.rfa", EntryKind::file}, {"sub", EntryKind::folder}};
#ifndef _WIN32
    // Windows lets only privileged users make symbolic links.
    std::filesystem::create_symlink(folder / "sub", folder / "to sub");
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
    expected.insert(expected.end(), {{"dangling", EntryKind::link}, {"to sub", EntryKind::link}});
    std::sort(expected.begin(), expected.end());
#endif

    auto listing = list_folder(folder.path());
    ASSERT_TRUE(listing) << listing.error();
    std::vector<std::pair<std::string, EntryKind>> seen;
    for (const FolderEntry& entry : *listing)
        seen.emplace_back(entry.name, entry.kind);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);

    auto missing = list_folder(folder / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error(), failure("No such file or directory (os error 2)", k_win_path_not_found));
    auto of_file = list_folder(folder / "plain.rfa");
    ASSERT_FALSE(of_file);
#ifdef _WIN32
    // Windows has no one code for a file searched as a folder; its own text is enough here.
    EXPECT_TRUE(of_file.error().find(" (os error ") != std::string::npos) << of_file.error();
#else
    EXPECT_EQ(of_file.error(), "Not a directory (os error 20)");
#endif
}

TEST(TemporaryFile, is_named_in_the_launchers_own_form_and_only_that_form_is_recognised)
{
    // Made by the file layer: ".quellbrand-", six ASCII letters or digits, ".tmp".
    TempFolder folder;
    std::vector<std::string> made;
    for (int i = 0; i < 2; ++i) {
        auto temporary = TemporaryFile::create_in(folder.path());
        ASSERT_TRUE(temporary) << temporary.error();
        std::string name = utf8_from_path(temporary->path().filename());
        SCOPED_TRACE(name);
        ASSERT_EQ(name.size(), 22u);
        EXPECT_TRUE(name.starts_with(".quellbrand-"));
        EXPECT_TRUE(name.ends_with(".tmp"));
        EXPECT_TRUE(std::all_of(name.begin() + 12, name.end() - 4,
            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }));
        EXPECT_TRUE(is_temporary_name(name));
        made.push_back(name);
        // Kept open, so that the second one must find another name.
        auto second = TemporaryFile::create_in(folder.path());
        ASSERT_TRUE(second) << second.error();
        EXPECT_NE(second->path(), temporary->path());
    }

    struct Case {
        const char* name;
        bool temporary;
    };
    const Case cases[] = {
        {".quellbrand-Ab3xY9.tmp", true},
        {".quellbrand-000000.tmp", true},
        {".quellbrand-zzzzzz.tmp", true},
        // The former form, which other programs make too: a player's own file.
        {".tmpAb3xY9", false},
        {".quellbrand-Ab3xY.tmp", false},
        {".quellbrand-Ab3xY9z.tmp", false},
        {".quellbrand-Ab_xY9.tmp", false},
        {".quellbrand-Ab3-Y9.tmp", false},
        {".quellbrand-Ab3xY9.tmp.rfa", false},
        {".quellbrand-Ab3xY9.TMP", false},
        {".QUELLBRAND-Ab3xY9.tmp", false},
        {"a.quellbrand-Ab3xY9.tmp", false},
        {"quellbrand-Ab3xY9.tmp", false},
        {".quellbrand-Ab3xY9", false},
        // Six bytes, but not six ASCII letters or digits.
        {".quellbrand-\xC3\xA9"
         "3xY9.tmp",
            false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_temporary_name(c.name), c.temporary) << c.name;
}

TEST(CreateFolders, makes_the_whole_chain_keeps_what_is_there_and_names_the_fault)
{
    TempFolder folder;
    std::filesystem::path deep = folder / "a" / "b c" / "d";
    auto made = create_folders(deep);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(is_existing_folder(deep));
    write_file(deep / "kept", "x");
    auto again = create_folders(deep);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(content_of(deep / "kept"), "x");

    // A file where a folder must go, as the last name and on the way. The standard library
    // finds it in the way itself and says so in the C library's words, on Windows too.
    write_file(folder / "file", "x");
    for (const std::filesystem::path& blocked : {folder / "file", folder / "file" / "sub"}) {
        SCOPED_TRACE(blocked.string());
        auto refused = create_folders(blocked);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Not a directory (os error 20)");
    }
    EXPECT_EQ(content_of(folder / "file"), "x");
}

class WriteFileAtomically : public ::testing::Test {
protected:
    TempFolder folder;
    std::filesystem::path destination = folder / "release.json";
};

#ifndef _WIN32
// Both cases need POSIX mode bits, the umask or resource limits.

TEST_F(WriteFileAtomically, replaces_the_whole_content_with_exactly_the_bits_asked_for)
{
    // The bits are given, not asked for under the umask: a mask that would take them away
    // changes nothing.
    mode_t old_mask = ::umask(077);
    auto fresh = write_file_atomically(destination, "first", k_public_file_permissions);
    // This file exists with mode 0600 and must end as 0644: the mode asked for wins over that of
    // the file being replaced.
    write_file(folder / "other", "x");
    ::chmod((folder / "other").c_str(), 0600);
    auto replaced = write_file_atomically(folder / "other", "second", k_public_file_permissions);
    ::umask(old_mask);

    ASSERT_TRUE(fresh) << fresh.error();
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(content_of(destination), "first");
    EXPECT_EQ(content_of(folder / "other"), "second");
    EXPECT_EQ(mode_of(destination), 0644u);
    EXPECT_EQ(mode_of(folder / "other"), 0644u);
    EXPECT_TRUE(temporary_files(folder.path()).empty());
}

// Lowers this process's file size limit for as long as it lives, so that writes past it fail
// with EFBIG instead of ending the process with SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Ignored before the limit is lowered, so there is no moment at which a write past the
        // limit could end the process.
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old_limit);
        // Starts from a copy and changes only the soft limit. The hard limit stays, which lets an
        // ordinary user raise the soft one again afterwards.
        rlimit lowered = m_old_limit;
        lowered.rlim_cur = bytes;
        m_lowered = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Undoes the steps in reverse order: the limit goes back up while the signal is still ignored,
    // and only then does the old handler return.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old_limit);
        std::signal(SIGXFSZ, m_old_handler);
    }
    // A constructor has no result, so the test asks here and stops if the limit was not applied;
    // the write would then succeed and prove nothing.
    bool lowered() const { return m_lowered; }

private:
    rlimit m_old_limit {};
    void (*m_old_handler)(int) = nullptr;
    bool m_lowered = false;
};

TEST_F(WriteFileAtomically, a_write_that_fails_leaves_the_old_content_and_no_temporary)
{
    write_file(destination, "the old document");
    Result<void> written;
    {
        FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.lowered());
        written
            = write_file_atomically(destination, std::string(4096, 'n'), k_public_file_permissions);
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_EQ(content_of(destination), "the old document");
    EXPECT_TRUE(temporary_files(folder.path()).empty());
}
#endif

TEST_F(WriteFileAtomically, a_destination_that_cannot_be_replaced_keeps_what_is_there)
{
    // A folder with something in it cannot be renamed over.
    write_file(destination / "inside", "kept");
    auto written = write_file_atomically(destination, "new", k_public_file_permissions);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), failure("Is a directory (os error 21)", k_win_access_denied));
    EXPECT_EQ(content_of(destination / "inside"), "kept");
    EXPECT_TRUE(temporary_files(folder.path()).empty());

    auto no_folder
        = write_file_atomically(folder / "missing" / "a", "new", k_public_file_permissions);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(
        no_folder.error(), failure("No such file or directory (os error 2)", k_win_path_not_found));
}

} // namespace
} // namespace qb::base
