#pragma once

// The real launcher window under the test display (scripts/test.sh and .ci/run start Xvfb).
//
// Each test starts the built launcher with the test hook of the dev build: once the first page
// has loaded, the hook runs a script of the test's in the page as the body of an async
// function, writes what it returned (with the native window's title and sizes) to a report
// file, and quits. So the tests see what the page itself sees: its command promises, its
// fetch() answers, its local storage.

#include "../support/child.h"
#include "../support/release_host.h"
#include "../support/temp_folder.h"
#include "base/json.h"
#include "update/release_fetch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qb::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qb::json::Value;

inline const Value* member(const Value& object, std::string_view name)
{
    for (const auto& m : object.members) {
        if (m.name == name)
            return &m.value;
    }
    return nullptr;
}

// The JSON text of the value at `path` in `root`, or "(absent)".
inline std::string at(const Value& root, std::initializer_list<std::string_view> path)
{
    const Value* value = &root;
    for (std::string_view name : path) {
        value = member(*value, name);
        if (!value)
            return "(absent)";
    }
    return qb::json::write(*value);
}

struct Launch {
    qb::test::ChildResult child;
    std::string report_text;
    std::optional<qb::json::Document> report;
    // The hook's whole report, and the value the script returned.
    const Value& root() const { return report->root(); }
    const Value& result() const { return *member(report->root(), "result"); }
};

// A private home for each test: data, cache and configuration folders, and a fake default
// browser that appends every address it is given to a log.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display && *display)
            << "the window tests need a display; scripts/test.sh starts Xvfb";
        m_display = display;
        home = fs::canonical(m_folder.path());
        fs::create_directories(home / "data" / "applications");
        fs::create_directories(home / "config");
        fs::create_directories(home / "none");
        fs::path browser = home / "browser.sh";
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '"
                               << (home / "opened.log").string() << "'\n";
        fs::permissions(browser, fs::perms::owner_all);
        std::ofstream(home / "data" / "applications" / "qb-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\n"
            << "Exec=\"" << browser.string() << "\" %u\n"
            << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(home / "config" / "mimeapps.list")
            << "[Default Applications]\n"
            << "x-scheme-handler/http=qb-test-browser.desktop\n"
            << "x-scheme-handler/https=qb-test-browser.desktop\n";
    }
    // Writes the page script for the hook and answers the environment every launch gets: the
    // display, the private folders, and the hook's script and report files.
    std::map<std::string, std::string> hook_environment(
        const std::string& script, const std::string& data_home = "data")
    {
        fs::path script_file = home / "script.js";
        std::ofstream(script_file, std::ios::binary | std::ios::trunc) << script;
        fs::remove(report_file());
        return qb::test::clean_environment({
            {"DISPLAY", m_display},
            {"XDG_DATA_HOME", (home / data_home).string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CONFIG_DIRS", (home / "none").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
            {"QB_TEST_EVAL_FILE", script_file.string()},
            {"QB_TEST_REPORT", report_file().string()},
            {"QB_TEST_QUIT", "1"},
            {"DESKTOP_STARTUP_ID", startup_id()},
        });
    }

    // The start-up id each launch gets: GTK puts it on the window's client leader, where a test
    // finds this launcher's window among the windows other tests have open on the display.
    std::string startup_id() const { return "qb-test-" + home.filename().string(); }

    // Runs a launcher in the test's home folder to its end and reads the hook's report.
    Launch run_launcher(const std::vector<std::string>& argv,
        const std::map<std::string, std::string>& environment,
        std::chrono::milliseconds limit = 40s)
    {
        Launch run;
        run.child = qb::test::run_child(argv, environment, limit, home.string());
        read_report(run);
        return run;
    }

    // Reads the hook's report as the file holds it now, whichever process wrote it.
    void read_report(Launch& run) const
    {
        std::ifstream in(report_file(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        run.report_text = text.str();
        run.report.reset();
        auto parsed = qb::json::Document::parse(run.report_text);
        if (parsed)
            run.report = std::move(*parsed);
    }

    // `extra` adds variables of the test's own (a picture path, a start-up id).
    Launch launch(const std::string& script, const std::string& data_home = "data",
        const std::map<std::string, std::string>& extra = {})
    {
        auto environment = hook_environment(script, data_home);
        for (const auto& [name, value] : extra)
            environment[name] = value;
        // The page and the start-up update only ever talk to a closed local port.
        environment["QB_API"] = "http://127.0.0.1:9";
        environment["QB_GAME_ADDR"] = "127.0.0.1:14567";
        environment["QB_GAME_DIR"] = (home / "game").string();
        environment["QB_CLIENT"] = (home / "game" / "client").string();
        return run_launcher({QB_LAUNCHER}, environment);
    }

    // Starts the launcher and insists that it ran the script and quit normally.
    Launch launch_and_report(const std::string& script, const std::string& data_home = "data",
        const std::map<std::string, std::string>& extra = {})
    {
        Launch run = launch(script, data_home, extra);
        expect_reported(run);
        return run;
    }

    // Insists that the launcher ran the script to its end and quit normally.
    static void expect_reported(const Launch& run)
    {
        EXPECT_FALSE(run.child.timed_out);
        EXPECT_EQ(run.child.status, 0) << run.child.err;
        EXPECT_TRUE(run.report.has_value()) << "report: " << run.report_text << "\n"
                                            << run.child.err;
        if (run.report) {
            EXPECT_EQ(at(run.root(), {"error"}), "null") << run.report_text;
        }
    }

    std::vector<std::string> opened_addresses(std::size_t wanted)
    {
        // The browser is started asynchronously; wait a bounded time for it.
        std::vector<std::string> lines;
        auto until = std::chrono::steady_clock::now() + 10s;
        do {
            lines.clear();
            std::ifstream log(home / "opened.log");
            for (std::string line; std::getline(log, line);)
                lines.push_back(line);
            if (lines.size() >= wanted)
                break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until);
        return lines;
    }

    fs::path report_file() const { return home / "report.json"; }

    fs::path home;

private:
    qb::test::TempFolder m_folder;
    std::string m_display;
};

// A window test whose launcher is a private copy in a folder of its own below `home`, so that
// its data folder, and whatever a self-update puts beside it, stay there. The test hosts sign
// with the development key, so a build with another release key skips these tests.
class PrivateLauncherWindow : public Window {
protected:
    void SetUp() override
    {
        Window::SetUp();
        if (HasFatalFailure())
            return;
        if (std::string(qb::update::release_key()) != qb::test::development_key().public_hex())
            GTEST_SKIP() << "this build's QB_RELEASE_KEY is not the development key";
        app = home / "app";
        launcher = app / "quellbrand";
        fs::create_directories(app);
        fs::copy_file(QB_LAUNCHER, launcher);
        fs::permissions(
            launcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    fs::path app;
    fs::path launcher;
};

// A host on 127.0.0.1 that admits the launcher's origin (except on /closed) and remembers
// every request it saw.
class Host {
public:
    struct Seen {
        std::string method;
        std::string path;
        std::string origin;
        std::string authorization;
    };

    // `on_keys` runs when the page asks for /keys, before the answer goes out.
    explicit Host(std::function<void()> on_keys = {})
    {
        auto remember = [this](const httplib::Request& request) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({request.method, request.path, request.get_header_value("Origin"),
                request.get_header_value("Authorization")});
        };
        auto answer
            = [remember, on_keys](const httplib::Request& request, httplib::Response& response) {
                  remember(request);
                  if (request.path == "/keys" && on_keys)
                      on_keys();
                  if (request.path != "/closed")
                      response.set_header("Access-Control-Allow-Origin", "app://localhost");
                  if (request.method == "OPTIONS") {
                      response.set_header("Access-Control-Allow-Headers", "authorization");
                      response.set_header("Access-Control-Allow-Methods", "GET, POST");
                      response.status = 204;
                      return;
                  }
                  response.set_content("answer from " + request.path, "text/plain");
              };
        m_server.Get(".*", answer);
        m_server.Post(".*", answer);
        m_server.Options(".*", answer);
        port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~Host()
    {
        m_server.stop();
        m_thread.join();
    }

    std::vector<Seen> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    int port = 0;

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

} // namespace qb::e2e
