#pragma once

// The facts of the release format that the launcher, which reads releases, and the release
// tool, which writes them, must agree on. Both take them from here, so that the tool can never
// sign a document that the launcher would refuse for its size or its names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb::update {

// One entry of the release list.
struct File {
    // "launcher", "client", or an archive path below the archives folder (is_archive_name).
    std::string name;
    // SHA-256 of the whole content as 64 hexadecimal digits, exactly as the host wrote it; the
    // host serves the content under this text.
    std::string sha;
    // Length in bytes, never 0.
    std::uint64_t size = 0;
};

// The names of the two entries that are not archives.
inline constexpr std::string_view k_launcher_entry = "launcher";
inline constexpr std::string_view k_client_entry = "client";

// Only this much of the release document is ever read; the document must end within it.
inline constexpr std::size_t k_release_document_limit = 1048576;

} // namespace qb::update
