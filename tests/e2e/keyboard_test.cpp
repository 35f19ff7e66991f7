// Real key presses in the real window. These run alone, because the keys go to whichever
// window of that title they find focused on the shared display.

#include "window_fixture.h"

#include <dlfcn.h>

using namespace qb::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Real key presses through the X server's test extension, loaded at run time so that the
// tests need no X development files.
class Keyboard {
public:
    Keyboard()
    {
        m_x11 = ::dlopen("libX11.so.6", RTLD_NOW);
        m_xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (!m_x11 || !m_xtst)
            return;
        load(m_x11, "XOpenDisplay", m_open);
        load(m_x11, "XCloseDisplay", m_close);
        load(m_x11, "XDefaultRootWindow", m_root);
        load(m_x11, "XQueryTree", m_query);
        load(m_x11, "XFetchName", m_name);
        load(m_x11, "XFree", m_free);
        load(m_x11, "XSetInputFocus", m_focus);
        load(m_x11, "XStringToKeysym", m_keysym);
        load(m_x11, "XKeysymToKeycode", m_keycode);
        load(m_x11, "XFlush", m_flush);
        load(m_xtst, "XTestFakeKeyEvent", m_key);
        m_display = m_open(nullptr);
    }
    ~Keyboard()
    {
        if (m_display)
            m_close(m_display);
    }
    bool ready() const { return m_display != nullptr; }

    // Focuses the top-level window with this title; false when there is none.
    bool focus(const std::string& title)
    {
        unsigned long root_back = 0, parent = 0;
        unsigned long* children = nullptr;
        unsigned int count = 0;
        if (!m_query(m_display, m_root(m_display), &root_back, &parent, &children, &count))
            return false;
        bool found = false;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (m_name(m_display, children[i], &name) && name) {
                if (title == name) {
                    m_focus(m_display, children[i], 1 /* RevertToPointerRoot */, 0);
                    found = true;
                }
                m_free(name);
            }
        }
        if (children)
            m_free(children);
        m_flush(m_display);
        return found;
    }

    // Presses the keys in order and releases them in reverse.
    void press(std::initializer_list<const char*> keys)
    {
        std::vector<unsigned char> codes;
        for (const char* key : keys)
            codes.push_back(m_keycode(m_display, m_keysym(key)));
        for (unsigned char code : codes)
            m_key(m_display, code, 1, 0);
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            m_key(m_display, *code, 0, 0);
        m_flush(m_display);
    }

private:
    template<typename Function>
    static void load(void* library, const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(::dlsym(library, name));
    }

    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_display = nullptr;
    void* (*m_open)(const char*) = nullptr;
    int (*m_close)(void*) = nullptr;
    unsigned long (*m_root)(void*) = nullptr;
    int (*m_query)(
        void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned int*)
        = nullptr;
    int (*m_name)(void*, unsigned long, char**) = nullptr;
    int (*m_free)(void*) = nullptr;
    int (*m_focus)(void*, unsigned long, int, unsigned long) = nullptr;
    unsigned long (*m_keysym)(const char*) = nullptr;
    unsigned char (*m_keycode)(void*, unsigned long) = nullptr;
    int (*m_flush)(void*) = nullptr;
    int (*m_key)(void*, unsigned int, int, unsigned long) = nullptr;
};

} // namespace

TEST_F(Window, control_with_plus_or_minus_does_not_zoom_the_page)
{
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ready()) << "needs libX11 and libXtst and an X display";
    // The page asks the host for the keys once it listens for them; the host presses them
    // before it answers.
    std::atomic<bool> focused {false};
    Host host([&] {
        focused = keyboard.focus("Quellbrand Games");
        if (!focused)
            return;
        std::this_thread::sleep_for(200ms);
        for (auto keys : {std::initializer_list<const char*> {"Control_L", "plus"},
                 {"Control_L", "equal"}, {"Control_L", "Shift_L", "equal"}, {"Control_L", "KP_Add"},
                 {"Control_L", "minus"}, {"Control_L", "KP_Subtract"}, {"Control_L", "0"}}) {
            keyboard.press(keys);
            std::this_thread::sleep_for(50ms);
        }
    });
    Launch run = launch_and_report("const base = " + qb::json::quote(host.base()) + ";\n" + R"JS(
const keys = [];
addEventListener("keydown", (event) => { if (event.ctrlKey && event.key !== "Control" && event.key !== "Shift") keys.push(event.key); });
const before = [innerWidth, innerHeight, devicePixelRatio];
await fetch(base + "/keys");
for (let waited = 0; keys.length < 7 && waited < 5000; waited += 50)
    await new Promise((resolve) => setTimeout(resolve, 50));
await new Promise((resolve) => setTimeout(resolve, 300));
return { keys: keys, before: before, after: [innerWidth, innerHeight, devicePixelRatio] };
)JS");
    ASSERT_TRUE(focused) << "the launcher's window was not found on the display";
    ASSERT_TRUE(run.report);
    // The keys did reach the page, and changed nothing.
    EXPECT_EQ(at(run.result(), {"keys"}), R"(["=","=","+","+","-","-","0"])");
    EXPECT_EQ(at(run.result(), {"before"}), "[1180,790,1]");
    EXPECT_EQ(at(run.result(), {"after"}), "[1180,790,1]");
    EXPECT_EQ(at(run.root(), {"window", "zoom"}), "1");
}
