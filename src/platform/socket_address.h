#pragma once

// Socket addresses as the game library accepts them: a literal IPv4 address and a port
// ("192.0.2.7:14567"), or a literal IPv6 address in brackets and a port ("[2001:db8::1]:14567").
// Host names are not accepted and the port may not be left out.
//
// IPv4 is strict dotted decimal: four parts of one to three digits, each 0 to 255, without
// leading zeros. The port is one or more decimal digits whose value is 0 to 65535.

#include <string_view>

namespace qb {

bool is_socket_address(std::string_view text);

} // namespace qb
