#pragma once

// The public root certification authorities that the HTTPS client trusts, compiled into the
// executable from the build machine's bundle (cmake/embed_ca.cmake).

#include <cstddef>
#include <string_view>

namespace qb::platform {

// The roots as concatenated PEM certificates.
std::string_view builtin_ca_roots();

} // namespace qb::platform
