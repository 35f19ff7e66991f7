#pragma once

// Finds a launcher's window on the shared display, and closes it the way a window manager's
// close button does or gives it the keyboard focus. Xlib stays in
// x_window.cpp, because its macros (Status, None, Bool, ...) and its type Window would clash
// with names in the tests.

#include <cstdint>
#include <string>
#include <vector>

namespace qb::e2e {

// Sends WM_DELETE_WINDOW, as a WM_PROTOCOLS client message, to the top-level window with this
// title whose client leader carries `startup_id` as its _NET_STARTUP_ID; false when there is no
// such window (yet) or the display cannot be opened. GTK gives the leader the DESKTOP_STARTUP_ID
// the program was started with, and it sets no _NET_WM_PID, so a test that starts the launcher
// with an id of its own finds that launcher's window even when other tests have windows of the
// same title open on the shared display.
bool close_window_started_as(const std::string& startup_id, const std::string& title);

// Gives the keyboard focus to that same window; false when there is no such window.
bool focus_window_started_as(const std::string& startup_id, const std::string& title);

// The _NET_WM_ICON property of that same window: for each image its width, its height and then
// its pixels as ARGB words, row by row. Empty when there is no such window or no icon.
std::vector<std::uint32_t> window_icon_started_as(
    const std::string& startup_id, const std::string& title);

} // namespace qb::e2e
