#pragma once

// Fetching the host's signed release document (its format is in release_format.h).

#include "base/result.h"
#include "net/http.h"
#include "update/release_document.h"
#include "update/release_format.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb::update {

// The total time limit of the release document request: the document is small, and a run that
// cannot get it within this long has nothing to do.
inline constexpr std::chrono::seconds k_release_timeout {20};

// The release public key compiled into this build (QB_RELEASE_KEY), as 64 hexadecimal digits.
std::string_view release_key();

// Fetches api + document.path (20-second time-out, at most 1 MiB read), verifies the document's
// signature with `public_key_hex` and yields the validated release list in its order. Fails with
// the HTTP client's text (document.missing instead for a 404 answer, where it has one), the
// JSON reader's text (with line and column), "Invalid hex", "invalid digit found in string",
// "Invalid update signature", "Invalid release" or "Invalid archive name"; the first failing
// check decides. The document is this launcher's own unless another is named (the release
// tool checks both).
Result<std::vector<File>> load_release(net::Client& client, std::string_view api,
    std::string_view public_key_hex = release_key(),
    const ReleaseDocument& document = own_release_document());

} // namespace qb::update
