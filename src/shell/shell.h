#pragma once

// The window shell: one window with a web view that shows the launcher page from the
// executable's asset table and carries page commands to one handler.
//
// The page sees a call function on its global scope, `window.quellbrand.invoke(name, args)`,
// that returns a Promise: resolved with the command's JSON value, or rejected with the plain
// error string. The shell carries JSON texts only; the command table parses and answers them.
// What a shell lets through and how it answers is decided in shell/bridge.h, which every
// web view back end shares; each back end's page origin and transport are named there too
// (webkit_back_end, webview2_back_end).

#include "base/result.h"
#include "shell/assets.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace qb::shell {

// One call from the page. Answer it exactly once, from any thread: the shell carries the
// answer to the window thread itself. Dropping a call without an answer rejects it.
class PageCall {
public:
    virtual ~PageCall() = default;
    // `json` is the JSON text of the value.
    virtual void resolve(std::string json) = 0;
    virtual void reject(std::string error) = 0;
};

// Runs on the window thread for every page command. Returns false when the name is not a
// command of the program; the shell then rejects the call with its own not-found message.
using PageCommandHandler = std::function<bool(
    std::string_view name, std::string_view arguments_json, std::shared_ptr<PageCall> call)>;

// How far a long task has come, for what the window shows of it outside the page: the taskbar
// button on Windows. The WebKitGTK window has no such place and shows nothing.
enum class TaskProgress {
    // No task, or it has ended well: the button shows nothing.
    none,
    // Under way, with the fraction done.
    normal,
    // It has failed: the button shows the failure until the next task moves.
    error,
};

// What the program tells the window outside its answers to the page's calls, from any thread:
// events for the page (shell/bridge.h) and a task's progress. Made before the window and handed
// to run_shell, which connects its window for as long as it exists and carries every notice to
// the window thread, in the order they were given and in order with the answers. A notice given
// while no window is connected is dropped.
class WindowNotices {
public:
    struct Outlet {
        std::function<void(std::string name, std::string data_json)> event;
        std::function<void(TaskProgress state, double fraction)> progress;
    };

    // `data_json` is JSON text written by the program's own writer.
    void post_event(std::string name, std::string data_json)
    {
        std::lock_guard lock(m_mutex);
        if (m_outlet.event)
            m_outlet.event(std::move(name), std::move(data_json));
    }

    void show_progress(TaskProgress state, double fraction)
    {
        std::lock_guard lock(m_mutex);
        if (m_outlet.progress)
            m_outlet.progress(state, fraction);
    }

    // For the shell: its outlet only hands each notice to the window thread, so holding the
    // lock across the call keeps a disconnect from overtaking a notice under way.
    void connect(Outlet outlet)
    {
        std::lock_guard lock(m_mutex);
        m_outlet = std::move(outlet);
    }
    void disconnect() { connect({}); }

private:
    std::mutex m_mutex;
    Outlet m_outlet;
};

struct ShellConfig {
    // The program's name for the desktop: the GTK application id and icon name, and on Windows
    // the process's AppUserModelID, under which the taskbar groups its windows.
    std::string application_id;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::span<const Asset> assets;
    // The path of the page the window opens, on the back end's own origin.
    std::string first_page;
    // Where the web view keeps cookies and local storage (WebKitGTK's network session, WebView2's
    // user data folder).
    std::filesystem::path data_folder;
    // Where WebKitGTK keeps its cache. WebView2 has no setting for it and keeps its cache inside
    // its user data folder.
    std::filesystem::path cache_folder;
    // Where the program's notices come from; none when it has none to give.
    std::shared_ptr<WindowNotices> notices;
};

// Builds the application and runs its event loop on the calling thread until the window is
// closed. Yields the exit status, or the shell's description of why it could not be built or
// started (for example when there is no display).
Result<int> run_shell(const ShellConfig& config, PageCommandHandler handler);

} // namespace qb::shell
