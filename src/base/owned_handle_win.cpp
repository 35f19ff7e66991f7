#include "base/owned_handle.h"

#include <windows.h>

namespace qb::base {

// The intptr_t holds the HANDLE's bits. Its "none" value, -1, is INVALID_HANDLE_VALUE, which is
// what CreateFileW yields on failure; calls that fail with a null HANDLE are checked where they
// are made, so a null is never stored.
void close_handle(std::intptr_t handle)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

} // namespace qb::base
