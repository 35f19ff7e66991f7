#pragma once

// The host's signed release document, and the release list it carries.
//
// A release is whatever correctly signed list the host serves right now: it has no version or
// date, and the launcher makes the local files equal to it. The document is
//     {"payload": "<the release list as JSON text>", "signature": "<128 hex digits>"}
// and the signature is pure Ed25519 over the payload's bytes after its JSON string escapes are
// resolved. Nothing in the payload is interpreted before that signature has been verified.

#include "platform/http.h"
#include "platform/result.h"
#include "update/release_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb::update {

// The release document as read, before anything is checked.
struct Manifest {
    std::string payload;
    std::string signature;
};


// True for a relative path made of segments separated by "/", each non-empty, not ending in a
// space or ".", and made only of ASCII letters, digits, space, "-", "." and "_", whose whole
// name ends in ".rfa" in any letter case. So no absolute path, drive, backslash, "." or ".."
// segment and nothing outside ASCII can ever name a file to write.
bool is_archive_name(std::string_view name);

// The release public key compiled into this build (QB_RELEASE_KEY), as 64 hexadecimal digits.
std::string_view release_key();

// Fetches api + "/v1/releases" (20-second time-out, at most 1 MiB read), verifies the document's
// signature with `public_key_hex` and yields the validated release list in its order. Fails with
// the HTTP client's text, the JSON reader's text (with line and column), "Invalid hex",
// "invalid digit found in string", "Invalid update signature", "Invalid release" or
// "Invalid archive name"; the first failing check decides.
Result<std::vector<File>> load_release(
    http::Client& client, std::string_view api, std::string_view public_key_hex = release_key());

// The steps of load_release after the fetch, exposed for the fuzz target and for tests that
// have a document in hand.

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
