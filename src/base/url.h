#pragma once

// The parts of the WHATWG URL Standard that the launcher needs: parsing an absolute URL with
// no base URL far enough to decide whether it parses at all, and to give its scheme, host,
// port and origin exactly as the standard serialises them. Paths, queries and fragments are
// scanned only as far as they can make a parse fail (after the authority nothing can, so the
// parser stops there; blob: URLs are the one exception, see Url::origin).
//
// Hosts follow the standard's host parser: percent-decoding, domain to ASCII through libidn2
// (UTS #46, non-transitional) for domains with non-ASCII characters and lower-casing only for
// all-ASCII ones, the IPv4 number forms (hex, octal, fewer than four parts, and the rule that a
// domain whose last label is a number must be an IPv4 address), IPv6 with compression and an
// embedded IPv4 tail, opaque hosts for non-special schemes, and the forbidden code points.
// Special schemes (http, https, ws, wss, ftp, file) treat "\" like "/".
//
// Limits: libidn2 2.3.3 always applies the IDNA2008 hyphen and label-length rules and the
// IDNA2008 repertoire to non-ASCII labels, so a few labels that the standard accepts (such as a
// non-ASCII label ending in "--", or a symbol like U+2603) fail here. It never accepts what the
// standard rejects. The input is taken as UTF-8; bytes that are not valid UTF-8 count as
// U+FFFD, which makes a host fail and is percent-encoded elsewhere.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::url {

struct Url {
    // Lower case, without the ":".
    std::string scheme;
    // The serialised host: a lower-case ASCII domain, a dotted IPv4 address, an IPv6 address
    // in brackets, an opaque host for non-special schemes, or empty (a file: URL without a
    // host, or a URL without an authority, see has_host).
    std::string host;
    // False when the URL has no host at all ("mailto:x", "sc:/path"); file: URLs always have
    // one, possibly empty.
    bool has_host = false;
    // Absent when none is written or it equals the scheme's default port.
    std::optional<std::uint16_t> port;
    // http, https, ws, wss, ftp and file.
    bool special = false;
    // For blob: URLs, the origin of the URL that the blob URL's path holds when that one is an
    // http or https URL; otherwise empty.
    std::string blob_inner_origin;

    // The ASCII serialisation of the URL's origin: scheme "://" host [":" port] for http,
    // https, ws, wss and ftp; "null" for every other scheme (an opaque origin), including
    // file. A blob: URL takes the origin of the URL in its path when that is http or https.
    std::string origin() const;
};

// Fails with "Invalid URL" (the reason is not part of the contract) for every input the
// standard rejects when no base URL is given.
Result<Url> parse(std::string_view input);

// The default port of a special scheme (80, 443, 21), or nothing for every other scheme,
// file included.
std::optional<std::uint16_t> default_port(std::string_view scheme);

} // namespace qb::url
