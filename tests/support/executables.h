#pragma once

// Files that update::executable_kind takes for programs of each system: the headers of an x86-64
// PE image and of an x86-64 ELF executable, followed by any bytes a test wants. Neither system
// could start them; they stand for launchers where the test only needs the kind to be right.

#include "update/executable_kind.h"
#include "update/release_document.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::test {

namespace detail {

inline void put_little_endian(std::string& bytes, std::size_t at, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace detail

// A DOS header pointing at 0x80, where the PE signature and the COFF header of an x86-64
// executable image stand. `machine` and `characteristics` make other kinds of PE file.
inline std::string windows_program(std::string_view rest = {}, std::uint32_t machine = 0x8664,
    std::uint32_t characteristics = 0x22)
{
    std::string bytes(0x80 + 24, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    detail::put_little_endian(bytes, 0x3C, 0x80, 4);
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    detail::put_little_endian(bytes, 0x80 + 4, machine, 2);
    // The size of the optional header that a real image has.
    detail::put_little_endian(bytes, 0x80 + 20, 0xF0, 2);
    detail::put_little_endian(bytes, 0x80 + 22, characteristics, 2);
    return bytes + std::string(rest);
}

// The 64-byte header of an ELF64 little-endian file; by default a position-independent
// executable for x86-64, as the launcher is. `type` and `machine` make other kinds.
inline std::string linux_program(
    std::string_view rest = {}, std::uint32_t type = 3, std::uint32_t machine = 62)
{
    std::string bytes(64, '\0');
    bytes.replace(0, 4,
        "\x7F"
        "ELF");
    bytes[4] = 2;
    bytes[5] = 1;
    bytes[6] = 1;
    detail::put_little_endian(bytes, 16, type, 2);
    detail::put_little_endian(bytes, 18, machine, 2);
    detail::put_little_endian(bytes, 20, 1, 4);
    return bytes + std::string(rest);
}

// A program of the kind this build's launcher accepts as its successor, and one of the other
// system's kind.
inline std::string own_kind_program(std::string_view rest = {})
{
    return update::own_release_document().launcher == update::ExecutableKind::windows_x86_64
        ? windows_program(rest)
        : linux_program(rest);
}
inline std::string foreign_kind_program(std::string_view rest = {})
{
    return update::own_release_document().launcher == update::ExecutableKind::windows_x86_64
        ? linux_program(rest)
        : windows_program(rest);
}

} // namespace qb::test
