// The window shell on Microsoft Edge WebView2.
//
// One Win32 window whose client area is filled by one WebView2 controller. The page is served
// from the asset table on the shell's own origin (webview2_back_end in shell/bridge.h), through the
// view's resource-request event, so nothing of it ever reaches the network. The only way from
// the page to native code is the view's web-message channel, whose replies are always posted on
// the window thread. Navigation never leaves the launcher's origin: links a person follows to
// other web addresses go to the system opener instead. What is allowed and what is answered is
// decided in shell/bridge.h; this file only carries it between WebView2 and those decisions.
//
// The runtime is found without Microsoft's loader library, which cannot be had for this build:
// a WebView2Loader.dll beside the executable is used through its documented entry point when it
// is there, and otherwise the installed Evergreen runtime through its Edge Update registration.

#include "base/os_error.h"
#include "base/wide_text_win.h"
#include "shell/bridge.h"
#include "shell/com_object_win.h"
#include "shell/shell.h"
#include "shell/taskbar_win.h"
#include "shell/webview2_win.h"
#include "system/executable_path.h"
#include "system/opener.h"
#include "system/standard_streams.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <objbase.h>
#include <optional>
#include <shlwapi.h>
#include <shobjidl.h>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include <windows.h>

namespace qb::shell {

namespace {

namespace wv = webview2;

// The Edge Update registration of the WebView2 Runtime. Microsoft documents the key and its
// `pv` value as the way to tell whether the runtime is installed; the `location` value and the
// folder layout below it are the runtime's own and undocumented.
constexpr wchar_t k_runtime_client_key[]
    = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t k_runtime_library[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr wchar_t k_loader_library[] = L"WebView2Loader.dll";

// The oldest runtime that has every setting the shell changes (the pinch-zoom setting was the
// last to arrive).
constexpr std::array<unsigned, 4> k_minimum_runtime_version = {92, 0, 902, 49};
constexpr wchar_t k_minimum_runtime_version_text[] = L"92.0.902.49";

constexpr char k_runtime_missing[]
    = "the Microsoft Edge WebView2 Runtime is missing; install it from "
      "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

constexpr wchar_t k_window_class[] = L"QuellbrandGamesWindow";
constexpr UINT k_reply_ready = WM_APP + 1;
constexpr int k_icon_group = 32512;
constexpr DWORD k_window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD k_window_ex_style = 0;

// A failure the runtime reported as an HRESULT. One that wraps a system error code reads like
// every other system failure; the others keep their HRESULT, which is what Microsoft's
// documentation lists.
std::string hresult_text(HRESULT result)
{
    if (HRESULT_FACILITY(result) == FACILITY_WIN32)
        return base::os_error_text(static_cast<int>(HRESULT_CODE(result)));
    std::array<char, 16> hex {};
    std::snprintf(hex.data(), hex.size(), "0x%08lX", static_cast<unsigned long>(result));
    std::string message = base::os_error_text(static_cast<int>(result));
    // os_error_text appends the decimal number, which nobody looks an HRESULT up by.
    std::size_t number = message.rfind(" (os error ");
    if (number != std::string::npos)
        message.resize(number);
    return message + " (HRESULT " + hex.data() + ")";
}

// Owns one reference to a COM object.
template<typename T> class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }

    T* get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    T** put()
    {
        reset();
        return &m_pointer;
    }
    void reset()
    {
        if (m_pointer)
            m_pointer->Release();
        m_pointer = nullptr;
    }
    void keep(T* pointer)
    {
        if (pointer)
            pointer->AddRef();
        reset();
        m_pointer = pointer;
    }

private:
    T* m_pointer = nullptr;
};

// A text the runtime allocated, freed with the allocator the runtime used.
class TaskText {
public:
    TaskText() = default;
    TaskText(const TaskText&) = delete;
    TaskText& operator=(const TaskText&) = delete;
    ~TaskText() { ::CoTaskMemFree(m_text); }
    LPWSTR* put() { return &m_text; }
    std::string utf8() const { return m_text ? base::windows::utf8_of(m_text) : std::string(); }

private:
    LPWSTR m_text = nullptr;
};

// The runtime holds the shell's handlers and options by reference count and releases them when
// it is done, so they are COM objects of their own. Their interfaces have no virtual destructor
// on purpose (webview2_win.h says why), so neither have these.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using windows::ComObject;

// A handler whose one method, Invoke, calls a function.
template<typename Interface, typename... Arguments>
class Callback final : public ComObject<Callback<Interface, Arguments...>, Interface> {
public:
    explicit Callback(std::function<HRESULT(Arguments...)> function)
        : m_function(std::move(function))
    {
    }
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override
    {
        return m_function(arguments...);
    }

private:
    std::function<HRESULT(Arguments...)> m_function;
};

// The options the shell creates its environment with: only the oldest runtime it works with.
class EnvironmentOptions final
    : public ComObject<EnvironmentOptions, wv::ICoreWebView2EnvironmentOptions> {
public:
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* arguments) override
    {
        return copy_text(L"", arguments);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* language) override
    {
        return copy_text(L"", language);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* version) override
    {
        return copy_text(k_minimum_runtime_version_text, version);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override
    {
        if (!allow)
            return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override
    {
        return E_NOTIMPL;
    }

private:
    // The caller frees what it is given with CoTaskMemFree.
    static HRESULT copy_text(const wchar_t* text, LPWSTR* out)
    {
        if (!out)
            return E_POINTER;
        std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
        if (!*out)
            return E_OUTOFMEMORY;
        std::memcpy(*out, text, bytes);
        return S_OK;
    }
};

#pragma GCC diagnostic pop

template<typename Interface, typename... Arguments>
Interface* callback(std::function<HRESULT(Arguments...)> function)
{
    return new Callback<Interface, Arguments...>(std::move(function));
}

// ---------------------------------------------------------------------------------------------
// Finding the runtime.

// How the shell creates its environment: through the loader's documented entry point, or
// through the installed runtime's own.
struct Runtime {
    wv::CreateCoreWebView2EnvironmentWithOptionsFunction loader = nullptr;
    wv::CreateWebViewEnvironmentWithOptionsInternalFunction runtime = nullptr;
};

// The four parts of a version such as "120.0.2210.91", or nothing for any other text. Edge
// Update leaves "0.0.0.0" behind when the runtime is removed; that reads, and is too old.
std::optional<std::array<unsigned, 4>> read_version(std::wstring_view text)
{
    std::array<unsigned, 4> parts {};
    std::size_t part = 0;
    bool digits = false;
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9') {
            if (parts[part] > 100000000)
                return std::nullopt;
            parts[part] = parts[part] * 10 + static_cast<unsigned>(c - L'0');
            digits = true;
        } else if (c == L'.' && digits && part < 3) {
            ++part;
            digits = false;
        } else {
            return std::nullopt;
        }
    }
    if (part != 3 || !digits)
        return std::nullopt;
    return parts;
}

std::optional<std::wstring> registry_text(HKEY root, REGSAM view, const wchar_t* value)
{
    DWORD bytes = 0;
    DWORD flags = RRF_RT_REG_SZ | (view == KEY_WOW64_32KEY ? RRF_SUBKEY_WOW6432KEY : 0);
    if (::RegGetValueW(root, k_runtime_client_key, value, flags, nullptr, nullptr, &bytes)
            != ERROR_SUCCESS
        || bytes < sizeof(wchar_t))
        return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(root, k_runtime_client_key, value, flags, nullptr, text.data(), &bytes)
        != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(::wcsnlen(text.data(), text.size()));
    return text;
}

// The runtime library of one Edge Update registration, when it names a version new enough and
// a folder that holds it. The reasons a registration is passed over are collected for the
// message that says no runtime was found.
std::optional<std::filesystem::path> registered_runtime(
    HKEY root, REGSAM view, std::vector<std::string>& passed_over)
{
    auto version = registry_text(root, view, L"pv");
    if (!version)
        return std::nullopt;
    auto parts = read_version(*version);
    if (!parts || *parts == std::array<unsigned, 4> {})
        return std::nullopt;
    if (*parts < k_minimum_runtime_version) {
        passed_over.push_back("version " + base::windows::utf8_of(*version) + " is older than "
            + base::windows::utf8_of(k_minimum_runtime_version_text));
        return std::nullopt;
    }
    auto location = registry_text(root, view, L"location");
    if (!location || location->empty())
        return std::nullopt;
    std::filesystem::path library = std::filesystem::path(*location) / *version / k_runtime_library;
    std::error_code error;
    if (!std::filesystem::is_regular_file(library, error)) {
        passed_over.push_back(base::windows::utf8_of_path(library) + " is not there");
        return std::nullopt;
    }
    return library;
}

// A library loaded by its full path, with the folders it depends on searched beside it rather
// than in the current folder.
Result<HMODULE> load_library(const std::filesystem::path& path)
{
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return fail(
            "cannot load " + base::windows::utf8_of_path(path) + ": " + base::last_os_error_text());
    return module;
}

Result<Runtime> find_runtime()
{
    // The loader is only looked for beside the executable, never on the search path, so a
    // library planted in the current folder is not taken for it.
    auto executable = QB_TRY(system::executable_path());
    std::filesystem::path loader_path = executable.parent_path() / k_loader_library;
    std::error_code error;
    if (std::filesystem::is_regular_file(loader_path, error)) {
        HMODULE loader = QB_TRY(load_library(loader_path));
        Runtime runtime;
        runtime.loader = reinterpret_cast<wv::CreateCoreWebView2EnvironmentWithOptionsFunction>(
            reinterpret_cast<void*>(::GetProcAddress(loader, wv::k_loader_entry_point)));
        if (!runtime.loader)
            return fail(base::windows::utf8_of_path(loader_path) + " has no "
                + wv::k_loader_entry_point + ": " + base::last_os_error_text());
        return runtime;
    }

    // A per-machine installation registers in the 32-bit view of the machine's hive, a
    // per-user one in the user's hive.
    std::vector<std::string> passed_over;
    std::optional<std::filesystem::path> library
        = registered_runtime(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, passed_over);
    if (!library)
        library = registered_runtime(HKEY_CURRENT_USER, 0, passed_over);
    if (!library) {
        std::string reasons;
        for (const std::string& reason : passed_over)
            reasons += (reasons.empty() ? " (" : "; ") + reason;
        return fail(k_runtime_missing + (reasons.empty() ? std::string() : reasons + ")"));
    }
    HMODULE module = QB_TRY(load_library(*library));
    Runtime runtime;
    runtime.runtime = reinterpret_cast<wv::CreateWebViewEnvironmentWithOptionsInternalFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, wv::k_runtime_entry_point)));
    if (!runtime.runtime)
        return fail(base::windows::utf8_of_path(*library) + " has no " + wv::k_runtime_entry_point
            + ": " + base::last_os_error_text());
    return runtime;
}

// ---------------------------------------------------------------------------------------------
// The window.

// Replies finished on any thread wait here until the window thread posts them to the page. The
// window is only nudged; every nudge drains the whole queue, so a nudge that is lost (a full
// message queue) delays a reply until the next one and never drops it.
// Events for the page travel in the same queue, so that they reach it in order with the replies;
// the latest task progress waits beside them, since only the latest one is worth showing.
struct Outgoing {
    std::string message;
    // An event rather than a reply: posted only while the launcher's own page is shown.
    bool event = false;
};

struct ReplyQueue {
    std::mutex mutex;
    std::deque<Outgoing> messages;
    std::optional<std::pair<TaskProgress, double>> progress;
    HWND window = nullptr;

    void push(std::string message, bool event = false)
    {
        HWND target = nullptr;
        {
            std::lock_guard lock(mutex);
            messages.push_back(Outgoing {std::move(message), event});
            target = window;
        }
        if (target)
            ::PostMessageW(target, k_reply_ready, 0, 0);
    }

    void show(TaskProgress state, double fraction)
    {
        HWND target = nullptr;
        {
            std::lock_guard lock(mutex);
            progress = std::pair {state, fraction};
            target = window;
        }
        if (target)
            ::PostMessageW(target, k_reply_ready, 0, 0);
    }

    std::deque<Outgoing> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(messages, {});
    }

    std::optional<std::pair<TaskProgress, double>> take_progress()
    {
        std::lock_guard lock(mutex);
        return std::exchange(progress, std::nullopt);
    }
};

// Everything the window procedure and the view's handlers need, alive from `run_shell` to its
// return.
struct Shell {
    const ShellConfig* config = nullptr;
    PageCommandHandler handler;
    BackEnd back_end = webview2_back_end();
    std::wstring first_uri;
    HWND window = nullptr;
    std::shared_ptr<ReplyQueue> replies = std::make_shared<ReplyQueue>();
    Com<wv::ICoreWebView2Environment> environment;
    Com<wv::ICoreWebView2Controller> controller;
    Com<wv::ICoreWebView2> view;
    // The taskbar button's progress, made when a task first moves; it stays empty where the
    // system has no taskbar list (Wine may lack one), and the task is then only shown in the page.
    Com<taskbar::ITaskbarList3> taskbar;
    bool taskbar_tried = false;
    // Why the window could not be set up; it is closed then, and run_shell reports this.
    std::optional<std::string> failure;
};

// GetDpiForWindow and AdjustWindowRectExForDpi came with Windows 10 1607; on older systems the
// window is laid out at 96 dots per inch, which is what they scale by.
UINT dpi_for(HWND window)
{
    using Function = UINT(WINAPI*)(HWND);
    static auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    UINT dpi = function ? function(window) : 0;
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The outer size of a window whose client area is `width` by `height` logical pixels.
SIZE outer_size(HWND window, int width, int height)
{
    using Function = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    UINT dpi = dpi_for(window);
    RECT rect {0, 0, ::MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
        ::MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
    if (function)
        function(&rect, k_window_style, FALSE, k_window_ex_style, dpi);
    else
        ::AdjustWindowRectEx(&rect, k_window_style, FALSE, k_window_ex_style);
    return SIZE {rect.right - rect.left, rect.bottom - rect.top};
}

void fit_view(Shell& shell)
{
    if (!shell.controller)
        return;
    RECT client {};
    ::GetClientRect(shell.window, &client);
    shell.controller->put_Bounds(client);
}

void give_up(Shell& shell, std::string failure)
{
    if (!shell.failure)
        shell.failure = std::move(failure);
    if (shell.window)
        ::DestroyWindow(shell.window);
}

std::string current_document(Shell& shell);

void show_task_progress(Shell& shell, TaskProgress state, double fraction)
{
    if (!shell.taskbar_tried) {
        shell.taskbar_tried = true;
        Com<taskbar::ITaskbarList3> list;
        if (SUCCEEDED(
                ::CoCreateInstance(taskbar::k_taskbar_list_class, nullptr, CLSCTX_INPROC_SERVER,
                    taskbar::ITaskbarList3::k_iid, reinterpret_cast<void**>(list.put())))
            && SUCCEEDED(list->HrInit()))
            shell.taskbar.keep(list.get());
    }
    if (!shell.taskbar)
        return;
    if (state == TaskProgress::none) {
        shell.taskbar->SetProgressState(shell.window, taskbar::TBPF_NOPROGRESS);
        return;
    }
    constexpr ULONGLONG k_steps = 1000;
    auto done = static_cast<ULONGLONG>(std::clamp(fraction, 0.0, 1.0) * k_steps);
    shell.taskbar->SetProgressState(
        shell.window, state == TaskProgress::error ? taskbar::TBPF_ERROR : taskbar::TBPF_NORMAL);
    shell.taskbar->SetProgressValue(shell.window, done, k_steps);
}

void post_replies(Shell& shell)
{
    for (const Outgoing& outgoing : shell.replies->take()) {
        if (!shell.view)
            continue;
        if (outgoing.event && !is_launcher_address(shell.back_end.origin, current_document(shell)))
            continue;
        shell.view->PostWebMessageAsJson(base::windows::utf16_of(outgoing.message).c_str());
    }
    if (auto progress = shell.replies->take_progress())
        show_task_progress(shell, progress->first, progress->second);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(
            window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* shell = reinterpret_cast<Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!shell)
        return ::DefWindowProcW(window, message, wparam, lparam);

    switch (message) {
    case WM_GETMINMAXINFO: {
        SIZE minimum = outer_size(window, shell->config->min_width, shell->config->min_height);
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = POINT {minimum.cx, minimum.cy};
        return 0;
    }
    case WM_DPICHANGED: {
        // The system suggests the window's new place and size at the new scale.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
            suggested->right - suggested->left, suggested->bottom - suggested->top,
            SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        fit_view(*shell);
        return 0;
    case WM_MOVE:
        // The view's pop-ups (a select's list, a script dialog) are placed by the parent's
        // position, which it only learns when told.
        if (shell->controller)
            shell->controller->NotifyParentWindowPositionChanged();
        return 0;
    case k_reply_ready:
        post_replies(*shell);
        return 0;
    case WM_DESTROY: {
        {
            std::lock_guard lock(shell->replies->mutex);
            shell->replies->window = nullptr;
        }
        if (shell->controller)
            shell->controller->Close();
        ::PostQuitMessage(0);
        return 0;
    }
    default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

Result<void> create_window(Shell& shell)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(k_icon_group));
    window_class.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(k_icon_group),
        IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = k_window_class;
    if (!::RegisterClassExW(&window_class))
        return fail("cannot register the window class: " + base::last_os_error_text());

    // The window is made hidden at the system's default place, then given its size at the
    // scale of the monitor it landed on, and only then shown.
    std::wstring title = base::windows::utf16_of(shell.config->title);
    shell.window = ::CreateWindowExW(k_window_ex_style, k_window_class, title.c_str(),
        k_window_style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
        nullptr, instance, &shell);
    if (!shell.window)
        return fail("cannot create the window: " + base::last_os_error_text());
    {
        std::lock_guard lock(shell.replies->mutex);
        shell.replies->window = shell.window;
    }
    // The taskbar and the switcher ask the window for its icons, not its class.
    ::SendMessageW(
        shell.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window_class.hIcon));
    ::SendMessageW(
        shell.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window_class.hIconSm));
    SIZE size = outer_size(shell.window, shell.config->width, shell.config->height);
    ::SetWindowPos(
        shell.window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(shell.window, SW_SHOWDEFAULT);
    ::UpdateWindow(shell.window);
    return {};
}

// ---------------------------------------------------------------------------------------------
// The view.

HRESULT on_resource_request(Shell& shell, wv::ICoreWebView2WebResourceRequestedEventArgs* args)
{
    Com<wv::ICoreWebView2WebResourceRequest> request;
    TaskText uri;
    if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(uri.put())))
        return S_OK;
    auto answer = answer_asset(shell.back_end.origin, shell.config->assets, uri.utf8());
    std::string_view bytes;
    int status = 404;
    std::wstring reason = L"Not Found";
    std::wstring headers = L"Content-Type: text/plain; charset=utf-8";
    std::string missing;
    if (answer) {
        bytes = answer->bytes;
        status = answer->status;
        reason = base::windows::utf16_of(answer->reason);
        headers = L"Content-Type: " + base::windows::utf16_of(answer->content_type);
    } else {
        missing = answer.error();
        bytes = missing;
    }
    // The stream copies the bytes, so it stays good however long the view keeps it.
    Com<IStream> content;
    *content.put() = ::SHCreateMemStream(
        reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    if (!content)
        return E_OUTOFMEMORY;
    Com<wv::ICoreWebView2WebResourceResponse> response;
    HRESULT created = shell.environment->CreateWebResourceResponse(
        content.get(), status, reason.c_str(), headers.c_str(), response.put());
    if (FAILED(created))
        return created;
    return args->put_Response(response.get());
}

HRESULT on_web_message(Shell& shell, wv::ICoreWebView2WebMessageReceivedEventArgs* args)
{
    TaskText source;
    TaskText json;
    if (FAILED(args->get_Source(source.put())) || FAILED(args->get_WebMessageAsJson(json.put())))
        return S_OK;
    // The channel is open to every document the view shows, so the bridge checks the sender;
    // navigation away from the launcher is refused as well, so this is the second of two locks.
    std::shared_ptr<ReplyQueue> replies = shell.replies;
    answer_page_message(shell.back_end, shell.handler, source.utf8(), json.utf8(),
        [replies](Reply reply) { replies->push(std::move(reply.text)); });
    return S_OK;
}

std::string current_document(Shell& shell)
{
    TaskText source;
    if (!shell.view || FAILED(shell.view->get_Source(source.put())))
        return {};
    return source.utf8();
}

void open_outside(const std::string& uri)
{
    auto opened = system::open_uri(uri);
    // A windowed program has nowhere else to show this.
    if (!opened)
        system::write_standard_error("cannot open " + uri + ": " + opened.error() + "\n");
}

HRESULT on_navigation_starting(Shell& shell, wv::ICoreWebView2NavigationStartingEventArgs* args)
{
    TaskText uri;
    BOOL user = FALSE;
    BOOL redirected = FALSE;
    if (FAILED(args->get_Uri(uri.put()))) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    args->get_IsUserInitiated(&user);
    args->get_IsRedirected(&redirected);
    std::string target = uri.utf8();
    std::string document = current_document(shell);
    Navigation navigation;
    navigation.target = target;
    // WebView2 does not say how a navigation began beyond whether a person's gesture started
    // it; a redirect is never a link the person followed.
    navigation.kind = user && !redirected ? NavigationKind::link_click : NavigationKind::other;
    navigation.user_gesture = user && !redirected;
    navigation.document = document;
    NavigationVerdict verdict = decide_navigation(shell.back_end.origin, navigation);
    if (verdict == NavigationVerdict::stay)
        return S_OK;
    args->put_Cancel(TRUE);
    if (verdict == NavigationVerdict::open_externally)
        open_outside(target);
    return S_OK;
}

HRESULT on_new_window(Shell& shell, wv::ICoreWebView2NewWindowRequestedEventArgs* args)
{
    // The launcher has one window: the view never opens another, whatever is decided below.
    args->put_Handled(TRUE);
    TaskText uri;
    BOOL user = FALSE;
    if (FAILED(args->get_Uri(uri.put())))
        return S_OK;
    args->get_IsUserInitiated(&user);
    std::string target = uri.utf8();
    std::string document = current_document(shell);
    Navigation navigation {target, NavigationKind::new_window, user != FALSE, document};
    if (decide_navigation(shell.back_end.origin, navigation) == NavigationVerdict::open_externally)
        open_outside(target);
    return S_OK;
}

void apply_settings(wv::ICoreWebView2* view)
{
    Com<wv::ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.put())))
        return;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    // alert() and confirm() show the view's own dialogs, as they do in WebKitGTK.
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    // Ctrl with plus, minus or the mouse wheel must not zoom the page.
    settings->put_IsZoomControlEnabled(FALSE);
#ifdef NDEBUG
    settings->put_AreDevToolsEnabled(FALSE);
#endif
    // The view's own keyboard shortcuts stay on; only zooming is taken away, above.
    Com<wv::ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(
            wv::ICoreWebView2Settings3::k_iid, reinterpret_cast<void**>(settings3.put()))))
        settings3->put_AreBrowserAcceleratorKeysEnabled(TRUE);
    Com<wv::ICoreWebView2Settings5> settings5;
    if (SUCCEEDED(settings->QueryInterface(
            wv::ICoreWebView2Settings5::k_iid, reinterpret_cast<void**>(settings5.put()))))
        settings5->put_IsPinchZoomEnabled(FALSE);
}

HRESULT set_up_view(Shell& shell)
{
    wv::ICoreWebView2* view = shell.view.get();
    apply_settings(view);
    EventRegistrationToken token {};

    std::wstring filter = base::windows::utf16_of(origin_text(shell.back_end.origin) + "/*");
    HRESULT result = view->AddWebResourceRequestedFilter(
        filter.c_str(), wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(result))
        return result;
    Shell* state = &shell;
    auto* resources = callback<wv::ICoreWebView2WebResourceRequestedEventHandler>(std::function(
        [state](wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_resource_request(*state, args);
        }));
    result = view->add_WebResourceRequested(resources, &token);
    resources->Release();
    if (FAILED(result))
        return result;

    auto* messages = callback<wv::ICoreWebView2WebMessageReceivedEventHandler>(std::function(
        [state](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_web_message(*state, args);
        }));
    result = view->add_WebMessageReceived(messages, &token);
    messages->Release();
    if (FAILED(result))
        return result;

    auto* navigations = callback<wv::ICoreWebView2NavigationStartingEventHandler>(std::function(
        [state](wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs* args) {
            return on_navigation_starting(*state, args);
        }));
    result = view->add_NavigationStarting(navigations, &token);
    // A frame's navigation is held to the same rule: the page has no frames of other origins.
    if (SUCCEEDED(result))
        result = view->add_FrameNavigationStarting(navigations, &token);
    navigations->Release();
    if (FAILED(result))
        return result;

    auto* windows_asked = callback<wv::ICoreWebView2NewWindowRequestedEventHandler>(std::function(
        [state](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
            return on_new_window(*state, args);
        }));
    result = view->add_NewWindowRequested(windows_asked, &token);
    windows_asked->Release();
    if (FAILED(result))
        return result;

    // The wrapper runs before the page's own scripts in every document; it posts through the
    // view's message channel and takes its replies from there.
    std::wstring bridge = base::windows::utf16_of(bridge_script(shell.back_end.transport));
    result = view->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), nullptr);
    if (FAILED(result))
        return result;
    return view->Navigate(shell.first_uri.c_str());
}

HRESULT on_controller(Shell& shell, HRESULT result, wv::ICoreWebView2Controller* controller)
{
    if (FAILED(result) || !controller) {
        give_up(
            shell, "cannot create the web view: " + hresult_text(FAILED(result) ? result : E_FAIL));
        return S_OK;
    }
    shell.controller.keep(controller);
    result = controller->get_CoreWebView2(shell.view.put());
    if (SUCCEEDED(result))
        result = set_up_view(shell);
    if (FAILED(result)) {
        give_up(shell, "cannot set up the web view: " + hresult_text(result));
        return S_OK;
    }
    fit_view(shell);
    controller->put_IsVisible(TRUE);
    controller->MoveFocus(wv::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    // Replies that were finished before the view existed can go now.
    post_replies(shell);
    return S_OK;
}

HRESULT on_environment(Shell& shell, HRESULT result, wv::ICoreWebView2Environment* environment)
{
    if (FAILED(result) || !environment) {
        give_up(shell,
            "cannot start the WebView2 Runtime: " + hresult_text(FAILED(result) ? result : E_FAIL));
        return S_OK;
    }
    shell.environment.keep(environment);
    Shell* state = &shell;
    auto* handler = callback<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        std::function([state](HRESULT created, wv::ICoreWebView2Controller* controller) {
            return on_controller(*state, created, controller);
        }));
    result = environment->CreateCoreWebView2Controller(shell.window, handler);
    handler->Release();
    if (FAILED(result))
        give_up(shell, "cannot create the web view: " + hresult_text(result));
    return S_OK;
}

Result<void> start_environment(Shell& shell, const Runtime& runtime)
{
    std::error_code error;
    std::filesystem::create_directories(shell.config->data_folder, error);
    if (error)
        return fail("cannot create " + base::windows::utf8_of_path(shell.config->data_folder) + ": "
            + base::os_error_text(error));
    std::wstring data_folder = shell.config->data_folder.wstring();

    Shell* state = &shell;
    auto* handler = callback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        std::function([state](HRESULT created, wv::ICoreWebView2Environment* environment) {
            return on_environment(*state, created, environment);
        }));
    auto* options = new EnvironmentOptions();
    HRESULT result = E_FAIL;
    if (runtime.loader) {
        result = runtime.loader(nullptr, data_folder.c_str(), options, handler);
    } else {
        // The flag is passed as the open reimplementations of the loader pass it.
        result = runtime.runtime(
            true, wv::RuntimeLocation::installed, data_folder.c_str(), options, handler);
    }
    options->Release();
    handler->Release();
    if (FAILED(result))
        return fail("cannot start the WebView2 Runtime: " + hresult_text(result));
    return {};
}

// Holds COM on the window thread for the length of the shell. WebView2 asks for a
// single-threaded apartment.
class ComApartment {
public:
    ComApartment()
        : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
    {
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (SUCCEEDED(m_result))
            ::CoUninitialize();
    }
    HRESULT result() const { return m_result; }

private:
    HRESULT m_result;
};

} // namespace

Result<int> run_shell(const ShellConfig& config, PageCommandHandler handler)
{
    ComApartment apartment;
    if (FAILED(apartment.result()))
        return fail("cannot start COM on the window thread: " + hresult_text(apartment.result()));
    Runtime runtime = QB_TRY(find_runtime());

    Shell shell;
    shell.config = &config;
    shell.handler = std::move(handler);
    shell.first_uri
        = base::windows::utf16_of(origin_text(shell.back_end.origin) + config.first_page);
    // The taskbar groups the launcher's windows, and pins it, under the program's own name
    // rather than under the executable's path, which changes with every self-update's previous
    // copy. A refusal only loses that grouping.
    std::wstring application_id = base::windows::utf16_of(config.application_id);
    (void)::SetCurrentProcessExplicitAppUserModelID(application_id.c_str());

    QB_TRY(create_window(shell));
    if (config.notices) {
        std::shared_ptr<ReplyQueue> replies = shell.replies;
        config.notices->connect({[replies](std::string name, std::string data_json) {
                                     replies->push(page_event_message(name, data_json), true);
                                 },
            [replies](TaskProgress state, double fraction) { replies->show(state, fraction); }});
    }
    auto started = start_environment(shell, runtime);
    if (!started) {
        ::DestroyWindow(shell.window);
        return started.take_error();
    }

    MSG message {};
    int status = 0;
    while (true) {
        BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == -1)
            return fail("the window's message loop failed: " + base::last_os_error_text());
        if (got == 0) {
            status = static_cast<int>(message.wParam);
            break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    if (config.notices)
        config.notices->disconnect();
    shell.taskbar.reset();
    shell.view.reset();
    shell.controller.reset();
    shell.environment.reset();
    if (shell.failure)
        return fail(*shell.failure);
    return status;
}

} // namespace qb::shell
