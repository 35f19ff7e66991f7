// The Windows window: the real quellbrand.exe, its real Win32 window and Wine, with a stand-in
// for the Microsoft Edge WebView2 Runtime (tests/support/webview2_standin), which cannot exist
// on these machines. The stand-in raises the view's events as the runtime would, following a
// scenario the test writes, and records what the shell did in answer.
//
// The registry cases write the runtime's registration under HKEY_CURRENT_USER of the shared Wine
// prefix, so these tests run one at a time (RUN_SERIAL) and remove it again.

#include "../support/temp_folder.h"
#include "base/json.h"
#include "shell/bridge.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

using namespace std::chrono_literals;
using qb::test::read_file;
using qb::test::TempFolder;
using qb::test::write_file;

constexpr wchar_t k_client_key[]
    = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr char k_origin[] = "http://quellbrand.localhost";
constexpr char k_missing_runtime[]
    = "launcher startup failed: the Microsoft Edge WebView2 Runtime is missing; install it from "
      "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// The build hands over its own paths; under Wine a path from the root is one on drive Z:.
std::filesystem::path host_path(const char* path)
{
    std::string text = path;
    if (!text.empty() && text.front() == '/')
        text = "Z:" + text;
    return std::filesystem::path(std::wstring(text.begin(), text.end()));
}

std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

void remove_registration()
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, k_client_key);
}

void register_runtime(const std::string& version, const std::filesystem::path& location)
{
    std::wstring pv = wide(version);
    std::wstring where = location.wstring();
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, k_client_key, L"pv", REG_SZ, pv.c_str(),
                  static_cast<DWORD>((pv.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, k_client_key, L"location", REG_SZ, where.c_str(),
                  static_cast<DWORD>((where.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
}

// Gives one registry value of the shared prefix a value for the length of a test, and puts the
// old one back (or removes the value again) at the end.
class RegistryOverride {
public:
    RegistryOverride(HKEY root, const wchar_t* key, const wchar_t* name, DWORD type,
        const void* data, DWORD size)
        : m_root(root)
        , m_key(key)
        , m_name(name ? name : L"")
    {
        DWORD bytes = 0;
        if (::RegGetValueW(root, key, name, RRF_RT_ANY | RRF_NOEXPAND, &m_type, nullptr, &bytes)
            == ERROR_SUCCESS) {
            std::vector<BYTE> old(bytes);
            if (::RegGetValueW(
                    root, key, name, RRF_RT_ANY | RRF_NOEXPAND, &m_type, old.data(), &bytes)
                == ERROR_SUCCESS)
                m_old = std::move(old);
        }
        EXPECT_EQ(::RegSetKeyValueW(root, key, name, type, data, size), ERROR_SUCCESS);
    }
    ~RegistryOverride()
    {
        const wchar_t* name = m_name.empty() ? nullptr : m_name.c_str();
        if (m_old) {
            ::RegSetKeyValueW(m_root, m_key.c_str(), name, m_type, m_old->data(),
                static_cast<DWORD>(m_old->size()));
        } else {
            ::RegDeleteKeyValueW(m_root, m_key.c_str(), name);
        }
    }
    RegistryOverride(const RegistryOverride&) = delete;
    RegistryOverride& operator=(const RegistryOverride&) = delete;

private:
    HKEY m_root;
    std::wstring m_key;
    std::wstring m_name;
    DWORD m_type = REG_NONE;
    std::optional<std::vector<BYTE>> m_old;
};

// Puts a program of the test's own in place of the prefix's handler of https addresses, which
// the system opener starts. Wine reads the handler from the machine's classes only, so that is
// where it goes.
class HttpsHandler {
public:
    explicit HttpsHandler(const std::filesystem::path& program)
        : m_command(L"\"" + program.wstring() + L"\" \"%1\"")
        , m_override(HKEY_LOCAL_MACHINE, L"Software\\Classes\\https\\shell\\open\\command", nullptr,
              REG_SZ, m_command.c_str(),
              static_cast<DWORD>((m_command.size() + 1) * sizeof(wchar_t)))
    {
    }

private:
    std::wstring m_command;
    RegistryOverride m_override;
};

struct Launch {
    PROCESS_INFORMATION process {};
    bool started = false;
};

struct WindowFinder {
    DWORD process_id = 0;
    HWND found = nullptr;
};

BOOL CALLBACK find_window(HWND window, LPARAM data)
{
    auto* finder = reinterpret_cast<WindowFinder*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == finder->process_id && ::IsWindowVisible(window)) {
        finder->found = window;
        return FALSE;
    }
    return TRUE;
}

int scaled(int logical, HWND window)
{
    UINT dpi = ::GetDpiForWindow(window);
    return ::MulDiv(logical, static_cast<int>(dpi ? dpi : 96), 96);
}

class WebView2Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        remove_registration();
        std::filesystem::create_directories(m_folder / "record");
        std::filesystem::create_directories(m_folder / "game");
        std::filesystem::create_directories(m_folder / "app");
        std::filesystem::copy_file(host_path(QB_LAUNCHER), m_folder / "app" / "quellbrand.exe");
    }

    void TearDown() override
    {
        remove_registration();
        if (m_launch.started) {
            if (::WaitForSingleObject(m_launch.process.hProcess, 0) == WAIT_TIMEOUT)
                ::TerminateProcess(m_launch.process.hProcess, 99);
            ::WaitForSingleObject(m_launch.process.hProcess, 10000);
            ::CloseHandle(m_launch.process.hProcess);
            ::CloseHandle(m_launch.process.hThread);
        }
    }

    std::filesystem::path standin() const { return host_path(QB_WEBVIEW2_STANDIN); }

    void place_loader()
    {
        std::filesystem::copy_file(standin(), m_folder / "app" / "WebView2Loader.dll");
    }

    void write_scenario(const std::string& text)
    {
        write_file(m_folder / "record" / "scenario.txt", text);
    }

    // Starts the copied launcher with its standard error in a file, its storage in the test's
    // folder and its host on a port where nothing listens.
    void start()
    {
        ::SetEnvironmentVariableW(L"QB_WEBVIEW2_STANDIN_DIR", (m_folder / "record").c_str());
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", (m_folder / "local").c_str());
        ::SetEnvironmentVariableW(L"QB_GAME_DIR", (m_folder / "game").c_str());
        ::SetEnvironmentVariableW(L"QB_API", L"http://127.0.0.1:9");
        SECURITY_ATTRIBUTES inherit {sizeof(inherit), nullptr, TRUE};
        HANDLE error_file = ::CreateFileW((m_folder / "stderr.txt").c_str(), GENERIC_WRITE,
            FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(error_file, INVALID_HANDLE_VALUE);
        STARTUPINFOW startup {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = error_file;
        startup.hStdOutput = error_file;
        std::wstring executable = (m_folder / "app" / "quellbrand.exe").wstring();
        std::wstring command_line = L"\"" + executable + L"\"";
        BOOL created = ::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr,
            TRUE, 0, nullptr, (m_folder / "app").c_str(), &startup, &m_launch.process);
        ::CloseHandle(error_file);
        ASSERT_TRUE(created) << ::GetLastError();
        m_launch.started = true;
    }

    // The exit status, once the launcher has ended by itself.
    DWORD wait_for_exit()
    {
        EXPECT_EQ(::WaitForSingleObject(m_launch.process.hProcess, 60000), WAIT_OBJECT_0);
        DWORD status = 0;
        ::GetExitCodeProcess(m_launch.process.hProcess, &status);
        return status;
    }

    std::string record() const { return read_file(m_folder / "record" / "record.txt"); }
    std::string standard_error() const { return read_file(m_folder / "stderr.txt"); }
    std::string body(const std::string& name) const
    {
        return read_file(m_folder / "record" / name);
    }

    // Waits until the record holds `line`, or the launcher has ended, or a minute has passed.
    bool wait_for_line(const std::string& line)
    {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& recorded : lines_of(record())) {
                if (recorded == line)
                    return true;
            }
            if (::WaitForSingleObject(m_launch.process.hProcess, 0) == WAIT_OBJECT_0)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The first recorded line that starts with `prefix`, or an empty text.
    std::string line_starting(const std::string& prefix) const
    {
        for (const std::string& line : lines_of(record())) {
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        return {};
    }

    HWND launcher_window()
    {
        WindowFinder finder {m_launch.process.dwProcessId, nullptr};
        ::EnumWindows(find_window, reinterpret_cast<LPARAM>(&finder));
        return finder.found;
    }

    void close_and_expect_success()
    {
        HWND window = launcher_window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
        EXPECT_EQ(wait_for_exit(), 0u) << standard_error();
        EXPECT_NE(line_starting("closed"), "") << record();
    }

    TempFolder m_folder;
    Launch m_launch;
};

// A command message as the page's wrapper posts it.
std::string message_step(
    const std::string& source, int id, const std::string& name, const std::string& arguments_json)
{
    std::string command = "{\"name\":" + qb::json::quote(name)
        + ",\"args\":" + qb::json::quote(arguments_json) + "}";
    return "message " + source + " {\"id\":" + std::to_string(id)
        + ",\"message\":" + qb::json::quote(command) + "}\n";
}

struct PageFile {
    const char* name;
    const char* content_type;
};

constexpr PageFile k_page_files[] = {
    {"index.html", "text/html; charset=utf-8"},
    {"app.js", "text/javascript; charset=utf-8"},
    {"style.css", "text/css; charset=utf-8"},
    {"quellbrand.png", "image/png"},
    {"chakra-petch.woff2", "font/woff2"},
    {"space-grotesk.woff2", "font/woff2"},
    {"ibm-plex-mono.woff2", "font/woff2"},
    {"chakra-petch-LICENSE.txt", "text/plain; charset=utf-8"},
    {"space-grotesk-LICENSE.txt", "text/plain; charset=utf-8"},
    {"ibm-plex-mono-LICENSE.txt", "text/plain; charset=utf-8"},
};

TEST_F(WebView2Window, shows_the_launcher_page_and_carries_its_commands)
{
    place_loader();
    std::string page = std::string(k_origin) + "/index.html";
    std::string scenario;
    for (const PageFile& file : k_page_files) {
        if (std::string(file.name) != "index.html")
            scenario += "request " + std::string(k_origin) + "/" + file.name + "\n";
    }
    scenario += "request " + std::string(k_origin) + "/missing.txt\n";
    scenario += message_step(page, 1, "library", "{}");
    scenario += message_step(page, 2, "Library", "{}");
    scenario += message_step(page, 3, "update", "{\"download\":\"false\"}");
    scenario += message_step(page, 4, "update", "{\"download\":false}");
    scenario += message_step("https://evil.example/index.html", 5, "library", "{}");
    // A launcher address with a port is another origin.
    scenario += message_step("http://quellbrand.localhost:8080/index.html", 6, "library", "{}");
    scenario += "await-replies 6\n";
    scenario += "navigate https://evil.example/ 0\n";
    scenario += "navigate file:///C:/windows/win.ini 1\n";
    scenario += "frame-navigate https://evil.example/frame\n";
    scenario += "new-window https://evil.example/ 0\n";
    scenario += "navigate " + std::string(k_origin) + "/index.html#top 0\n";
    scenario += "done\n";
    write_scenario(scenario);
    start();
    ASSERT_TRUE(wait_for_line("done")) << record() << standard_error();

    // The window: its title, its inner size at the monitor's scale, and a frame that resizes and
    // maximizes. (Its icon is not asked for here: under Wine, GetClassLongPtr and WM_GETICON
    // from another process gave no icon even though the shell loads both sizes of it;
    // docs/windows.md has the icon on the check list for a real machine.)
    HWND window = launcher_window();
    ASSERT_NE(window, nullptr);
    std::array<wchar_t, 64> title {};
    ::GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
    EXPECT_EQ(std::wstring(title.data()), L"Quellbrand Games");
    RECT client {};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, scaled(1180, window));
    EXPECT_EQ(client.bottom, scaled(790, window));
    LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_CAPTION);

    // The view fills the client area.
    EXPECT_NE(line_starting("bounds 0 0 " + std::to_string(client.right) + " "
                  + std::to_string(client.bottom)),
        "")
        << record();

    // Smaller than the minimum is refused; the view follows the new size.
    ::SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, scaled(820, window));
    EXPECT_EQ(client.bottom, scaled(600, window));
    EXPECT_TRUE(wait_for_line(
        "bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom)))
        << record();

    // The runtime was reached through the loader beside the executable, from a single-threaded
    // apartment, with the user's own persistent data folder and the oldest runtime it needs.
    std::string data_folder = (m_folder / "local" / "Quellbrand" / "Data").string();
    EXPECT_EQ(
        line_starting("entry "), "entry loader data=" + data_folder + " target=92.0.902.49 sta=1");
    EXPECT_TRUE(std::filesystem::is_directory(m_folder / "local" / "Quellbrand" / "Data"));
    EXPECT_EQ(line_starting("controller "), "controller Quellbrand Games");

    // The settings the page relies on.
    for (const char* setting : {"setting IsZoomControlEnabled 0", "setting IsStatusBarEnabled 0",
             "setting AreHostObjectsAllowed 0", "setting IsPinchZoomEnabled 0",
             "setting AreDefaultScriptDialogsEnabled 1", "setting IsScriptEnabled 1",
             "setting IsWebMessageEnabled 1", "setting AreBrowserAcceleratorKeysEnabled 1"})
        EXPECT_NE(line_starting(setting), "") << setting << "\n" << record();
#ifndef NDEBUG
    // The developer tools are left at the view's default, on, in a build with assertions; only
    // a release build (NDEBUG, as the windows-release preset builds) turns them off.
    EXPECT_EQ(line_starting("setting AreDevToolsEnabled"), "") << record();
#endif

    // The page's own requests alone are the shell's to answer, and every document runs the
    // bridge's wrapper for the view's message channel.
    EXPECT_NE(line_starting("filter http://quellbrand.localhost/* 0"), "") << record();
    std::string script_line = line_starting("document-script ");
    ASSERT_NE(script_line, "");
    EXPECT_EQ(body(script_line.substr(16)),
        qb::shell::bridge_script({qb::shell::ReplyForm::reply_message, "window.chrome.webview"}));

    // The first page, then every page file with its bytes and its content type, and no
    // content security policy; a path outside the table is not found.
    EXPECT_NE(line_starting("navigate " + page), "");
    EXPECT_NE(line_starting("navigation " + page + " allowed"), "");
    for (const PageFile& file : k_page_files) {
        std::string prefix = "resource " + std::string(k_origin) + "/" + file.name + " ";
        std::string line = line_starting(prefix);
        ASSERT_NE(line, "") << file.name << "\n" << record();
        std::istringstream words(line.substr(prefix.size()));
        std::string status, body_name;
        words >> status >> body_name;
        EXPECT_EQ(status, "200") << file.name;
        EXPECT_EQ(line.substr(line.find(" OK | ")),
            std::string(" OK | Content-Type: ") + file.content_type)
            << file.name;
        EXPECT_EQ(body(body_name), read_file(host_path(QB_WEB_DIR) / file.name)) << file.name;
    }
    std::string missing = line_starting("resource " + std::string(k_origin) + "/missing.txt ");
    EXPECT_NE(missing.find(" 404 "), std::string::npos) << missing;
    EXPECT_NE(
        missing.find("Not Found | Content-Type: text/plain; charset=utf-8"), std::string::npos)
        << missing;

    // The bridge: a command, a name in the wrong case, a mistyped argument, an update answered
    // from its worker, and the same command from documents of other origins.
    std::string library = line_starting("reply {\"id\":1,");
    EXPECT_EQ(library.rfind("reply {\"id\":1,\"ok\":true,\"value\":\"[{", 0), 0u) << record();
    EXPECT_NE(library.find("\\\"id\\\":\\\"bf1942\\\""), std::string::npos) << library;
    EXPECT_EQ(line_starting("reply {\"id\":2,"),
        "reply {\"id\":2,\"ok\":false,\"error\":\"command \\\"Library\\\" not found\"}");
    EXPECT_EQ(line_starting("reply {\"id\":3,"),
        "reply {\"id\":3,\"ok\":false,\"error\":\"command \\\"update\\\" needs argument "
        "\\\"download\\\" to be a boolean, not a string\"}");
    EXPECT_EQ(line_starting("reply-off-thread"), "") << record();
    // Nothing listens at the host, so the run fails, on its worker, with the client's text.
    EXPECT_NE(line_starting("reply {\"id\":4,\"ok\":false,\"error\":\""), "") << record();
    for (int id : {5, 6})
        EXPECT_EQ(line_starting("reply {\"id\":" + std::to_string(id) + ","),
            "reply {\"id\":" + std::to_string(id)
                + ",\"ok\":false,\"error\":\"command refused for this page\"}");

    // Navigations away are cancelled, a new window is never opened, and the launcher's own
    // origin stays open.
    EXPECT_NE(line_starting("navigation https://evil.example/ cancelled"), "") << record();
    EXPECT_NE(line_starting("navigation file:///C:/windows/win.ini cancelled"), "") << record();
    EXPECT_NE(line_starting("frame-navigation https://evil.example/frame cancelled"), "")
        << record();
    EXPECT_NE(line_starting("new-window https://evil.example/ handled"), "") << record();
    EXPECT_EQ(line_starting("new-window-given"), "");
    EXPECT_NE(line_starting("navigation " + page + "#top allowed"), "") << record();

    close_and_expect_success();
    EXPECT_EQ(standard_error(), "");
}

TEST_F(WebView2Window, links_a_person_follows_go_to_the_system_opener)
{
    HttpsHandler handler(host_path(QB_WEBVIEW2_OPENED));
    std::filesystem::path opened = m_folder / "opened.txt";
    ::SetEnvironmentVariableW(L"QB_OPENED_RECORD", opened.c_str());
    place_loader();
    // Script alone opens nothing; a person's link and a person's new window do.
    write_scenario("navigate https://example.com/by-script 0\n"
                   "new-window https://example.com/popup 0\n"
                   "navigate https://example.com/news 1\n"
                   "new-window https://example.com/event 1\n"
                   "done\n");
    start();
    ASSERT_TRUE(wait_for_line("done")) << record() << standard_error();
    for (const char* line : {"navigation https://example.com/by-script cancelled",
             "new-window https://example.com/popup handled",
             "navigation https://example.com/news cancelled",
             "new-window https://example.com/event handled"})
        EXPECT_NE(line_starting(line), "") << line << "\n" << record();

    // The browser runs on its own; give it a moment, then take what it wrote down.
    std::vector<std::string> addresses;
    for (int wait = 0; wait < 200 && addresses.size() < 2; ++wait) {
        std::this_thread::sleep_for(50ms);
        addresses = lines_of(read_file(opened));
    }
    std::this_thread::sleep_for(500ms);
    addresses = lines_of(read_file(opened));
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses,
        (std::vector<std::string> {"https://example.com/event", "https://example.com/news"}));
    close_and_expect_success();
    EXPECT_EQ(standard_error(), "");
}

// Wine takes the display's scale from the prefix when a program starts, so a launcher started
// after the change runs at that scale, as on a real monitor set to it. The test display is
// 1600 x 1000, where a window of 150 % would not fit and is cut to the screen by the system, so
// the scale here is 112.5 % (108 dots per inch); docs/windows.md has 150 % for a real machine.
TEST_F(WebView2Window, the_window_is_sized_for_the_display_scale)
{
    DWORD dpi = 108;
    RegistryOverride scale(
        HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
    place_loader();
    write_scenario("done\n");
    start();
    ASSERT_TRUE(wait_for_line("done")) << record() << standard_error();
    HWND window = launcher_window();
    ASSERT_NE(window, nullptr);
    // 1180 x 790 and 820 x 600 logical pixels, times 1.125, rounded.
    RECT client {};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1328);
    EXPECT_EQ(client.bottom, 889);
    EXPECT_NE(line_starting("bounds 0 0 1328 889"), "") << record();
    ::SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 923);
    EXPECT_EQ(client.bottom, 675);
    close_and_expect_success();
}

TEST_F(WebView2Window, the_installed_runtime_is_found_through_its_registration)
{
    std::filesystem::path runtime = m_folder / "runtime";
    std::filesystem::path library
        = runtime / "120.0.2210.91" / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
    std::filesystem::create_directories(library.parent_path());
    std::filesystem::copy_file(standin(), library);
    register_runtime("120.0.2210.91", runtime);
    write_scenario(message_step(std::string(k_origin) + "/index.html", 1, "library", "{}")
        + "await-replies 1\ndone\n");
    start();
    ASSERT_TRUE(wait_for_line("done")) << record() << standard_error();
    EXPECT_EQ(line_starting("entry ").rfind("entry runtime ", 0), 0u) << record();
    EXPECT_EQ(line_starting("unexpected-location"), "");
    EXPECT_NE(line_starting("reply {\"id\":1,\"ok\":true,"), "") << record();
    close_and_expect_success();
}

struct MissingRuntime {
    const char* what;
    // The registered version, or none.
    const char* version;
    bool library_there;
    const char* reason;

    friend void PrintTo(const MissingRuntime& missing, std::ostream* out) { *out << missing.what; }
};

class WebView2Absent : public WebView2Window,
                       public ::testing::WithParamInterface<MissingRuntime> { };

TEST_P(WebView2Absent, the_launcher_stops_and_says_where_to_get_the_runtime)
{
    const MissingRuntime& missing = GetParam();
    std::filesystem::path runtime = m_folder / "runtime";
    if (missing.version) {
        std::filesystem::path library
            = runtime / missing.version / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
        if (missing.library_there) {
            std::filesystem::create_directories(library.parent_path());
            std::filesystem::copy_file(standin(), library);
        }
        register_runtime(missing.version, runtime);
    }
    start();
    EXPECT_EQ(wait_for_exit(), 101u);
    std::string reason = missing.reason;
    if (reason == "library")
        reason = " ("
            + (runtime / missing.version / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll")
                  .string()
            + " is not there)";
    EXPECT_EQ(standard_error(), k_missing_runtime + reason + "\n");
    EXPECT_EQ(record(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, WebView2Absent,
    ::testing::Values(MissingRuntime {"unregistered", nullptr, false, ""},
        MissingRuntime {"removed", "0.0.0.0", true, ""},
        MissingRuntime {
            "too_old", "91.0.864.71", true, " (version 91.0.864.71 is older than 92.0.902.49)"},
        MissingRuntime {"library_gone", "120.0.2210.91", false, "library"}),
    [](const ::testing::TestParamInfo<MissingRuntime>& each) {
        return std::string(each.param.what);
    });

TEST_F(WebView2Window, a_runtime_that_cannot_start_stops_the_launcher)
{
    place_loader();
    write_scenario("fail-environment\n");
    start();
    EXPECT_EQ(wait_for_exit(), 101u);
    std::string error = standard_error();
    EXPECT_EQ(error.rfind("launcher startup failed: cannot start the WebView2 Runtime: ", 0), 0u)
        << error;
    EXPECT_NE(error.find("(os error 5)\n"), std::string::npos) << error;
    // The window was made before the runtime failed, and it was gone again at the stop.
    EXPECT_EQ(line_starting("controller "), "");
}

} // namespace
