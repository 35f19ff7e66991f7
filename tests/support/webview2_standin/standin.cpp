// A stand-in for the Microsoft Edge WebView2 Runtime, for the window tests alone.
//
// The real runtime cannot exist on the machines that build and test the launcher, so this small
// library takes its place: it exports both entry points the shell looks for (the loader's
// documented one and the installed runtime's own), and implements the declared interfaces far
// enough for the shell to set up its view. Nothing is drawn and no page runs. Instead it plays
// the part of the page and the browser: it "loads" each address the shell navigates to by
// raising the shell's own events (navigation starting, then the resource request), and then
// follows a scenario the test wrote, one step per timer tick on the window thread, where the
// real runtime raises its events too. Everything the shell tells it is written to a record the
// test reads.
//
// Both files are in the folder named by QB_WEBVIEW2_STANDIN_DIR: the test's `scenario.txt`, and
// `record.txt` with the bodies of answered requests beside it as `body-<n>`. Scenario steps:
//   request <uri>                   raise a resource request for <uri>
//   message <source> <json>         raise a web message that the document <source> posted
//   await-replies <n>               wait until <n> web messages have been posted to the page
//   navigate <uri> <user 0|1>       raise a navigation to <uri>, started by a person or not
//   new-window <uri> <user 0|1>     raise a request for a new window
//   done                            record "done"
// A first line "fail-environment" makes the entry point report that the runtime cannot start.

#include "shell/com_object_win.h"
#include "shell/webview2_win.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <objbase.h>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

using namespace qb::shell::webview2;

namespace {

std::string utf8_of(const wchar_t* text)
{
    if (!text)
        return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring utf16_of(const std::string& text)
{
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
    if (size > 1)
        ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    return out;
}

HRESULT copy_text(const std::wstring& text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (!*out)
        return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

std::string folder()
{
    const char* value = std::getenv("QB_WEBVIEW2_STANDIN_DIR");
    return value ? value : "";
}

std::mutex g_record_mutex;
int g_bodies = 0;

// One line of the record, written through at once so that the test sees it even when the
// launcher is ended afterwards. Line breaks inside a field are written as "\n".
void record(const std::string& line)
{
    std::lock_guard lock(g_record_mutex);
    std::string flat;
    for (char c : line)
        flat += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    std::ofstream file(folder() + "\\record.txt", std::ios::app | std::ios::binary);
    file << flat << "\n";
}

std::string write_body(const std::string& bytes)
{
    std::lock_guard lock(g_record_mutex);
    std::string name = "body-" + std::to_string(++g_bodies);
    std::ofstream file(folder() + "\\" + name, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return name;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using qb::shell::windows::ComObject;

// The steps that run one per timer tick on the thread that created the environment, which is
// the shell's window thread, as the real runtime raises its events there.
std::deque<std::function<void()>> g_steps;
int g_replies = 0;
// The runtime's objects belong to the thread that created the environment; a call from any
// other thread is a fault of the shell, which the record shows.
DWORD g_window_thread = 0;
int g_awaited_replies = 0;

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD)
{
    if (g_replies < g_awaited_replies || g_steps.empty())
        return;
    auto step = std::move(g_steps.front());
    g_steps.pop_front();
    step();
}

class Settings final : public ComObject<Settings, ICoreWebView2Settings5, ICoreWebView2Settings4,
                           ICoreWebView2Settings3, ICoreWebView2Settings2, ICoreWebView2Settings> {
public:
#define QB_SETTING(Name)                                                                           \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override                                     \
    {                                                                                              \
        *value = m_values.count(#Name) ? m_values[#Name] : TRUE;                                   \
        return S_OK;                                                                               \
    }                                                                                              \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override                                      \
    {                                                                                              \
        m_values[#Name] = value;                                                                   \
        record(std::string("setting " #Name " ") + (value ? "1" : "0"));                           \
        return S_OK;                                                                               \
    }
    QB_SETTING(IsScriptEnabled)
    QB_SETTING(IsWebMessageEnabled)
    QB_SETTING(AreDefaultScriptDialogsEnabled)
    QB_SETTING(IsStatusBarEnabled)
    QB_SETTING(AreDevToolsEnabled)
    QB_SETTING(AreDefaultContextMenusEnabled)
    QB_SETTING(AreHostObjectsAllowed)
    QB_SETTING(IsZoomControlEnabled)
    QB_SETTING(IsBuiltInErrorPageEnabled)
    QB_SETTING(AreBrowserAcceleratorKeysEnabled)
    QB_SETTING(IsPasswordAutosaveEnabled)
    QB_SETTING(IsGeneralAutofillEnabled)
    QB_SETTING(IsPinchZoomEnabled)
#undef QB_SETTING
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* agent) override
    {
        return copy_text(L"stand-in", agent);
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) override
    {
        record("setting UserAgent " + utf8_of(agent));
        return S_OK;
    }

private:
    std::map<std::string, BOOL> m_values;
};

class ResponseHeaders final : public ComObject<ResponseHeaders, ICoreWebView2HttpResponseHeaders> {
public:
    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override
    {
        text += (text.empty() ? "" : "\r\n") + utf8_of(name) + ": " + utf8_of(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHeaders(
        LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override
    {
        return E_NOTIMPL;
    }
    std::string text;
};

class Response final : public ComObject<Response, ICoreWebView2WebResourceResponse> {
public:
    ~Response()
    {
        if (content)
            content->Release();
        headers->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override
    {
        *out = content;
        if (content)
            content->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* stream) override
    {
        if (stream)
            stream->AddRef();
        if (content)
            content->Release();
        content = stream;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override
    {
        headers->AddRef();
        *out = headers;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override
    {
        *out = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override
    {
        status = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override
    {
        return copy_text(utf16_of(reason), out);
    }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override
    {
        reason = utf8_of(value);
        return S_OK;
    }

    IStream* content = nullptr;
    ResponseHeaders* headers = new ResponseHeaders();
    int status = 200;
    std::string reason;
};

class Request final : public ComObject<Request, ICoreWebView2WebResourceRequest> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_text(uri, out); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return copy_text(L"GET", out); }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override
    {
        return E_NOTIMPL;
    }
    std::wstring uri;
};

class ResourceRequestedArgs final
    : public ComObject<ResourceRequestedArgs, ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ~ResourceRequestedArgs()
    {
        request->Release();
        if (response)
            response->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override
    {
        request->AddRef();
        *out = request;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override
    {
        *out = response;
        if (response)
            response->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override
    {
        if (value)
            value->AddRef();
        if (response)
            response->Release();
        response = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override
    {
        *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    Request* request = new Request();
    ICoreWebView2WebResourceResponse* response = nullptr;
};

class MessageArgs final : public ComObject<MessageArgs, ICoreWebView2WebMessageReceivedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return copy_text(source, out); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override
    {
        return copy_text(json, out);
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) override { return E_INVALIDARG; }
    std::wstring source;
    std::wstring json;
};

class NavigationArgs final
    : public ComObject<NavigationArgs, ICoreWebView2NavigationStartingEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_text(uri, out); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override
    {
        *out = user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override
    {
        *out = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override
    {
        *out = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override
    {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override
    {
        *out = 1;
        return S_OK;
    }
    std::wstring uri;
    BOOL user = FALSE;
    BOOL cancel = FALSE;
};

class NewWindowArgs final
    : public ComObject<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_text(uri, out); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override
    {
        record("new-window-given");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override
    {
        *out = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override
    {
        *out = user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override
    {
        return E_NOTIMPL;
    }
    std::wstring uri;
    BOOL user = FALSE;
    BOOL handled = FALSE;
};

// The handlers of one event, kept until the view goes.
template<typename Handler> struct Event {
    std::map<INT64, Handler*> handlers;
    INT64 next = 1;

    HRESULT add(Handler* handler, EventRegistrationToken* token)
    {
        if (!handler || !token)
            return E_POINTER;
        handler->AddRef();
        token->value = next;
        handlers[next++] = handler;
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token)
    {
        auto found = handlers.find(token.value);
        if (found != handlers.end()) {
            found->second->Release();
            handlers.erase(found);
        }
        return S_OK;
    }
    template<typename Args> void raise(ICoreWebView2* sender, Args* args)
    {
        auto copy = handlers;
        for (auto& [token, handler] : copy)
            handler->Invoke(sender, args);
    }
    ~Event()
    {
        for (auto& [token, handler] : handlers)
            handler->Release();
    }
};

class View final : public ComObject<View, ICoreWebView2> {
public:
    ~View() { m_settings->Release(); }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override
    {
        m_settings->AddRef();
        *out = m_settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return copy_text(m_source, out); }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        std::wstring target = uri;
        record("navigate " + utf8_of(uri));
        AddRef();
        g_steps.push_back([this, target] {
            load(target);
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler,
        EventRegistrationToken* token) override
    {
        return m_navigation_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override
    {
        return m_navigation_starting.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler,
        EventRegistrationToken* token) override
    {
        record("frame-navigation-handler");
        return m_frame_navigation_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override
    {
        return m_frame_navigation_starting.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override
    {
        std::string name = write_body(utf8_of(script));
        record("document-script " + name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override
    {
        if (::GetCurrentThreadId() != g_window_thread)
            record("reply-off-thread " + utf8_of(json));
        record("reply " + utf8_of(json));
        ++g_replies;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler,
        EventRegistrationToken* token) override
    {
        return m_web_message.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override
    {
        return m_web_message.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler,
        EventRegistrationToken* token) override
    {
        return m_new_window.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override
    {
        return m_new_window.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler,
        EventRegistrationToken* token) override
    {
        return m_resource.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override
    {
        return m_resource.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override
    {
        record("filter " + utf8_of(uri) + " " + std::to_string(static_cast<int>(context)));
        m_filters.push_back(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(
        ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(
        ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(
        ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(
        ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(
        ICoreWebView2ProcessFailedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(
        LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
        ICoreWebView2CapturePreviewCompletedHandler*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
        LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
        LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
        ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
        EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(
        EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
        ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }

    // The view's part in one step of the scenario.
    void navigate(const std::wstring& uri, BOOL user)
    {
        auto* args = new NavigationArgs();
        args->uri = uri;
        args->user = user;
        m_navigation_starting.raise(this, args);
        record("navigation " + utf8_of(uri.c_str()) + (args->cancel ? " cancelled" : " allowed"));
        bool allowed = !args->cancel;
        args->Release();
        if (allowed)
            m_source = uri;
    }

    void frame_navigate(const std::wstring& uri)
    {
        auto* args = new NavigationArgs();
        args->uri = uri;
        m_frame_navigation_starting.raise(this, args);
        record("frame-navigation " + utf8_of(uri.c_str())
            + (args->cancel ? " cancelled" : " allowed"));
        args->Release();
    }

    void load(const std::wstring& uri)
    {
        navigate(uri, FALSE);
        if (m_source == uri)
            request(uri);
    }

    void request(const std::wstring& uri)
    {
        std::string address = utf8_of(uri.c_str());
        if (!filtered(uri)) {
            record("resource " + address + " unfiltered");
            return;
        }
        auto* args = new ResourceRequestedArgs();
        args->request->uri = uri;
        m_resource.raise(this, args);
        if (!args->response) {
            record("resource " + address + " unanswered");
        } else {
            auto* response = static_cast<Response*>(args->response);
            std::string bytes;
            if (response->content) {
                std::vector<char> chunk(65536);
                ULONG got = 0;
                while (SUCCEEDED(response->content->Read(
                           chunk.data(), static_cast<ULONG>(chunk.size()), &got))
                    && got > 0)
                    bytes.append(chunk.data(), got);
            }
            record("resource " + address + " " + std::to_string(response->status) + " "
                + write_body(bytes) + " " + response->reason + " | " + response->headers->text);
        }
        args->Release();
    }

    void message(const std::wstring& source, const std::wstring& json)
    {
        auto* args = new MessageArgs();
        args->source = source;
        args->json = json;
        m_web_message.raise(this, args);
        args->Release();
    }

    void new_window(const std::wstring& uri, BOOL user)
    {
        auto* args = new NewWindowArgs();
        args->uri = uri;
        args->user = user;
        m_new_window.raise(this, args);
        record("new-window " + utf8_of(uri.c_str()) + (args->handled ? " handled" : " unhandled"));
        args->Release();
    }

private:
    bool filtered(const std::wstring& uri) const
    {
        for (const std::wstring& filter : m_filters) {
            if (!filter.empty() && filter.back() == L'*'
                    ? uri.compare(0, filter.size() - 1, filter, 0, filter.size() - 1) == 0
                    : uri == filter)
                return true;
        }
        return false;
    }

    Settings* m_settings = new Settings();
    std::wstring m_source = L"about:blank";
    std::vector<std::wstring> m_filters;
    Event<ICoreWebView2NavigationStartingEventHandler> m_navigation_starting;
    Event<ICoreWebView2NavigationStartingEventHandler> m_frame_navigation_starting;
    Event<ICoreWebView2WebMessageReceivedEventHandler> m_web_message;
    Event<ICoreWebView2NewWindowRequestedEventHandler> m_new_window;
    Event<ICoreWebView2WebResourceRequestedEventHandler> m_resource;
};

class Controller final : public ComObject<Controller, ICoreWebView2Controller> {
public:
    ~Controller() { view->Release(); }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override
    {
        *out = m_visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override
    {
        m_visible = value;
        record(std::string("visible ") + (value ? "1" : "0"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override
    {
        *out = m_bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override
    {
        m_bounds = bounds;
        record("bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " "
            + std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        record("closed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override
    {
        view->AddRef();
        *out = view;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override
    {
        *out = parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(
        ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(
        ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_GotFocus(
        ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(
        ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }

    View* view = new View();
    HWND parent = nullptr;

private:
    BOOL m_visible = TRUE;
    RECT m_bounds {};
};

// The view the scenario acts on: the last one made, held for the life of the process.
View* g_view = nullptr;

std::vector<std::string> scenario_lines()
{
    std::ifstream file(folder() + "\\scenario.txt", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

void queue_scenario()
{
    for (const std::string& line : scenario_lines()) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        std::string first;
        words >> first;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest.front() == ' ')
            rest.erase(0, 1);
        if (verb == "request")
            g_steps.push_back([first] { g_view->request(utf16_of(first)); });
        else if (verb == "message")
            g_steps.push_back([first, rest] { g_view->message(utf16_of(first), utf16_of(rest)); });
        else if (verb == "await-replies")
            g_steps.push_back([first] { g_awaited_replies = std::atoi(first.c_str()); });
        else if (verb == "navigate")
            g_steps.push_back([first, rest] { g_view->navigate(utf16_of(first), rest == "1"); });
        else if (verb == "frame-navigate")
            g_steps.push_back([first] { g_view->frame_navigate(utf16_of(first)); });
        else if (verb == "new-window")
            g_steps.push_back([first, rest] { g_view->new_window(utf16_of(first), rest == "1"); });
        else if (verb == "done")
            g_steps.push_back([] { record("done"); });
        else if (verb != "fail-environment")
            record("unknown-step " + line);
    }
}

class Environment final : public ComObject<Environment, ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        std::array<wchar_t, 256> title {};
        ::GetWindowTextW(parent, title.data(), static_cast<int>(title.size()));
        record("controller " + utf8_of(title.data()));
        handler->AddRef();
        g_steps.push_back([handler, parent] {
            auto* controller = new Controller();
            controller->parent = parent;
            g_view = controller->view;
            g_view->AddRef();
            // Once the view exists, the scenario follows the first page's load.
            g_steps.push_back(queue_scenario);
            handler->Invoke(S_OK, controller);
            handler->Release();
            controller->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status,
        LPCWSTR reason, LPCWSTR headers, ICoreWebView2WebResourceResponse** out) override
    {
        auto* response = new Response();
        response->put_Content(content);
        response->status = status;
        response->reason = utf8_of(reason);
        response->headers->text = utf8_of(headers);
        *out = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override
    {
        return copy_text(L"120.0.2210.91", out);
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override
    {
        return E_NOTIMPL;
    }
};

#pragma GCC diagnostic pop

std::string target_version(IUnknown* options)
{
    ICoreWebView2EnvironmentOptions* typed = nullptr;
    if (!options
        || FAILED(options->QueryInterface(
            ICoreWebView2EnvironmentOptions::k_iid, reinterpret_cast<void**>(&typed))))
        return "none";
    LPWSTR version = nullptr;
    std::string text = SUCCEEDED(typed->get_TargetCompatibleBrowserVersion(&version))
        ? utf8_of(version)
        : "unreadable";
    ::CoTaskMemFree(version);
    typed->Release();
    return text;
}

HRESULT create_environment(const char* entry, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    APTTYPE apartment {};
    APTTYPEQUALIFIER qualifier {};
    bool single_threaded = SUCCEEDED(::CoGetApartmentType(&apartment, &qualifier))
        && (apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA);
    g_window_thread = ::GetCurrentThreadId();
    record(std::string("entry ") + entry + " data=" + utf8_of(user_data_folder)
        + " target=" + target_version(options) + " sta=" + (single_threaded ? "1" : "0"));
    auto lines = scenario_lines();
    bool fail = !lines.empty() && lines.front() == "fail-environment";
    handler->AddRef();
    g_steps.push_back([handler, fail] {
        if (fail) {
            handler->Invoke(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), nullptr);
        } else {
            auto* environment = new Environment();
            handler->Invoke(S_OK, environment);
            environment->Release();
        }
        handler->Release();
    });
    ::SetTimer(nullptr, 0, 10, tick);
    return S_OK;
}

} // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    return create_environment("loader", user_data_folder, options, handler);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool, RuntimeLocation location,
        PCWSTR user_data_folder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    if (location != RuntimeLocation::installed)
        record("unexpected-location");
    return create_environment("runtime", user_data_folder, options, handler);
}
