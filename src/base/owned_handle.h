#pragma once

// An operating-system handle (a file descriptor on POSIX systems, a HANDLE on Windows) that is
// closed exactly once: when its owner is destroyed or reset. Moving hands the ownership on.

#include <cstdint>
#include <utility>

namespace qb::base {

// Closes a handle of this system; errors are ignored, since nothing can be done about them.
void close_handle(std::intptr_t handle);

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(std::intptr_t handle)
        : m_handle(handle)
    {
    }
    OwnedHandle(OwnedHandle&& other) noexcept
        : m_handle(other.release())
    {
    }
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    bool is_open() const { return m_handle != k_none; }
    std::intptr_t get() const { return m_handle; }
    // Closes the handle held, if any, and takes `handle` instead.
    void reset(std::intptr_t handle = k_none)
    {
        if (m_handle != k_none)
            close_handle(m_handle);
        m_handle = handle;
    }
    // Gives the handle up without closing it.
    std::intptr_t release() { return std::exchange(m_handle, k_none); }

private:
    static constexpr std::intptr_t k_none = -1;
    std::intptr_t m_handle = k_none;
};

} // namespace qb::base
