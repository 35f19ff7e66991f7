// Telling a program's system from its first bytes, and which kind this build's launcher takes
// for its own.

#include "../support/executables.h"
#include "../support/temp_folder.h"
#include "system/executable_path.h"
#include "update/executable_kind.h"
#include "update/release_document.h"

#include <gtest/gtest.h>
#include <string>

namespace qb::update {
namespace {

using test::linux_program;
using test::windows_program;

TEST(ExecutableKind, tells_x86_64_programs_of_each_system_from_everything_else)
{
    std::string far_header = windows_program();
    // A DOS header whose PE header offset points past the end, or past any 32-bit length.
    std::string dangling = far_header.substr(0, 0x40);
    std::string beyond = far_header;
    beyond.replace(0x3C, 4, "\xFF\xFF\xFF\xFF");
    std::string big_endian = linux_program();
    big_endian[5] = 2;
    std::string elf32 = linux_program();
    elf32[4] = 1;
    struct Case {
        const char* what;
        std::string bytes;
        ExecutableKind kind;
    };
    const Case cases[] = {
        {"a PE image for x86-64", windows_program("rest of the image"),
            ExecutableKind::windows_x86_64},
        {"a PE image, header only", windows_program(), ExecutableKind::windows_x86_64},
        {"a PE image for 32-bit x86", windows_program("", 0x014C), ExecutableKind::unknown},
        {"a PE image for ARM64", windows_program("", 0xAA64), ExecutableKind::unknown},
        {"an x86-64 DLL", windows_program("", 0x8664, 0x2022), ExecutableKind::unknown},
        {"an x86-64 object that is no image", windows_program("", 0x8664, 0x0020),
            ExecutableKind::unknown},
        {"a DOS header without its PE header", dangling, ExecutableKind::unknown},
        {"a PE header offset beyond any file", beyond, ExecutableKind::unknown},
        {"a PE header cut short", far_header.substr(0, far_header.size() - 1),
            ExecutableKind::unknown},
        {"an x86-64 position-independent executable", linux_program("the code"),
            ExecutableKind::linux_x86_64},
        {"an x86-64 fixed-address executable", linux_program("", 2), ExecutableKind::linux_x86_64},
        {"an x86-64 relocatable object", linux_program("", 1), ExecutableKind::unknown},
        {"an ARM64 executable", linux_program("", 3, 183), ExecutableKind::unknown},
        {"a 32-bit ELF file", elf32, ExecutableKind::unknown},
        {"a big-endian ELF file", big_endian, ExecutableKind::unknown},
        {"an ELF header cut short", linux_program().substr(0, 63), ExecutableKind::unknown},
        {"a shell script", "#!/bin/sh\nexec quellbrand \"$@\"\n", ExecutableKind::unknown},
        {"an HTML error page", "<html>Not Found</html>", ExecutableKind::unknown},
        {"nothing", "", ExecutableKind::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(executable_kind(c.bytes), c.kind) << c.what;
}

TEST(ExecutableKind, this_build_takes_its_own_kind_of_program_and_reads_it_from_a_file)
{
    // The test program is a program of this very build, so it is of the kind the launcher
    // takes for its successor.
    auto self = system::executable_path();
    ASSERT_TRUE(self) << self.error();
    auto kind = executable_kind_of_file(*self);
    ASSERT_TRUE(kind) << kind.error();
    EXPECT_EQ(*kind, own_release_document().launcher);
    EXPECT_NE(*kind, ExecutableKind::unknown);

    // Only the beginning counts, however long the file.
    test::TempFolder folder;
    test::write_file(folder / "long.exe", windows_program(std::string(1 << 20, 'x')));
    EXPECT_EQ(executable_kind_of_file(folder / "long.exe").value(), ExecutableKind::windows_x86_64);
    test::write_file(folder / "short", "MZ");
    EXPECT_EQ(executable_kind_of_file(folder / "short").value(), ExecutableKind::unknown);
    auto missing = executable_kind_of_file(folder / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();
}

} // namespace
} // namespace qb::update
