#pragma once

// What kind of program a file holds, told from its first bytes.
//
// A launcher only ever replaces itself with a program that its own system can start: a host
// that publishes the launcher of another system, or something that is no program at all, must
// not leave the player with a launcher that no longer starts. The release tool applies the same
// test to what it is given, so that it never signs a launcher that launchers would refuse.
//
// The test looks only at the file's headers: for Windows the PE image of an x86-64 program
// (machine 0x8664, an executable image, not a DLL), for Linux the ELF64 file of an x86-64
// program (EM_X86_64, an executable or position-independent executable). It cannot tell that a
// program of the right kind starts; the launcher hand-over still confirms that.

#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace qb::update {

enum class ExecutableKind {
    // Not a program of any kind below, or too short to tell.
    unknown,
    windows_x86_64,
    linux_x86_64,
};

// How many bytes from the start of a file executable_kind looks at, at most.
inline constexpr std::size_t k_executable_header_limit = 4096;

// The kind of program whose file begins with `beginning` (the first bytes of the file, up to
// k_executable_header_limit of them; a shorter text is a shorter file).
ExecutableKind executable_kind(std::string_view beginning);

// The system a kind runs on, as players name it: "Windows x86-64", "Linux x86-64"; "unknown"
// for the unknown kind.
std::string_view kind_name(ExecutableKind kind);

// Reads the beginning of the file at `path` and tells its kind. Fails with the operating
// system's text when it cannot be read.
Result<ExecutableKind> executable_kind_of_file(const std::filesystem::path& path);

} // namespace qb::update
