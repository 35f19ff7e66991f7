/*
 * Turns calls between this program and the browser runtime into plain virtual calls, with no
 * import library or generated header in between. Control starts at an entry point, which takes
 * options and a completion handler. That handler receives the environment, the environment creates
 * a controller for a parent window through a second handler, and the controller hands out the web
 * view. The web view yields its settings and takes event handlers, whose Invoke gets a sender and
 * an arguments object. Interfaces named as handlers, and the options, are tables the runtime calls
 * into, while the others are called from this side. Both follow COM reference counting.
 */
#pragma once

// The launcher's own declarations of the Microsoft Edge WebView2 COM interfaces that the Windows
// window shell calls or implements, for the Windows back ends only.
//
// mingw-w64 ships no WebView2 header and none can be had through Debian, so these are written
// here from the public interface definition (the interface ids, base interfaces, method order and
// parameter types). A COM interface is a table of function pointers: what matters to the runtime
// is that each method sits at the slot the runtime's own table has, with the parameters it
// expects. An interface that is declared here therefore lists every one of its methods in order,
// including the ones the shell never calls, because a missing method would move every later one
// into its neighbour's slot. tests/unit/webview2_declarations_win_test.cpp checks each slot and
// each interface id against a table written from the same definition.
//
// Published WebView2 interfaces never change: a new capability always comes as a new interface
// with a new id (ICoreWebView2Settings5 extends ICoreWebView2Settings4, and so on), so these
// declarations stay valid against every later runtime.
//
// Interfaces that only appear as a parameter type, and that the shell neither calls nor
// implements, are only named, never declared in full.

#include <eventtoken.h>
#include <oaidl.h>
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

// Only the 64-bit build exists. On x64 there is one calling convention, so STDMETHODCALLTYPE on
// these declarations matches the runtime's tables without further care.
static_assert(sizeof(void*) == 8, "The WebView2 declarations are written for 64-bit Windows");
// The remove_ methods take the token by value. On x64 a struct of exactly eight bytes travels in a
// register, while other odd sizes go through a hidden pointer, so a token of another size would
// make these calls pass the wrong thing.
static_assert(sizeof(EventRegistrationToken) == 8, "An event token is one 64-bit value");

namespace qb::shell::webview2 {

// The fixed underlying type makes the enum a 32-bit integer here whatever the compiler would
// choose. The numbers themselves cross the binary boundary, so they must keep these values. The
// same holds for the other enums below.
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT : int {
    COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
    COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG = 1,
};

// Tells MoveFocus how focus arrives. NEXT and PREVIOUS stand for tabbing in from the host's own
// controls, so the page can start at its first or its last focusable element; PROGRAMMATIC is for
// a plain focus change.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
    COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
    COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
    COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// The runtime writes this value through get_ProcessFailedKind. Since the enum has a fixed
// underlying type, it can hold a number that is not listed, so a switch over it needs a default
// branch.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
    // The gravest case: the web view is closed with its browser process, and calls on the old
    // objects fail. Recovery means creating the environment and controller again, not reloading.
    COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
    // Here the web view object survives the loss of its page's process, so Reload or a new
    // Navigate can bring the content back.
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
    // The process still exists but does not answer, so this may be reported more than once while
    // the page hangs, and the page may yet recover.
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
    COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
    COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
    COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
    COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
    COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
    COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
    COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// Serves two directions: as an input it narrows a filter in AddWebResourceRequestedFilter, and as
// an output of get_ResourceContext it tells what kind of load raised the event.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
    // The wildcard for filters: a filter with this value matches by address alone, whatever kind
    // of resource is being loaded.
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

// Named only: the shell passes or receives pointers to these and never calls through them.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
// An incomplete type is enough for a pointer parameter, and nullptr can be passed for it. To
// implement or call one of these, it must first be given a full definition with its id and all its
// methods, because the compiler does not yet know that it derives from IUnknown.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2ZoomFactorChangedEventHandler;

// Declared below; named first because the interfaces refer to one another.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2Deferral;
struct ICoreWebView2Environment;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WindowCloseRequestedEventHandler;

// A COM object is destroyed by its last Release, never by deleting an interface pointer, and a
// virtual destructor would add slots the runtime's tables do not have. The compiler's advice to
// give these polymorphic types a virtual destructor is therefore wrong for them, and switched off
// for the declarations alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct ICoreWebView2 : IUnknown {
    // A static member takes no room in the object and no slot in the table, so it can stand beside
    // the methods without shifting them. It is the id to pass to QueryInterface for this type.
    static constexpr GUID k_iid
        = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};

    // IUnknown fills slots 0 to 2, so this method is slot 3, at byte 24 of the table. The 58
    // methods here run to slot 60. By COM rule, an interface returned through a double pointer
    // carries a reference that the caller must release.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    // Strings returned through LPWSTR* are allocated by the callee with the COM task allocator.
    // The caller frees them with CoTaskMemFree, not with delete or free. This applies to the other
    // string getters called from this side too.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    // Loads the markup without an address of its own, so relative links and same-origin rules have
    // no site to refer to. The runtime limits the size of the string, which makes this unfit for
    // large pages.
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    // The pattern for the add_ and remove_ pairs: the runtime takes its own reference on the
    // handler and writes a token. The token is the key for removal, so it must be kept if the
    // handler is to be taken off before the web view closes.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(
        ICoreWebView2ContentLoadingEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(
        ICoreWebView2SourceChangedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(
        ICoreWebView2HistoryChangedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    // Shares its handler type with add_NavigationStarting. The arguments declared below carry
    // nothing that tells a frame from the main page, so code that must treat them differently
    // needs a separate handler object for each registration.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(
        ICoreWebView2ScriptDialogOpeningEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
        ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    // Registers a script that runs in documents created afterwards, before their own scripts, and
    // leaves the current document alone. Registration is asynchronous: a navigation that depends
    // on the script should wait for the completion handler, which also delivers the id.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
        = 0;
    // Takes the string id that the completion handler received, not an event token. Documents that
    // already ran the script are not affected.
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
    // Runs in the current top-level document and returns at once. The script's result reaches the
    // handler as JSON text, so a string result arrives with its quotes.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(
        LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler)
        = 0;
    // The image is written to the stream asynchronously, so the stream must not be read as
    // complete until the handler has been invoked with a success code.
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(
        COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* image,
        ICoreWebView2CapturePreviewCompletedHandler* handler)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // The text must be valid JSON. The page receives it already parsed, so {"a":1} arrives as an
    // object.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    // Delivers the text to the page as a plain string with no parsing, so {"a":1} sent this way
    // arrives as seven characters. The receiving script must know which of the two methods is in
    // use.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
    // Raised when the page posts a message through window.chrome.webview. It depends on the
    // IsWebMessageEnabled setting, and the handler should be in place before the navigation whose
    // first messages matter.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    // Both the method name and its parameters are text in the DevTools protocol, so mistakes in
    // them appear at run time rather than at compile time.
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method,
        LPCWSTR parameters_json, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* process_id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can_go_back) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can_go_forward) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
        LPCWSTR event_name, ICoreWebView2DevToolsProtocolEventReceiver** receiver)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Raised when content asks for a new window, for example through window.open. If no handler
    // marks the request as handled, the runtime opens a window of its own.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
        ICoreWebView2DocumentTitleChangedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
    // Exposes the object in the VARIANT to page scripts under the given name, which lets the page
    // call into the host process. AreHostObjectsAllowed governs whether scripts can reach it.
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
        EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(
        EventRegistrationToken token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) = 0;
    // Adding the handler is not enough. The event is raised for requests that match a filter, so
    // without a call to AddWebResourceRequestedFilter the handler stays silent.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        = 0;
    // Needs the same address and context pair that was added. A filter added twice must also be
    // removed twice before it stops matching.
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        = 0;
    // Raised when a script calls window.close. The runtime does not close the host's window; that
    // is left to the handler.
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
        ICoreWebView2WindowCloseRequestedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// Nine get and put pairs fill slots 3 to 20. The object belongs to one web view. A changed value
// generally takes effect with a later navigation, so settings a page depends on should be written
// before the first Navigate.
struct ICoreWebView2Settings : IUnknown {
    static constexpr GUID k_iid
        = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};

    // BOOL is a four-byte integer, not a C++ bool, so the receiving variable must be declared as
    // BOOL for the runtime to write all four bytes.
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
    // Governs the message channel between page and host. With it off, messages posted by the page
    // do not raise WebMessageReceived.
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
    // With this off, alert, confirm and prompt show no built-in box, and the ScriptDialogOpening
    // event is raised instead.
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
    // Covers zooming by the user with the keyboard or the mouse wheel. The host can still set the
    // factor through the controller.
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

// Continues the base table, so its two methods are slots 21 and 22. Reach it by QueryInterface
// with this type's id rather than by casting the base pointer: an older runtime refuses the id,
// whereas a cast would call past the end of its table.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    static constexpr GUID k_iid
        = {0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};

    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* user_agent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR user_agent) = 0;
};

// Adds slots 23 and 24. The k_iid here hides the one inherited from the base, so a new interface
// without its own id would silently ask for its base instead.
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    static constexpr GUID k_iid
        = {0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};

    // Concerns browser shortcuts such as find, print and reload. Ordinary editing and movement
    // keys in text fields are not part of it.
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;
};

// Adds slots 25 to 28. Password saving and general autofill are separate switches, so turning one
// off leaves the other as it was.
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
    static constexpr GUID k_iid
        = {0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};

    virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL enabled) = 0;
};

// Ends the chain with slots 29 and 30. A pointer to this type can also be used for the settings of
// the four interfaces beneath it, since their slots come first in the same table.
struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
    static constexpr GUID k_iid
        = {0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};

    virtual HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL enabled) = 0;
};

// Ties a web view to a native window: it looks after size, visibility, focus and lifetime, while
// page content belongs to ICoreWebView2. Its 23 methods occupy slots 3 to 25.
struct ICoreWebView2Controller : IUnknown {
    static constexpr GUID k_iid
        = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};

    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // The rectangle is in the parent's client coordinates. RECT is 16 bytes, which x64 passes as a
    // pointer to a copy, and declaring the parameter by value makes the compiler do that. The web
    // view does not follow its parent's size by itself, so the host sets this again after a
    // resize.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom_factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom_factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(
        ICoreWebView2ZoomFactorChangedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
    // Applies both values in one step. Setting them through the two separate methods could lay the
    // page out once with the new size and the old zoom.
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom_factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(
        ICoreWebView2MoveFocusRequestedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(
        ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(
        ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
    // Raised for accelerator keys while the web view has the focus, when the host's own message
    // loop does not see them.
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
    // A child window gets no message when its top-level parent moves, so the host calls this then.
    // Without it, popups and other items placed in screen coordinates can appear at the old
    // position.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Shuts the web view down without waiting for the last Release. That matters when an event
    // handler holds a reference back to the controller, since the two would otherwise keep each
    // other alive. Calls on the web view after this fail.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    static constexpr GUID k_iid
        = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};

    // Returns before the controller exists. The result comes to the handler on the calling thread,
    // which must therefore keep pumping window messages; blocking it to wait would stop the
    // handler from ever running.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
        = 0;
    // Builds the object to give to put_Response in a resource event. Headers are one string with a
    // line break between entries, such as "Content-Type: text/html\r\nCache-Control: no-store".
    // The status code and the phrase are given separately, for example 404 and "Not Found".
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code,
        LPCWSTR reason_phrase, LPCWSTR headers, ICoreWebView2WebResourceResponse** response)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(
        EventRegistrationToken token)
        = 0;
};

// The shell implements the options object; the runtime calls it while it creates the
// environment.
struct ICoreWebView2EnvironmentOptions : IUnknown {
    // The implementing object's QueryInterface has to answer this id as well as that of IUnknown,
    // and add a reference when it does.
    static constexpr GUID k_iid
        = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};

    // Ownership runs the other way here: the implementation allocates the returned string with
    // CoTaskMemAlloc, because the caller frees it. Returning a pointer to a member or a literal
    // would make the runtime free memory it must not.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* arguments) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR arguments) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* language) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR language) = 0;
    // Names the browser version the program was built against, which creation compares with the
    // runtime found. An implementation that gives an unusable version can make the environment
    // fail to start.
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR version) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// Check the result before touching the environment, which is not usable after a failure. The
// pointer is lent for the duration of the call, so code that keeps it must call AddRef.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    static constexpr GUID k_iid
        = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment)
        = 0;
};

// Second step of the start-up chain, under the same rules as the environment handler. The
// controller needs a reference of its own here, because releasing the last one closes the web
// view.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    static constexpr GUID k_iid
        = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller)
        = 0;
};

// Lets a handler return before it has decided. The event stays open until Complete is called, so
// each path through the later work, including failures, has to reach it or the request or window
// stays pending.
struct ICoreWebView2Deferral : IUnknown {
    static constexpr GUID k_iid
        = {0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};

    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// Starts on the first entry, so test get_HasCurrentHeader before reading. With two headers, the
// first MoveNext reports TRUE and the second FALSE, which ends the loop; an empty collection
// reports FALSE at once.
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
    static constexpr GUID k_iid
        = {0x0702fc30, 0xf43b, 0x47bb, {0xab, 0x52, 0xa4, 0x2c, 0xb5, 0x52, 0xad, 0x9f}};

    // Allocates two strings per call, and the caller must free both the name and the value.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) = 0;
};

// Its slot order differs from the response headers: Contains is slot 5 here and slot 4 there. The
// two types share method names but are not interchangeable, even for reading.
struct ICoreWebView2HttpRequestHeaders : IUnknown {
    static constexpr GUID k_iid
        = {0xe86cac0e, 0x5523, 0x465c, {0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c, 0x8c, 0x60}};

    virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHeaders(
        LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) = 0;
    // Replaces the value of an existing header, in contrast to AppendHeader on the response, which
    // adds an entry. GetHeaders exists because one name may have several entries.
    virtual HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIterator(
        ICoreWebView2HttpHeadersCollectionIterator** iterator)
        = 0;
};

struct ICoreWebView2HttpResponseHeaders : IUnknown {
    static constexpr GUID k_iid
        = {0x03c5ff5a, 0x9b45, 0x4a88, {0x88, 0x1c, 0x89, 0xa9, 0xf3, 0x28, 0x61, 0x9c}};

    virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHeaders(
        LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIterator(
        ICoreWebView2HttpHeadersCollectionIterator** iterator)
        = 0;
};

// Describes the request that raised the event. The put_ methods alter it before it goes to the
// network, so they matter when the handler lets the load continue rather than supplying a
// response.
struct ICoreWebView2WebResourceRequest : IUnknown {
    static constexpr GUID k_iid
        = {0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};

    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
    // The stream holds the request body, such as posted form data. A request without one, as with
    // a usual GET, yields a null pointer, so test it before reading.
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

struct ICoreWebView2WebResourceResponse : IUnknown {
    static constexpr GUID k_iid
        = {0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};

    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status_code) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status_code) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason_phrase) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason_phrase) = 0;
};

// Links the request to its answer: the handler reads get_Request, builds a response through the
// environment, and hands it over with put_Response.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    static constexpr GUID k_iid
        = {0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};

    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
    // Once a response is set, the runtime uses it in place of going to the network. If none is
    // set, the load proceeds as usual.
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    // Must be taken before Invoke returns if the response will be ready later. The arguments then
    // need a reference of their own, so that put_Response can still be called before Complete.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context)
        = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    static constexpr GUID k_iid
        = {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};

    // Both pointers are lent for the call. Invoke runs on the thread that owns the web view, so
    // slow work here holds up the window and the page's loads.
    virtual HRESULT STDMETHODCALLTYPE Invoke(
        ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args)
        = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    static constexpr GUID k_iid
        = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};

    // Gives the address of the document that sent the message. This is how a handler can tell its
    // own pages from others before it acts on the content.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    // Works for whatever the page posted. A posted string abc comes back with its JSON quotes, as
    // "abc", and an object {a:1} as {"a":1}.
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    // Succeeds when the page posted a string, and gives it without quotes. For an object or a
    // number it returns a failure code, so check the result before using the text.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    static constexpr GUID k_iid
        = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};

    virtual HRESULT STDMETHODCALLTYPE Invoke(
        ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args)
        = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    static constexpr GUID k_iid
        = {0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};

    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // Here put_ comes before get_, and the same is true of Handled below, unlike in the settings
    // and controller. Keep that order: swapped, a read would call the writing method with an
    // address as its value.
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) = 0;
    // TRUE tells the runtime not to open its own window. With no new web view set as well, the
    // request is dropped, which lets a handler send the address somewhere else.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    // Separates a request that follows a user's action, such as a click, from one a script made by
    // itself.
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features)
        = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    static constexpr GUID k_iid
        = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

    virtual HRESULT STDMETHODCALLTYPE Invoke(
        ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args)
        = 0;
};

// Gives the handler its chance to stop a load before it happens. There is no deferral among these
// methods, so the decision has to be made before Invoke returns.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    static constexpr GUID k_iid
        = {0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};

    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    // A server redirect raises the event again with the new address, so a check of the address
    // covers the later hops as well as the first.
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    // TRUE stops the navigation and leaves the current page in place. If it is not called, the
    // load goes ahead.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    // Stays the same across the redirects of one navigation, so it can match the start of a load
    // with its completion when several overlap.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigation_id) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    static constexpr GUID k_iid
        = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};

    virtual HRESULT STDMETHODCALLTYPE Invoke(
        ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args)
        = 0;
};

// Carries nothing but the kind, with no exit code or address. The handler chooses its recovery
// from that value.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    static constexpr GUID k_iid
        = {0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};

    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind)
        = 0;
};

// May run when the browser process is already gone, so the handler should read the kind before it
// makes any call on the sender.
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    static constexpr GUID k_iid
        = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

    virtual HRESULT STDMETHODCALLTYPE Invoke(
        ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args)
        = 0;
};

// The event has no arguments of its own; the runtime passes an IUnknown in their place so that
// arguments can be added later without a new event.
struct ICoreWebView2WindowCloseRequestedEventHandler : IUnknown {
    static constexpr GUID k_iid
        = {0x5c19e9e0, 0x092f, 0x486b, {0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39}};

    // The second parameter still has to be declared although it holds nothing to read, because the
    // signature must match what the runtime passes. The sender tells which web view asked to
    // close.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

#pragma GCC diagnostic pop

// The documented entry point, exported by WebView2Loader.dll. The loader finds the installed
// runtime (or the one in browser_executable_folder) and calls the runtime's own entry point below.
inline constexpr char k_loader_entry_point[] = "CreateCoreWebView2EnvironmentWithOptions";
using CreateCoreWebView2EnvironmentWithOptionsFunction
    = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_executable_folder, PCWSTR user_data_folder,
        ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The runtime's own entry point, exported by EmbeddedBrowserWebView.dll in the runtime's folder.
// Microsoft does not document it. Its name and parameters are those the open reimplementations
// of the loader call: a flag whose meaning is not published and that they always pass as true,
// then how the runtime was found, the user data folder, the options and the handler. A runtime
// that changed them would break this path while the documented loader kept working.
inline constexpr char k_runtime_entry_point[] = "CreateWebViewEnvironmentWithOptionsInternal";

// How the loader found the runtime: installed through Edge Update, or a fixed version in a
// folder the application names.
enum class RuntimeLocation : int {
    // These numbers are passed straight to the runtime's own entry point as a 32-bit integer, so
    // they are part of the call and must not be renumbered.
    installed = 0,
    // That entry point has no parameter for the browser folder, unlike the loader's. The caller
    // has to locate and load the library from the folder itself, and this value reports that it
    // did so.
    fixed_version_folder = 1,
};

using CreateWebViewEnvironmentWithOptionsInternalFunction = HRESULT(STDMETHODCALLTYPE*)(
    bool undocumented_flag, RuntimeLocation location, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

} // namespace qb::shell::webview2
