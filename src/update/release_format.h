#pragma once

// The host's signed release document, and the release list it carries.
//
// A release is whatever correctly signed list the host serves right now: it has no version or
// date, and the launcher makes the local files equal to it. The document is
//     {"payload": "<the release list as JSON text>", "signature": "<128 hex digits>"}
// and the signature is pure Ed25519 over the payload's bytes after its JSON string escapes are
// resolved. Nothing in the payload is interpreted before that signature has been verified.
//
// The facts of the release format that the launcher, which reads releases, and the release
// tool, which writes them, must agree on. Both take them from here, so that the tool can never
// sign a document that the launcher would refuse for its size or its names.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The release document as read, before anything is checked.
struct Manifest {
    std::string payload;
    std::string signature;
};

// The ending every archive name has, in any letter case.
inline constexpr std::string_view k_archive_suffix = ".rfa";

// Whether `name` ends in k_archive_suffix in any letter case; ".rfa" alone does too. What else
// a name must be is for each reader to say: is_archive_name for an entry of a release, the
// updater for what it finds in the archives folder.
bool has_archive_suffix(std::string_view name);

// True for a relative path made of segments separated by "/", each non-empty, not ending in a
// space or ".", and made only of ASCII letters, digits, space, "-", "." and "_", whose whole
// name ends in ".rfa" in any letter case. So no absolute path, drive, backslash, "." or ".."
// segment and nothing outside ASCII can ever name a file to write.
bool is_archive_name(std::string_view name);

// The reading steps of a fetched document, in the order the updater runs them; the release tool
// checks what it signs with the same functions.

// Reads the document: one JSON object with the string members "payload" and "signature",
// each exactly once; other members are ignored; only whitespace may follow it.
Result<Manifest> read_manifest(std::string_view body);

// Verifies the signature over the payload bytes, then reads and checks the list.
Result<std::vector<File>> verified_release(
    const Manifest& manifest, std::string_view public_key_hex);

// Reads and checks a release list whose signature has already been verified: first the whole
// JSON shape, then each entry in order ("Invalid release", then "Invalid archive name").
Result<std::vector<File>> read_release_list(std::string_view payload);

} // namespace qb::update
