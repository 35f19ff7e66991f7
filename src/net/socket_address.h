#pragma once

// Socket addresses as the game library accepts them: a literal IPv4 address and a port
// ("192.0.2.7:14567"), or a literal IPv6 address in brackets and a port ("[2001:db8::1]:14567").
// Host names are not accepted and the port may not be left out. The rules are those of Rust's
// std::net::SocketAddr parser, which the game servers' own tooling uses.
//
// IPv4 is strict dotted decimal: four parts of one to three digits, each 0 to 255, without
// leading zeros ("01.2.3.4" fails). IPv6 is any of the textual forms of RFC 4291: eight groups
// of one to four hex digits, "::" standing for one or more zero groups, and an optional IPv4
// tail in the last two groups; no zone index ("%eth0"). The port is one or more decimal digits
// whose value is 0 to 65535; leading zeros are allowed. Nothing else may stand around or
// between the parts: no spaces, no signs.

#include <string_view>

namespace qb::net {

bool is_socket_address(std::string_view text);

} // namespace qb::net
