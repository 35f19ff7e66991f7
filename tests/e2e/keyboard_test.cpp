// Real key presses in the real window, on the test's own window. These run alone, because the
// keyboard's focus and modifiers belong to the whole display.

#include "picture.h"
#include "window_fixture.h"
#include "x_keyboard.h"

#include <atomic>
#include <memory>
#include <vector>

using namespace qb::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A host whose "/keys" answer waits until it has focused the window of the launcher started as
// `startup_id` and pressed the given key combinations on it, one after another; `focused` tells
// whether the window was found. The page fetches "/keys" once it is ready for them.
std::unique_ptr<Host> pressing_host(Keyboard& keyboard, std::atomic<bool>& focused,
    const std::string& startup_id, std::vector<std::vector<const char*>> combinations)
{
    return std::make_unique<Host>([&keyboard, &focused, startup_id, combinations] {
        focused = keyboard.focus(startup_id);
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
    auto pressing = pressing_host(keyboard, focused, startup_id(),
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
    auto pressing = pressing_host(keyboard, focused, startup_id(), {{"Return"}});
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

TEST_F(Window, every_control_shows_keyboard_focus_in_the_focus_colour)
{
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ready()) << "needs libX11 and libXtst and an X display";
    // Each "/keys" request presses Tab once; the first also focuses the window.
    std::atomic<bool> focused {false};
    std::atomic<bool> first {true};
    Host host([&] {
        if (first.exchange(false)) {
            focused = keyboard.focus(startup_id());
            std::this_thread::sleep_for(200ms);
        }
        keyboard.press({"Tab"});
    });
    fs::path pictures = home / "pictures";
    fs::create_directories(pictures);
    Launch run = launch_and_report("const base = " + qb::json::quote(host.base()) + ";\n" + R"JS(
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const $ = (id) => document.getElementById(id);
// The start-up choice of game shows the update control; wait for it.
for (let waited = 0; $("update").hidden && waited < 5000; waited += 50)
    await sleep(50);
// Play only takes focus when enabled, which needs a signed-in player on a running server; its
// look under focus is what counts here. The host form is shown below the home section, so that
// its fields are reached by Tab as well.
$("play").disabled = false;
$("admin").hidden = false;
await Promise.all(document.getAnimations().map((animation) => animation.finished));
const visible = (element) => element.getClientRects().length > 0 && !element.disabled;
const expected = [...document.querySelectorAll("button, input, select, textarea, a[href]")]
    .filter(visible);
const name = (element) => element.id || element.name || element.dataset.tab || element.textContent.trim();
const visited = [];
let last = document.activeElement;
for (let presses = 0; presses < 60 && visited.length < expected.length; ++presses) {
    await fetch(base + "/keys");
    for (let waited = 0; document.activeElement === last && waited < 1000; waited += 20)
        await sleep(20);
    const now = document.activeElement;
    // A date field takes several presses, one for each of its parts.
    if (now === last)
        continue;
    last = now;
    if (now === document.body || !now)
        break;
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    // Buttons ease their colours over .18 s.
    await sleep(250);
    const r = now.getBoundingClientRect();
    const picture = "focus-" + visited.length;
    await window.webkit.messageHandlers.qbTestPicture.postMessage(picture);
    visited.push({
        name: name(now), picture: picture, scroll: scrollY, left: r.left, top: r.top, width: r.width, height: r.height,
    });
}
return { expected: expected.map(name), visited: visited };
)JS",
        "data", {{"QB_TEST_PICTURES", pictures.string()}});
    ASSERT_TRUE(focused) << "the launcher's window was not found on the display";
    ASSERT_TRUE(run.report);
    const Value& visited = *member(run.result(), "visited");
    std::vector<std::string> names;
    for (const Value& control : visited.items)
        names.push_back(at(control, {"name"}));
    std::vector<std::string> expected;
    for (const Value& control : member(run.result(), "expected")->items)
        expected.push_back(qb::json::write(control));
    // Tab reached every control that can take the focus, in document order.
    ASSERT_EQ(names, expected);
    ASSERT_GE(names.size(), 7U);

    constexpr Rgba k_focus {0x92, 0xac, 0xff};
    // Pixels of the focus colour in a band 4 pixels either side of the control's edge.
    auto ring_pixels = [&](const Picture& picture, const Value& control) {
        auto number = [&](std::string_view side) {
            return static_cast<int>(std::lround(std::stod(at(control, {side}))));
        };
        int left = number("left");
        int top = number("top");
        int right = left + number("width");
        int bottom = top + number("height");
        int count = 0;
        for (int y = top - 4; y < bottom + 4; ++y) {
            for (int x = left - 4; x < right + 4; ++x) {
                bool inner = x >= left + 4 && x < right - 4 && y >= top + 4 && y < bottom - 4;
                if (!inner && near(picture.at(x, y), k_focus, 10))
                    ++count;
            }
        }
        return count;
    };
    fs::create_directories(QB_E2E_OUTPUT_DIR);
    std::vector<Picture> taken;
    for (const Value& control : visited.items) {
        std::string picture = qb::json::write(*member(control, "picture"));
        picture = picture.substr(1, picture.size() - 2);
        fs::path file = pictures / (picture + ".png");
        std::optional<Picture> read = read_picture(file);
        ASSERT_TRUE(read) << file;
        fs::copy_file(file, fs::path(QB_E2E_OUTPUT_DIR) / (picture + ".png"),
            fs::copy_options::overwrite_existing);
        taken.push_back(std::move(*read));
    }
    auto number = [](const Value& control, std::string_view name) {
        return std::stod(at(control, {name}));
    };
    // Whether two controls' boxes, grown by the band and the ring, stay apart.
    auto apart = [&](const Value& one, const Value& other) {
        constexpr double margin = 8;
        return number(one, "left") + number(one, "width") + margin < number(other, "left")
            || number(other, "left") + number(other, "width") + margin < number(one, "left")
            || number(one, "top") + number(one, "height") + margin < number(other, "top")
            || number(other, "top") + number(other, "height") + margin < number(one, "top");
    };
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const Value& control = visited.items[i];
        SCOPED_TRACE(at(control, {"name"}));
        auto width = static_cast<int>(std::lround(number(control, "width")));
        auto height = static_cast<int>(std::lround(number(control, "height")));
        // A 2 pixel ring round the whole control has twice its perimeter in pixels; at least
        // half of that must show (a ring cut away by a clip path leaves a few pixels).
        EXPECT_GE(ring_pixels(taken[i], control), 2 * (width + height));
        // And the colour comes from the focus: the same place holds next to none of it in a
        // picture scrolled alike, taken while a control well away from it had the focus.
        for (std::size_t j = 0; j < taken.size(); ++j) {
            const Value& other = visited.items[j];
            if (j == i || number(other, "scroll") != number(control, "scroll")
                || !apart(control, other))
                continue;
            EXPECT_LT(ring_pixels(taken[j], control), (width + height) / 4)
                << "while " << at(other, {"name"}) << " had the focus";
            break;
        }
    }
}
