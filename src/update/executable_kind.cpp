#include "update/executable_kind.h"

#include "base/files.h"

#include <cstdint>
#include <string>

namespace qb::update {

namespace {

// Headers are little-endian on both systems.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = width; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

// The PE format: a DOS header ("MZ") whose field at 0x3C gives the offset of the PE signature,
// which the COFF file header follows.
bool is_windows_x86_64(std::string_view bytes)
{
    constexpr std::size_t k_new_header_field = 0x3C;
    constexpr std::uint32_t k_machine_amd64 = 0x8664;
    constexpr std::uint32_t k_executable_image = 0x0002;
    constexpr std::uint32_t k_dll = 0x2000;
    if (bytes.size() < k_new_header_field + 4 || bytes.substr(0, 2) != "MZ")
        return false;
    std::uint32_t header = little_endian(bytes, k_new_header_field, 4);
    // The signature, then the machine (2 bytes), up to the characteristics at 22 (2 bytes).
    if (header > bytes.size() || bytes.size() - header < 24)
        return false;
    if (bytes.substr(header, 4) != std::string_view("PE\0\0", 4))
        return false;
    std::uint32_t characteristics = little_endian(bytes, header + 22, 2);
    return little_endian(bytes, header + 4, 2) == k_machine_amd64
        && (characteristics & k_executable_image) != 0 && (characteristics & k_dll) == 0;
}

// The ELF format: the identification bytes, then the file's type and machine.
bool is_linux_x86_64(std::string_view bytes)
{
    constexpr std::size_t k_elf64_header_size = 64;
    constexpr char k_class_64 = 2;
    constexpr char k_little_endian = 1;
    constexpr char k_current_version = 1;
    constexpr std::uint32_t k_executable = 2;
    // What position-independent executables are, like the launcher itself.
    constexpr std::uint32_t k_shared_object = 3;
    constexpr std::uint32_t k_machine_x86_64 = 62;
    if (bytes.size() < k_elf64_header_size
        || bytes.substr(0, 4)
            != "\x7F"
               "ELF")
        return false;
    if (bytes[4] != k_class_64 || bytes[5] != k_little_endian || bytes[6] != k_current_version)
        return false;
    std::uint32_t type = little_endian(bytes, 16, 2);
    return (type == k_executable || type == k_shared_object)
        && little_endian(bytes, 18, 2) == k_machine_x86_64;
}

} // namespace

ExecutableKind executable_kind(std::string_view beginning)
{
    if (beginning.size() > k_executable_header_limit)
        beginning = beginning.substr(0, k_executable_header_limit);
    if (is_windows_x86_64(beginning))
        return ExecutableKind::windows_x86_64;
    if (is_linux_x86_64(beginning))
        return ExecutableKind::linux_x86_64;
    return ExecutableKind::unknown;
}

std::string_view kind_name(ExecutableKind kind)
{
    switch (kind) {
    case ExecutableKind::windows_x86_64:
        return "Windows x86-64";
    case ExecutableKind::linux_x86_64:
        return "Linux x86-64";
    case ExecutableKind::unknown:
        break;
    }
    return "unknown";
}

Result<ExecutableKind> executable_kind_of_file(const std::filesystem::path& path)
{
    base::File file = QB_TRY(base::File::open_for_reading(path));
    std::string beginning(k_executable_header_limit, '\0');
    std::size_t filled = 0;
    while (filled < beginning.size()) {
        std::size_t got = QB_TRY(file.read({beginning.data() + filled, beginning.size() - filled}));
        if (got == 0)
            break;
        filled += got;
    }
    beginning.resize(filled);
    return executable_kind(beginning);
}

} // namespace qb::update
