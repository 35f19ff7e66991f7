// login through the real system opener, with a fake default browser that appends each address
// it is given to a log.
//
// On Linux the browser is a desktop entry, made the default for http and https in a private XDG
// configuration. GIO reads that configuration once, so the suite sets it up before the first
// call and this binary holds only tests that use it.
//
// Under Wine, ShellExecuteW hands an http or https address to winebrowser.exe, the system's
// handler for both schemes, which starts the first program of its "Browsers" setting with it.
// The suite makes that setting the script the build put beside this test. The setting and the
// log are shared by every test of this binary, so the build runs them one at a time.

#include "../support/temp_folder.h"
#include "app/real_context.h"
#include "launcher/commands.h"
#include "launcher/login.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "base/wide_text_win.h"

#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
// Made absolute against the current drive, where the build's drive-less path lies under Wine.
const fs::path k_browser = fs::absolute(QB_LOGIN_BROWSER);
constexpr const wchar_t* k_browser_settings = L"Software\\Wine\\WineBrowser";

fs::path log_path()
{
    return k_browser.parent_path() / "opened.log";
}

void set_up_browser()
{
    // winebrowser starts the program on the Unix side, so the setting holds its Unix path.
    std::wstring browser = qb::base::windows::utf16_of(QB_LOGIN_BROWSER);
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, k_browser_settings, L"Browsers", REG_SZ,
                  browser.c_str(), static_cast<DWORD>((browser.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
}

void tear_down_browser()
{
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, k_browser_settings, L"Browsers");
    fs::remove(log_path());
}
#else
// Made when the suite starts and removed with all in it when the suite ends.
std::optional<qb::test::TempFolder> g_folder;
fs::path g_root;

fs::path log_path()
{
    return g_root / "opened.log";
}

void set_up_browser()
{
    g_folder.emplace();
    g_root = fs::canonical(g_folder->path());
    fs::create_directories(g_root / "data" / "applications");
    fs::create_directories(g_root / "config");
    fs::create_directories(g_root / "none");

    fs::path browser = g_root / "browser.sh";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_path().string()
                           << "'\n";
    fs::permissions(browser, fs::perms::owner_all);
    std::ofstream(g_root / "data" / "applications" / "qb-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\n"
        << "Exec=\"" << browser.string() << "\" %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(g_root / "config" / "mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/http=qb-test-browser.desktop\n"
        << "x-scheme-handler/https=qb-test-browser.desktop\n";

    // Only this configuration counts: no system-wide handlers, no desktop session, no
    // session bus to be told about the launch.
    ::setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (g_root / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (g_root / "none").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (g_root / "no-bus").string()).c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
}

void tear_down_browser()
{
    g_folder.reset();
}
#endif

std::vector<std::string> opened_addresses()
{
    std::vector<std::string> lines;
    std::ifstream log(log_path());
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

// The browser is started asynchronously, so wait (bounded) for it to have written `count`.
std::vector<std::string> wait_for_addresses(std::size_t count)
{
    auto until = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> lines = opened_addresses();
    while (lines.size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        lines = opened_addresses();
    }
    return lines;
}

class LoginOpensBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_up_browser(); }
    static void TearDownTestSuite() { tear_down_browser(); }

    void SetUp() override { fs::remove(log_path()); }
};

TEST_F(LoginOpensBrowser, the_sign_in_address_keeps_a_non_default_port_and_opens_on_every_call)
{
    qb::launcher::Library games {{"bf1942", "Battlefield 1942", "https://play.example",
                                     "/nonexistent/client", "192.0.2.1:14567", {}},
        {"local", "Local host", "http://127.0.0.1:8123", "/nonexistent/client", "127.0.0.1:2000",
            {}}};

    ASSERT_TRUE(qb::launcher::login(
        games, "local", qb::app::real_context(qb::update::AfterHandover::wait_for_successor))
                    .ok());
    EXPECT_EQ(wait_for_addresses(1),
        std::vector<std::string> {"http://127.0.0.1:8123/auth/start?desktop=1"});

    ASSERT_TRUE(qb::launcher::login(
        games, "local", qb::app::real_context(qb::update::AfterHandover::wait_for_successor))
                    .ok());
    EXPECT_EQ(wait_for_addresses(2),
        (std::vector<std::string> {"http://127.0.0.1:8123/auth/start?desktop=1",
            "http://127.0.0.1:8123/auth/start?desktop=1"}));
}

TEST_F(LoginOpensBrowser, an_unknown_game_opens_nothing)
{
    qb::launcher::Library games {{"bf1942", "Battlefield 1942", "https://play.example",
        "/nonexistent/client", "192.0.2.1:14567", {}}};
    auto outcome = qb::launcher::login(
        games, "BF1942", qb::app::real_context(qb::update::AfterHandover::wait_for_successor));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "Unknown game");

    // A later real sign-in is the only address the browser ever gets.
    ASSERT_TRUE(qb::launcher::login(
        games, "bf1942", qb::app::real_context(qb::update::AfterHandover::wait_for_successor))
                    .ok());
    EXPECT_EQ(wait_for_addresses(1),
        std::vector<std::string> {"https://play.example/auth/start?desktop=1"});
}

TEST_F(LoginOpensBrowser, the_command_table_opens_the_sign_in_page_a_page_asks_for)
{
    qb::launcher::Library games {{"local", "Local host", "http://127.0.0.1:8123",
        "/nonexistent/client", "127.0.0.1:2000", {}}};
    qb::launcher::CommandTable table(games,
        qb::launcher::command_services(
            qb::app::real_context(qb::update::AfterHandover::wait_for_successor)));
    std::vector<qb::Result<qb::json::Value>> answers;
    auto answer
        = [&](qb::Result<qb::json::Value> outcome) { answers.push_back(std::move(outcome)); };

    ASSERT_TRUE(table.dispatch_text("login", R"({"id": "LOCAL"})", answer));
    ASSERT_TRUE(table.dispatch_text("login", R"({"id": "local"})", answer));
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_FALSE(answers[0].ok());
    EXPECT_EQ(answers[0].error(), "Unknown game");
    ASSERT_TRUE(answers[1].ok()) << answers[1].error();
    EXPECT_EQ(answers[1]->kind, qb::json::Kind::null);
    EXPECT_EQ(wait_for_addresses(1),
        std::vector<std::string> {"http://127.0.0.1:8123/auth/start?desktop=1"});
}

} // namespace
