#include "x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstring>
#include <mutex>
#include <optional>

namespace qb::e2e {

namespace {

// Xlib's own error handler ends the process. Other tests' windows come and go on the shared
// display, so one may vanish between the listing of the top-level windows and the reading of
// its properties: that request then fails with BadWindow, which here only means "not this
// window". Set once for the process, because Xlib's handler is the process's, not the
// connection's.
int ignore_error(Display*, XErrorEvent*)
{
    return 0;
}

Display* open_display()
{
    static std::once_flag handler_set;
    std::call_once(handler_set, [] { XSetErrorHandler(ignore_error); });
    return XOpenDisplay(nullptr);
}

// The raw bytes of a window's property of the given type, or nothing.
std::optional<std::string> property(
    Display* display, ::Window window, const char* name, Atom wanted, int format_wanted)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    std::optional<std::string> bytes;
    // Success alone proves no match, since a missing property or one of another type also returns
    // it. The length counts 32-bit units, so at most 4096 bytes are read.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
            wanted, &type, &format, &items, &after, &value)
            == Success
        && value && type == wanted && format == format_wanted) {
        // Xlib hands 32-bit items over as longs.
        std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        // Five 8-bit items give 5 bytes; one 32-bit item gives 8 where long has 8 bytes.
        bytes.emplace(reinterpret_cast<const char*>(value), items * unit);
    }
    if (value)
        XFree(value);
    return bytes;
}

std::string title_of(Display* display, ::Window window)
{
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name)
        title = name;
    if (name)
        XFree(name);
    return title;
}

bool started_as(Display* display, ::Window window, const std::string& startup_id)
{
    auto leader = property(display, window, "WM_CLIENT_LEADER", XA_WINDOW, 32);
    // Exactly one window id must be present, or the copy below would read the wrong amount.
    if (!leader || leader->size() != sizeof(long))
        return false;
    long leader_id = 0;
    std::memcpy(&leader_id, leader->data(), sizeof leader_id);
    auto id = property(display, static_cast<::Window>(leader_id), "_NET_STARTUP_ID",
        XInternAtom(display, "UTF8_STRING", False), 8);
    return id && *id == startup_id;
}

std::optional<::Window> find(
    Display* display, const std::string& startup_id, const std::string& title)
{
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<::Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        // The title goes first, so the property requests are made only for windows that already
        // match it.
        if (title_of(display, children[i]) == title && started_as(display, children[i], startup_id))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// Finds the window of the launcher started as `startup_id` on a connection of its own and
// hands both to `action`; false when there is no such window or no display.
template<typename Action>
bool with_window(const std::string& startup_id, const std::string& title, Action action)
{
    Display* display = open_display();
    if (!display)
        return false;
    std::optional<::Window> window = find(display, startup_id, title);
    if (window)
        action(display, *window);
    XCloseDisplay(display);
    return window.has_value();
}

} // namespace

bool close_window_started_as(const std::string& startup_id, const std::string& title)
{
    return with_window(startup_id, title, [](Display* display, ::Window window) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0]
            = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    });
}

bool focus_window_started_as(const std::string& startup_id, const std::string& title)
{
    return with_window(startup_id, title, [](Display* display, ::Window window) {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        // A round trip, so that the focus is set before the caller presses keys.
        XSync(display, False);
    });
}

std::vector<std::uint32_t> window_icon_started_as(
    const std::string& startup_id, const std::string& title)
{
    std::vector<std::uint32_t> words;
    with_window(startup_id, title, [&words](Display* display, ::Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        // The six images of the icon are well under a million words.
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0,
                1L << 20, False, XA_CARDINAL, &type, &format, &items, &after, &value)
                == Success
            && value && type == XA_CARDINAL && format == 32) {
            // Xlib hands 32-bit items over as longs.
            const auto* longs = reinterpret_cast<const unsigned long*>(value);
            for (unsigned long i = 0; i < items; ++i)
                words.push_back(static_cast<std::uint32_t>(longs[i]));
        }
        if (value)
            XFree(value);
    });
    return words;
}

} // namespace qb::e2e
