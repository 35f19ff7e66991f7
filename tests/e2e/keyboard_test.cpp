// Real key presses in the real window. These run alone, because the keys go to whichever
// window of that title they find focused on the shared display.

#include "window_fixture.h"
#include "x_keyboard.h"

#include <atomic>
#include <memory>
#include <vector>

using namespace qb::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A host whose "/keys" answer waits until it has focused the launcher's window and pressed the
// given key combinations on it, one after another; `focused` tells whether the window was found.
// The page fetches "/keys" once it is ready for them.
std::unique_ptr<Host> pressing_host(Keyboard& keyboard, std::atomic<bool>& focused,
    std::vector<std::vector<const char*>> combinations)
{
    return std::make_unique<Host>([&keyboard, &focused, combinations] {
        focused = keyboard.focus("Quellbrand Games");
        if (!focused)
            return;
        std::this_thread::sleep_for(200ms);
        for (const auto& keys : combinations) {
            keyboard.press(keys);
            std::this_thread::sleep_for(50ms);
        }
    });
}

TEST_F(Window, control_with_plus_or_minus_does_not_zoom_the_page)
{
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ready()) << "needs libX11 and libXtst and an X display";
    std::atomic<bool> focused {false};
    auto pressing = pressing_host(keyboard, focused,
        {{"Control_L", "plus"}, {"Control_L", "equal"}, {"Control_L", "Shift_L", "equal"},
            {"Control_L", "KP_Add"}, {"Control_L", "minus"}, {"Control_L", "KP_Subtract"},
            {"Control_L", "0"}});
    Host& host = *pressing;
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

TEST_F(Window, only_links_the_user_follows_open_in_the_browser)
{
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ready()) << "needs libX11 and libXtst and an X display";
    // The page asks for the key once its link has the focus.
    std::atomic<bool> focused {false};
    auto pressing = pressing_host(keyboard, focused, {{"Return"}});
    Host& host = *pressing;
    Launch run = launch_and_report("const base = " + qb::json::quote(host.base()) + ";\n" + R"JS(
const link = (path, target) => {
    const anchor = document.createElement("a");
    anchor.href = base + path;
    anchor.textContent = path;
    if (target)
        anchor.target = target;
    document.body.append(anchor);
    return anchor;
};
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// WebKit counts this script, and timers of up to a second that it starts, as the user's
// gesture; a timer set later than that runs as the page's own, with no gesture behind it.
const byScript = [link("/clicked-by-script"), link("/clicked-by-script-in-new-window", "_blank")];
await new Promise((done) => setTimeout(() => {
    byScript.forEach((anchor) => anchor.click());
    done();
}, 1500));
// The script's clicks reach the shell well before the key does.
await sleep(500);
const byKey = link("/followed-by-key");
const clicks = [];
byKey.addEventListener("click", (event) => clicks.push(event.isTrusted));
byKey.focus();
const focused = document.activeElement === byKey;
await fetch(base + "/keys");
for (let waited = 0; clicks.length < 1 && waited < 5000; waited += 50)
    await sleep(50);
return { focused: focused, clicks: clicks, href: location.href };
)JS");
    ASSERT_TRUE(focused) << "the launcher's window was not found on the display";
    ASSERT_TRUE(run.report);
    // Return on the focused link was a real click of the user's.
    EXPECT_EQ(at(run.result(), {"focused"}), "true");
    EXPECT_EQ(at(run.result(), {"clicks"}), "[true]");
    EXPECT_EQ(at(run.result(), {"href"}), "\"app://localhost/index.html\"");
    // The opener is started asynchronously: wait for the followed link, then a little longer
    // for anything that should not be there.
    std::vector<std::string> opened = opened_addresses(1);
    std::this_thread::sleep_for(300ms);
    opened = opened_addresses(1);
    EXPECT_EQ(opened, (std::vector<std::string> {host.base() + "/followed-by-key"}));
}
