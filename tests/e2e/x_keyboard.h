#pragma once

// Real key presses for the window tests. The keys go to the test's own window, found by the
// start-up id its launcher was given, so that a window another test left open cannot take them.
// A test that presses keys must still run alone (RUN_SERIAL): the focus and the state of the
// modifier keys belong to the whole display.

#include "x_window.h"

#include <cctype>
#include <chrono>
#include <dlfcn.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qb::e2e {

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

    // Focuses the launcher's window that was started with this id; false when there is none.
    bool focus(const std::string& startup_id)
    {
        return focus_window_started_as(startup_id, "Quellbrand Games");
    }

    // Presses the keys in order and releases them in reverse.
    void press(std::initializer_list<const char*> keys) { press(std::vector<const char*>(keys)); }
    void press(const std::vector<const char*>& keys)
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

    // Types the text one key at a time, as a person would: capitals with Shift held. Only
    // letters, digits, "-" and the space are known, which covers the codes tests type.
    bool type(std::string_view text)
    {
        for (char c : text) {
            std::string key(1, c);
            if (c == '-')
                key = "minus";
            else if (c == ' ')
                key = "space";
            else if (!std::isalnum(static_cast<unsigned char>(c)))
                return false;
            if (std::isupper(static_cast<unsigned char>(c))) {
                key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                press({"Shift_L", key.c_str()});
            } else {
                press({key.c_str()});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        return true;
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
    unsigned long (*m_keysym)(const char*) = nullptr;
    unsigned char (*m_keycode)(void*, unsigned long) = nullptr;
    int (*m_flush)(void*) = nullptr;
    int (*m_key)(void*, unsigned int, int, unsigned long) = nullptr;
};

} // namespace qb::e2e
