#pragma once

// The public root certification authorities that the HTTPS client trusts, compiled into the
// executable (cmake/embed_ca.cmake). They are the Mozilla roots that Debian's ca-certificates
// package installed on the build machine (/usr/share/ca-certificates/mozilla/*.crt), in the
// order of their file names, and nothing else: a CA that the build machine's administrator
// added to its own bundle is not among them. What the machine the launcher runs on trusts plays
// no part either; the set changes only with a new build.

#include <cstddef>
#include <string_view>

namespace qb::net {

// The roots as concatenated PEM certificates, one file after the other.
std::string_view builtin_ca_roots();

} // namespace qb::net
