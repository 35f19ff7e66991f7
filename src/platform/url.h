#pragma once

// The parts of the WHATWG URL Standard that the launcher needs: parsing an absolute URL with
// no base URL far enough to decide whether it parses at all, and to give its scheme, host,
// port and origin exactly as the standard serialises them. Paths, queries and fragments are
// scanned only as far as they can make a parse fail.
//
// Hosts follow the standard's host parser: percent-decoding, IDNA to ASCII through libidn2 for
// non-ASCII domains (lower-casing only for all-ASCII ones), the IPv4 number forms (hex, octal,
// fewer than four parts), IPv6 with compression and embedded IPv4, and the forbidden code
// points. Special schemes (http, https, ws, wss, ftp, file) treat "\" like "/".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qb::url {

struct Url {
    // Lower case, without the ":".
    std::string scheme;
    // The serialised host: a lower-case ASCII domain, a dotted IPv4 address, an IPv6 address
    // in brackets, an opaque host for non-special schemes, or empty when the URL has none.
    std::string host;
    bool has_host = false;
    // Absent when none is written or it equals the scheme's default port.
    std::optional<std::uint16_t> port;
    bool special = false;

    // The ASCII serialisation of the URL's origin: scheme "://" host [":" port] for http,
    // https, ws, wss and ftp; "null" for every other scheme (an opaque origin), including
    // file. A blob: URL takes the origin of the URL in its path when that is http or https.
    std::string origin() const;

    // Used only for blob: URLs.
    std::string blob_inner_origin;
};

// Fails with "invalid URL" (the reason is not part of the contract) for every input the
// standard rejects when no base URL is given.
Result<Url> parse(std::string_view input);

} // namespace qb::url
