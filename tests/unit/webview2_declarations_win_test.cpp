#include "shell/taskbar_win.h"
#include "shell/webview2_win.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <shobjidl.h>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

using namespace qb::shell::webview2;

namespace {

// The probe is an object whose table of function pointers holds one stub per slot, each of which
// records its own index. Calling a declared method on it shows which slot the compiler calls for
// that declaration, which is exactly what the runtime's table has to match. The stubs take only
// the object pointer: on x64 the caller owns the argument registers and stack space, so a stub
// that ignores the other arguments returns cleanly.
using Stub = HRESULT(STDMETHODCALLTYPE*)(void* self);

constexpr std::size_t k_probe_slots = 80;

int g_called_slot = -1;

template<std::size_t Slot> HRESULT STDMETHODCALLTYPE record_slot(void*)
{
    g_called_slot = static_cast<int>(Slot);
    return S_OK;
}

template<std::size_t... Slots>
constexpr std::array<Stub, sizeof...(Slots)> make_stubs(std::index_sequence<Slots...>)
{
    return {&record_slot<Slots>...};
}

constexpr std::array<Stub, k_probe_slots> k_stubs
    = make_stubs(std::make_index_sequence<k_probe_slots>());

struct Probe {
    const Stub* table;
};

Probe g_probe {k_stubs.data()};

// Read through a volatile pointer, so that the compiler cannot see which table the probe holds and
// has to make each call through the slot the declaration gives it, as it does for an object the
// runtime made; an optimising build would otherwise call the stub directly.
Probe* volatile g_probe_address = &g_probe;

// Calls the method through the probe with value-initialised arguments and returns the slot that
// answered, or -1 when no stub ran.
template<typename Result, typename Interface, typename... Arguments>
int called_slot(Result (STDMETHODCALLTYPE Interface::*method)(Arguments...))
{
    g_called_slot = -1;
    auto* object = reinterpret_cast<Interface*>(g_probe_address);
    (object->*method)(std::remove_cvref_t<Arguments> {}...);
    return g_called_slot;
}

struct SlotCase {
    std::string_view interface_name;
    std::string_view method;
    int slot;
    int (*call)();
};

// One row per method: the interface, the method and its slot as the interface definition orders
// them, counted from IUnknown's QueryInterface at 0. The settings rows name every method through
// ICoreWebView2Settings5, the version the shell asks for; an inherited method keeps the slot its
// base interface gave it.
#define QB_SLOT(Interface, Method, Slot)                                                           \
    SlotCase                                                                                       \
    {                                                                                              \
        #Interface, #Method, Slot, [] { return called_slot(&Interface::Method); }                  \
    }

std::string text_of(const GUID& id)
{
    char text[37];
    std::snprintf(text, sizeof(text), "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
        static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
        id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

} // namespace

TEST(webview2_declarations, the_probe_finds_the_iunknown_slots)
{
    // IUnknown comes from mingw-w64, so these rows check the probe rather than our declarations:
    // if they failed, no other row could be trusted.
    const int query_interface_slot
        = called_slot<HRESULT, IUnknown, REFIID, void**>(&IUnknown::QueryInterface);
    EXPECT_EQ(query_interface_slot, 0);
    EXPECT_EQ(called_slot(&ICoreWebView2::AddRef), 1);
    EXPECT_EQ(called_slot(&ICoreWebView2Settings5::Release), 2);
}

TEST(webview2_declarations, every_method_sits_at_its_slot)
{
    const SlotCase cases[] = {
        QB_SLOT(ICoreWebView2, get_Settings, 3),
        QB_SLOT(ICoreWebView2, get_Source, 4),
        QB_SLOT(ICoreWebView2, Navigate, 5),
        QB_SLOT(ICoreWebView2, NavigateToString, 6),
        QB_SLOT(ICoreWebView2, add_NavigationStarting, 7),
        QB_SLOT(ICoreWebView2, remove_NavigationStarting, 8),
        QB_SLOT(ICoreWebView2, add_ContentLoading, 9),
        QB_SLOT(ICoreWebView2, remove_ContentLoading, 10),
        QB_SLOT(ICoreWebView2, add_SourceChanged, 11),
        QB_SLOT(ICoreWebView2, remove_SourceChanged, 12),
        QB_SLOT(ICoreWebView2, add_HistoryChanged, 13),
        QB_SLOT(ICoreWebView2, remove_HistoryChanged, 14),
        QB_SLOT(ICoreWebView2, add_NavigationCompleted, 15),
        QB_SLOT(ICoreWebView2, remove_NavigationCompleted, 16),
        QB_SLOT(ICoreWebView2, add_FrameNavigationStarting, 17),
        QB_SLOT(ICoreWebView2, remove_FrameNavigationStarting, 18),
        QB_SLOT(ICoreWebView2, add_FrameNavigationCompleted, 19),
        QB_SLOT(ICoreWebView2, remove_FrameNavigationCompleted, 20),
        QB_SLOT(ICoreWebView2, add_ScriptDialogOpening, 21),
        QB_SLOT(ICoreWebView2, remove_ScriptDialogOpening, 22),
        QB_SLOT(ICoreWebView2, add_PermissionRequested, 23),
        QB_SLOT(ICoreWebView2, remove_PermissionRequested, 24),
        QB_SLOT(ICoreWebView2, add_ProcessFailed, 25),
        QB_SLOT(ICoreWebView2, remove_ProcessFailed, 26),
        QB_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
        QB_SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated, 28),
        QB_SLOT(ICoreWebView2, ExecuteScript, 29),
        QB_SLOT(ICoreWebView2, CapturePreview, 30),
        QB_SLOT(ICoreWebView2, Reload, 31),
        QB_SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
        QB_SLOT(ICoreWebView2, PostWebMessageAsString, 33),
        QB_SLOT(ICoreWebView2, add_WebMessageReceived, 34),
        QB_SLOT(ICoreWebView2, remove_WebMessageReceived, 35),
        QB_SLOT(ICoreWebView2, CallDevToolsProtocolMethod, 36),
        QB_SLOT(ICoreWebView2, get_BrowserProcessId, 37),
        QB_SLOT(ICoreWebView2, get_CanGoBack, 38),
        QB_SLOT(ICoreWebView2, get_CanGoForward, 39),
        QB_SLOT(ICoreWebView2, GoBack, 40),
        QB_SLOT(ICoreWebView2, GoForward, 41),
        QB_SLOT(ICoreWebView2, GetDevToolsProtocolEventReceiver, 42),
        QB_SLOT(ICoreWebView2, Stop, 43),
        QB_SLOT(ICoreWebView2, add_NewWindowRequested, 44),
        QB_SLOT(ICoreWebView2, remove_NewWindowRequested, 45),
        QB_SLOT(ICoreWebView2, add_DocumentTitleChanged, 46),
        QB_SLOT(ICoreWebView2, remove_DocumentTitleChanged, 47),
        QB_SLOT(ICoreWebView2, get_DocumentTitle, 48),
        QB_SLOT(ICoreWebView2, AddHostObjectToScript, 49),
        QB_SLOT(ICoreWebView2, RemoveHostObjectFromScript, 50),
        QB_SLOT(ICoreWebView2, OpenDevToolsWindow, 51),
        QB_SLOT(ICoreWebView2, add_ContainsFullScreenElementChanged, 52),
        QB_SLOT(ICoreWebView2, remove_ContainsFullScreenElementChanged, 53),
        QB_SLOT(ICoreWebView2, get_ContainsFullScreenElement, 54),
        QB_SLOT(ICoreWebView2, add_WebResourceRequested, 55),
        QB_SLOT(ICoreWebView2, remove_WebResourceRequested, 56),
        QB_SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
        QB_SLOT(ICoreWebView2, RemoveWebResourceRequestedFilter, 58),
        QB_SLOT(ICoreWebView2, add_WindowCloseRequested, 59),
        QB_SLOT(ICoreWebView2, remove_WindowCloseRequested, 60),

        QB_SLOT(ICoreWebView2Settings5, get_IsScriptEnabled, 3),
        QB_SLOT(ICoreWebView2Settings5, put_IsScriptEnabled, 4),
        QB_SLOT(ICoreWebView2Settings5, get_IsWebMessageEnabled, 5),
        QB_SLOT(ICoreWebView2Settings5, put_IsWebMessageEnabled, 6),
        QB_SLOT(ICoreWebView2Settings5, get_AreDefaultScriptDialogsEnabled, 7),
        QB_SLOT(ICoreWebView2Settings5, put_AreDefaultScriptDialogsEnabled, 8),
        QB_SLOT(ICoreWebView2Settings5, get_IsStatusBarEnabled, 9),
        QB_SLOT(ICoreWebView2Settings5, put_IsStatusBarEnabled, 10),
        QB_SLOT(ICoreWebView2Settings5, get_AreDevToolsEnabled, 11),
        QB_SLOT(ICoreWebView2Settings5, put_AreDevToolsEnabled, 12),
        QB_SLOT(ICoreWebView2Settings5, get_AreDefaultContextMenusEnabled, 13),
        QB_SLOT(ICoreWebView2Settings5, put_AreDefaultContextMenusEnabled, 14),
        QB_SLOT(ICoreWebView2Settings5, get_AreHostObjectsAllowed, 15),
        QB_SLOT(ICoreWebView2Settings5, put_AreHostObjectsAllowed, 16),
        QB_SLOT(ICoreWebView2Settings5, get_IsZoomControlEnabled, 17),
        QB_SLOT(ICoreWebView2Settings5, put_IsZoomControlEnabled, 18),
        QB_SLOT(ICoreWebView2Settings5, get_IsBuiltInErrorPageEnabled, 19),
        QB_SLOT(ICoreWebView2Settings5, put_IsBuiltInErrorPageEnabled, 20),
        QB_SLOT(ICoreWebView2Settings5, get_UserAgent, 21),
        QB_SLOT(ICoreWebView2Settings5, put_UserAgent, 22),
        QB_SLOT(ICoreWebView2Settings5, get_AreBrowserAcceleratorKeysEnabled, 23),
        QB_SLOT(ICoreWebView2Settings5, put_AreBrowserAcceleratorKeysEnabled, 24),
        QB_SLOT(ICoreWebView2Settings5, get_IsPasswordAutosaveEnabled, 25),
        QB_SLOT(ICoreWebView2Settings5, put_IsPasswordAutosaveEnabled, 26),
        QB_SLOT(ICoreWebView2Settings5, get_IsGeneralAutofillEnabled, 27),
        QB_SLOT(ICoreWebView2Settings5, put_IsGeneralAutofillEnabled, 28),
        QB_SLOT(ICoreWebView2Settings5, get_IsPinchZoomEnabled, 29),
        QB_SLOT(ICoreWebView2Settings5, put_IsPinchZoomEnabled, 30),

        QB_SLOT(ICoreWebView2Controller, get_IsVisible, 3),
        QB_SLOT(ICoreWebView2Controller, put_IsVisible, 4),
        QB_SLOT(ICoreWebView2Controller, get_Bounds, 5),
        QB_SLOT(ICoreWebView2Controller, put_Bounds, 6),
        QB_SLOT(ICoreWebView2Controller, get_ZoomFactor, 7),
        QB_SLOT(ICoreWebView2Controller, put_ZoomFactor, 8),
        QB_SLOT(ICoreWebView2Controller, add_ZoomFactorChanged, 9),
        QB_SLOT(ICoreWebView2Controller, remove_ZoomFactorChanged, 10),
        QB_SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor, 11),
        QB_SLOT(ICoreWebView2Controller, MoveFocus, 12),
        QB_SLOT(ICoreWebView2Controller, add_MoveFocusRequested, 13),
        QB_SLOT(ICoreWebView2Controller, remove_MoveFocusRequested, 14),
        QB_SLOT(ICoreWebView2Controller, add_GotFocus, 15),
        QB_SLOT(ICoreWebView2Controller, remove_GotFocus, 16),
        QB_SLOT(ICoreWebView2Controller, add_LostFocus, 17),
        QB_SLOT(ICoreWebView2Controller, remove_LostFocus, 18),
        QB_SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed, 19),
        QB_SLOT(ICoreWebView2Controller, remove_AcceleratorKeyPressed, 20),
        QB_SLOT(ICoreWebView2Controller, get_ParentWindow, 21),
        QB_SLOT(ICoreWebView2Controller, put_ParentWindow, 22),
        QB_SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
        QB_SLOT(ICoreWebView2Controller, Close, 24),
        QB_SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),

        QB_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
        QB_SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
        QB_SLOT(ICoreWebView2Environment, get_BrowserVersionString, 5),
        QB_SLOT(ICoreWebView2Environment, add_NewBrowserVersionAvailable, 6),
        QB_SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, 7),

        QB_SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
        QB_SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4),
        QB_SLOT(ICoreWebView2EnvironmentOptions, get_Language, 5),
        QB_SLOT(ICoreWebView2EnvironmentOptions, put_Language, 6),
        QB_SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
        QB_SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8),
        QB_SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9),
        QB_SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10),

        QB_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
        QB_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
        QB_SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
        QB_SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
        QB_SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
        QB_SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
        QB_SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke, 3),
        QB_SLOT(ICoreWebView2WindowCloseRequestedEventHandler, Invoke, 3),

        QB_SLOT(ICoreWebView2Deferral, Complete, 3),

        QB_SLOT(ICoreWebView2HttpHeadersCollectionIterator, GetCurrentHeader, 3),
        QB_SLOT(ICoreWebView2HttpHeadersCollectionIterator, get_HasCurrentHeader, 4),
        QB_SLOT(ICoreWebView2HttpHeadersCollectionIterator, MoveNext, 5),

        QB_SLOT(ICoreWebView2HttpRequestHeaders, GetHeader, 3),
        QB_SLOT(ICoreWebView2HttpRequestHeaders, GetHeaders, 4),
        QB_SLOT(ICoreWebView2HttpRequestHeaders, Contains, 5),
        QB_SLOT(ICoreWebView2HttpRequestHeaders, SetHeader, 6),
        QB_SLOT(ICoreWebView2HttpRequestHeaders, RemoveHeader, 7),
        QB_SLOT(ICoreWebView2HttpRequestHeaders, GetIterator, 8),

        QB_SLOT(ICoreWebView2HttpResponseHeaders, AppendHeader, 3),
        QB_SLOT(ICoreWebView2HttpResponseHeaders, Contains, 4),
        QB_SLOT(ICoreWebView2HttpResponseHeaders, GetHeader, 5),
        QB_SLOT(ICoreWebView2HttpResponseHeaders, GetHeaders, 6),
        QB_SLOT(ICoreWebView2HttpResponseHeaders, GetIterator, 7),

        QB_SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
        QB_SLOT(ICoreWebView2WebResourceRequest, put_Uri, 4),
        QB_SLOT(ICoreWebView2WebResourceRequest, get_Method, 5),
        QB_SLOT(ICoreWebView2WebResourceRequest, put_Method, 6),
        QB_SLOT(ICoreWebView2WebResourceRequest, get_Content, 7),
        QB_SLOT(ICoreWebView2WebResourceRequest, put_Content, 8),
        QB_SLOT(ICoreWebView2WebResourceRequest, get_Headers, 9),

        QB_SLOT(ICoreWebView2WebResourceResponse, get_Content, 3),
        QB_SLOT(ICoreWebView2WebResourceResponse, put_Content, 4),
        QB_SLOT(ICoreWebView2WebResourceResponse, get_Headers, 5),
        QB_SLOT(ICoreWebView2WebResourceResponse, get_StatusCode, 6),
        QB_SLOT(ICoreWebView2WebResourceResponse, put_StatusCode, 7),
        QB_SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase, 8),
        QB_SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase, 9),

        QB_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
        QB_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response, 4),
        QB_SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
        QB_SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, 6),
        QB_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext, 7),

        QB_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
        QB_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
        QB_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),

        QB_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
        QB_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow, 4),
        QB_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow, 5),
        QB_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
        QB_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled, 7),
        QB_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 8),
        QB_SLOT(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral, 9),
        QB_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures, 10),

        QB_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
        QB_SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4),
        QB_SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected, 5),
        QB_SLOT(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders, 6),
        QB_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel, 7),
        QB_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
        QB_SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId, 9),

        QB_SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3),
    };
    for (const SlotCase& item : cases) {
        EXPECT_EQ(item.call(), item.slot) << item.interface_name << "::" << item.method;
    }
}

TEST(webview2_declarations, every_interface_has_its_published_id)
{
    struct Case {
        std::string_view interface_name;
        const GUID& id;
        std::string_view text;
    };
    const Case cases[] = {
        {"ICoreWebView2", ICoreWebView2::k_iid, "76eceacb-0462-4d94-ac83-423a6793775e"},
        {"ICoreWebView2Settings", ICoreWebView2Settings::k_iid,
            "e562e4f0-d7fa-43ac-8d71-c05150499f00"},
        {"ICoreWebView2Settings2", ICoreWebView2Settings2::k_iid,
            "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a"},
        {"ICoreWebView2Settings3", ICoreWebView2Settings3::k_iid,
            "fdb5ab74-af33-4854-84f0-0a631deb5eba"},
        {"ICoreWebView2Settings4", ICoreWebView2Settings4::k_iid,
            "cb56846c-4168-4d53-b04f-03b6d6796ff2"},
        {"ICoreWebView2Settings5", ICoreWebView2Settings5::k_iid,
            "183e7052-1d03-43a0-ab99-98e043b66b39"},
        {"ICoreWebView2Controller", ICoreWebView2Controller::k_iid,
            "4d00c0d1-9434-4eb6-8078-8697a560334f"},
        {"ICoreWebView2Environment", ICoreWebView2Environment::k_iid,
            "b96d755e-0319-4e92-a296-23436f46a1fc"},
        {"ICoreWebView2EnvironmentOptions", ICoreWebView2EnvironmentOptions::k_iid,
            "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5"},
        {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::k_iid,
            "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"},
        {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::k_iid,
            "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"},
        {"ICoreWebView2Deferral", ICoreWebView2Deferral::k_iid,
            "c10e7f7b-b585-46f0-a623-8befbf3e4ee0"},
        {"ICoreWebView2HttpHeadersCollectionIterator",
            ICoreWebView2HttpHeadersCollectionIterator::k_iid,
            "0702fc30-f43b-47bb-ab52-a42cb552ad9f"},
        {"ICoreWebView2HttpRequestHeaders", ICoreWebView2HttpRequestHeaders::k_iid,
            "e86cac0e-5523-465c-b536-8fb9fc8c8c60"},
        {"ICoreWebView2HttpResponseHeaders", ICoreWebView2HttpResponseHeaders::k_iid,
            "03c5ff5a-9b45-4a88-881c-89a9f328619c"},
        {"ICoreWebView2WebResourceRequest", ICoreWebView2WebResourceRequest::k_iid,
            "97055cd4-512c-4264-8b5f-e3f446cea6a5"},
        {"ICoreWebView2WebResourceResponse", ICoreWebView2WebResourceResponse::k_iid,
            "aafcc94f-fa27-48fd-97df-830ef75aaec9"},
        {"ICoreWebView2WebResourceRequestedEventArgs",
            ICoreWebView2WebResourceRequestedEventArgs::k_iid,
            "453e667f-12c7-49d4-be6d-ddbe7956f57a"},
        {"ICoreWebView2WebResourceRequestedEventHandler",
            ICoreWebView2WebResourceRequestedEventHandler::k_iid,
            "ab00b74c-15f1-4646-80e8-e76341d25d71"},
        {"ICoreWebView2WebMessageReceivedEventArgs",
            ICoreWebView2WebMessageReceivedEventArgs::k_iid,
            "0f99a40c-e962-4207-9e92-e3d542eff849"},
        {"ICoreWebView2WebMessageReceivedEventHandler",
            ICoreWebView2WebMessageReceivedEventHandler::k_iid,
            "57213f19-00e6-49fa-8e07-898ea01ecbd2"},
        {"ICoreWebView2NewWindowRequestedEventArgs",
            ICoreWebView2NewWindowRequestedEventArgs::k_iid,
            "34acb11c-fc37-4418-9132-f9c21d1eafb9"},
        {"ICoreWebView2NewWindowRequestedEventHandler",
            ICoreWebView2NewWindowRequestedEventHandler::k_iid,
            "d4c185fe-c81c-4989-97af-2d3fa7ab5651"},
        {"ICoreWebView2NavigationStartingEventArgs",
            ICoreWebView2NavigationStartingEventArgs::k_iid,
            "5b495469-e119-438a-9b18-7604f25f2e49"},
        {"ICoreWebView2NavigationStartingEventHandler",
            ICoreWebView2NavigationStartingEventHandler::k_iid,
            "9adbe429-f36d-432b-9ddc-f8881fbd76e3"},
        {"ICoreWebView2ProcessFailedEventArgs", ICoreWebView2ProcessFailedEventArgs::k_iid,
            "8155a9a4-1474-4a86-8cae-151b0fa6b8ca"},
        {"ICoreWebView2ProcessFailedEventHandler", ICoreWebView2ProcessFailedEventHandler::k_iid,
            "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1"},
        {"ICoreWebView2WindowCloseRequestedEventHandler",
            ICoreWebView2WindowCloseRequestedEventHandler::k_iid,
            "5c19e9e0-092f-486b-affa-ca8231913039"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(text_of(item.id), item.text) << item.interface_name;
    }
}

// mingw-w64 declares the taskbar list itself, independently of the launcher's declaration, so the
// two are held against each other as well as against the published order.
TEST(taskbar_declarations, every_method_sits_at_the_slot_of_the_systems_own_declaration)
{
    namespace tb = qb::shell::taskbar;
#define QB_TASKBAR_SLOT(Method, Slot)                                                              \
    EXPECT_EQ(called_slot(&tb::ITaskbarList3::Method), Slot) << #Method;                           \
    EXPECT_EQ(called_slot(&::ITaskbarList3::Method), Slot) << #Method
    QB_TASKBAR_SLOT(HrInit, 3);
    QB_TASKBAR_SLOT(AddTab, 4);
    QB_TASKBAR_SLOT(DeleteTab, 5);
    QB_TASKBAR_SLOT(ActivateTab, 6);
    QB_TASKBAR_SLOT(SetActiveAlt, 7);
    QB_TASKBAR_SLOT(MarkFullscreenWindow, 8);
    QB_TASKBAR_SLOT(SetProgressValue, 9);
    QB_TASKBAR_SLOT(SetProgressState, 10);
    QB_TASKBAR_SLOT(RegisterTab, 11);
    QB_TASKBAR_SLOT(UnregisterTab, 12);
    QB_TASKBAR_SLOT(SetTabOrder, 13);
    QB_TASKBAR_SLOT(SetTabActive, 14);
    QB_TASKBAR_SLOT(ThumbBarAddButtons, 15);
    QB_TASKBAR_SLOT(ThumbBarUpdateButtons, 16);
    QB_TASKBAR_SLOT(ThumbBarSetImageList, 17);
    QB_TASKBAR_SLOT(SetOverlayIcon, 18);
    QB_TASKBAR_SLOT(SetThumbnailTooltip, 19);
    QB_TASKBAR_SLOT(SetThumbnailClip, 20);
#undef QB_TASKBAR_SLOT
    EXPECT_EQ(text_of(tb::ITaskbarList3::k_iid), "ea1afb91-9e28-4b86-90e9-9e9f8a5eefaf");
    EXPECT_EQ(text_of(tb::ITaskbarList3::k_iid), text_of(__uuidof(::ITaskbarList3)));
    EXPECT_EQ(text_of(tb::ITaskbarList2::k_iid), text_of(__uuidof(::ITaskbarList2)));
    EXPECT_EQ(text_of(tb::ITaskbarList::k_iid), text_of(__uuidof(::ITaskbarList)));
    EXPECT_EQ(text_of(tb::k_taskbar_list_class), "56fdf344-fd6d-11d0-958a-006097c9a090");
    EXPECT_EQ(static_cast<int>(tb::TBPF_NORMAL), static_cast<int>(::TBPF_NORMAL));
    EXPECT_EQ(static_cast<int>(tb::TBPF_ERROR), static_cast<int>(::TBPF_ERROR));
}
