#pragma once

// The reference counting and interface lookup that every COM object the Windows code makes
// needs: the window's handlers and options, which the runtime holds and releases, and the test
// stand-in's runtime objects.

#include <atomic>
#include <objbase.h>
#include <windows.h>

namespace qb::shell::windows {

// COM interfaces have no virtual destructor on purpose (an object is destroyed by its last
// Release, and a destructor would add slots the callers' tables do not have), so neither have
// the objects that implement them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An object of `Interface`, which also answers for the interfaces it extends, named in `Bases`.
// The last Release deletes the object as its own final type `Self`. Each interface names its id
// as `k_iid`.
template<typename Self, typename Interface, typename... Bases> class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        Interface* self = this;
        if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, Interface::k_iid))
            *object = self;
        ((::IsEqualIID(iid, Bases::k_iid) ? (void)(*object = static_cast<Bases*>(self)) : (void)0),
            ...);
        if (!*object)
            return E_NOINTERFACE;
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --m_references;
        if (left == 0)
            delete static_cast<Self*>(this);
        return left;
    }

protected:
    ComObject() = default;
    ~ComObject() = default;

private:
    std::atomic<ULONG> m_references {1};
};

#pragma GCC diagnostic pop

} // namespace qb::shell::windows
