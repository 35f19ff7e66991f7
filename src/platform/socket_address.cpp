// Placeholder until the parser lands.
#include "platform/socket_address.h"
namespace qb { bool is_socket_address(std::string_view) { return false; } }
