/*
 * Closes POSIX descriptors for OwnedHandle, which never passes its -1 here.
 */
#include "platform/owned_handle.h"

#include <unistd.h>

namespace qb::platform {

void close_handle(std::intptr_t handle)
{
    ::close(static_cast<int>(handle));
}

} // namespace qb::platform
