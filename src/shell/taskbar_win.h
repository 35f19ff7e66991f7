#pragma once

// The launcher's own declaration of the shell's taskbar list interface, through which the
// window shows a task's progress on its taskbar button, for the Windows back end only. Written,
// like webview2_win.h, from the public interface definition (ids, base interfaces, method order
// and parameter types); every method is listed in order, including those the window never calls,
// so that each sits at the slot the system's table has. Pointers to structures the window never
// passes are declared as void pointers: on x64 every pointer travels alike.
// tests/unit/webview2_declarations_win_test.cpp checks the slots and the ids.

#include <unknwn.h>
#include <windows.h>

namespace qb::shell::taskbar {

// The system's taskbar list object.
inline constexpr GUID k_taskbar_list_class
    = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};

enum TBPFLAG : int {
    TBPF_NOPROGRESS = 0,
    TBPF_INDETERMINATE = 0x1,
    TBPF_NORMAL = 0x2,
    TBPF_ERROR = 0x4,
    TBPF_PAUSED = 0x8,
};

// COM interfaces are released through IUnknown::Release, never deleted through a pointer, so
// they have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct ITaskbarList : IUnknown {
    static constexpr GUID k_iid
        = {0x56fdf342, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};

    virtual HRESULT STDMETHODCALLTYPE HrInit() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddTab(HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE ActivateTab(HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND window) = 0;
};

struct ITaskbarList2 : ITaskbarList {
    static constexpr GUID k_iid
        = {0x602d4995, 0xb13a, 0x429b, {0xa6, 0x6e, 0x19, 0x35, 0xe4, 0x4f, 0x43, 0x17}};

    virtual HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND window, BOOL fullscreen) = 0;
};

struct ITaskbarList3 : ITaskbarList2 {
    static constexpr GUID k_iid
        = {0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

    virtual HRESULT STDMETHODCALLTYPE SetProgressValue(
        HWND window, ULONGLONG completed, ULONGLONG total)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterTab(HWND tab, HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterTab(HWND tab) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTabOrder(HWND tab, HWND insert_before) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTabActive(HWND tab, HWND window, DWORD reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND window, UINT count, void* buttons)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND window, UINT count, void* buttons)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND window, void* image_list) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON icon, LPCWSTR description)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND window, LPCWSTR tip) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND window, RECT* clip) = 0;
};

#pragma GCC diagnostic pop

} // namespace qb::shell::taskbar
