#pragma once

// The Windows handle inside the launcher's one handle type, for the Windows back ends only.

#include "base/owned_handle.h"

#include <cstdint>
#include <windows.h>

namespace qb::base {

inline HANDLE handle_of(const OwnedHandle& handle)
{
    return reinterpret_cast<HANDLE>(handle.get());
}

inline OwnedHandle owned(HANDLE handle)
{
    return OwnedHandle(reinterpret_cast<std::intptr_t>(handle));
}

} // namespace qb::base
