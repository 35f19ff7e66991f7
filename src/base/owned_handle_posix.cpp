/*
 * Hands the descriptor to close(2), narrowing the stored intptr_t to int.
 */
#include "base/owned_handle.h"

#include <unistd.h>

namespace qb::base {

void close_handle(std::intptr_t handle)
{
    ::close(static_cast<int>(handle));
}

} // namespace qb::base
