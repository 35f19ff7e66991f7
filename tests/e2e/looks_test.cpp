// What the real window shows, read from pictures of it: the page's own drawing of its select
// controls, and the window's icon.

#include "picture.h"
#include "window_fixture.h"
#include "x_window.h"

#include <cmath>
#include <mutex>

using namespace qb::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr Rgba k_control {0x12, 0x16, 0x20};
constexpr Rgba k_control_border {0x31, 0x39, 0x4a};
// The toolkit's own grey, which WebKitGTK paints a select with when the page leaves it the
// platform look.
constexpr Rgba k_toolkit_grey {0x34, 0x34, 0x34};

struct Box {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

Box box_at(const Value& result, std::string_view name)
{
    const Value* rect = member(result, name);
    auto number = [rect](std::string_view side) {
        const Value* value = rect ? member(*rect, side) : nullptr;
        return value ? static_cast<int>(std::lround(std::stod(qb::json::write(*value)))) : 0;
    };
    return Box {number("left"), number("top"), number("width"), number("height")};
}

// The rows the control's border covers in its middle column: its drawn height.
int drawn_height(const Picture& picture, const Box& box)
{
    int x = box.left + box.width / 2;
    int first = -1;
    int last = -1;
    for (int y = box.top - 6; y < box.top + box.height + 6; ++y) {
        if (near(picture.at(x, y), k_control_border, 6)) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

TEST_F(Window, select_controls_are_drawn_by_the_page_like_the_other_fields)
{
    fs::path picture_file = home / "settings.png";
    Launch run = launch_and_report(R"JS(
for (const section of document.querySelectorAll("section"))
    section.hidden = section.id !== "admin";
await document.fonts.ready;
await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
// The section fades in over a quarter of a second.
await Promise.all(document.getAnimations().map((animation) => animation.finished));
const rect = (selector) => {
    const r = document.querySelector(selector).getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
};
return {
    difficulty: rect("[name=difficulty]"),
    type: rect("[name=type]"),
    field: rect("[name=reserve]"),
    appearance: getComputedStyle(document.querySelector("select")).appearance,
};
)JS",
        "data", {{"QB_TEST_SNAPSHOT", picture_file.string()}});
    ASSERT_TRUE(run.report);
    ASSERT_EQ(at(run.root(), {"snapshot"}), "\"saved\"");
    std::optional<Picture> picture = read_picture(picture_file);
    ASSERT_TRUE(picture);
    fs::create_directories(QB_E2E_OUTPUT_DIR);
    fs::copy_file(picture_file, fs::path(QB_E2E_OUTPUT_DIR) / "settings-selects.png",
        fs::copy_options::overwrite_existing);

    const Box field = box_at(run.result(), "field");
    const int field_height = drawn_height(*picture, field);
    EXPECT_GT(field_height, 30) << "the number field's border was not found";
    for (std::string_view name : {"difficulty", "type"}) {
        const Box box = box_at(run.result(), name);
        SCOPED_TRACE(std::string(name));
        // As tall as the fields beside it, by its layout box and by what was drawn.
        EXPECT_EQ(box.height, field.height);
        // Boxes of a fractional height cover one row more or less by where they fall.
        EXPECT_NEAR(drawn_height(*picture, box), field_height, 1);
        // The page's fill and border, and none of the toolkit's grey.
        Rgba fill = picture->at(box.left + box.width * 2 / 3, box.top + box.height / 2);
        EXPECT_TRUE(near(fill, k_control, 3)) << describe(fill);
        Rgba border = picture->at(box.left + box.width / 2, box.top);
        EXPECT_TRUE(near(border, k_control_border, 6)) << describe(border);
        int grey = 0;
        int arrow = 0;
        for (int y = box.top; y < box.top + box.height; ++y) {
            for (int x = box.left; x < box.left + box.width; ++x) {
                Rgba seen = picture->at(x, y);
                grey += near(seen, k_toolkit_grey, 4) ? 1 : 0;
                // The drawn arrow, in the text colour, in the last 30 pixels of the control.
                if (x > box.left + box.width - 30 && seen.r > 150 && seen.g > 150 && seen.b > 150)
                    ++arrow;
            }
        }
        EXPECT_EQ(grey, 0);
        EXPECT_GE(arrow, 8) << "no arrow drawn at the right of the control";
    }
    EXPECT_EQ(at(run.result(), {"appearance"}), "\"none\"");
    // The height the page tests see in Chromium, so that both draw the form alike.
    EXPECT_EQ(at(run.result(), {"difficulty", "height"}), "44.5");
    EXPECT_EQ(at(run.result(), {"type", "height"}), "44.5");
}

TEST_F(Window, the_window_carries_the_emblem_as_its_icon)
{
    // The launcher is found on the display by the start-up id each launch gets.
    std::mutex icon_mutex;
    std::vector<std::uint32_t> read_icon;
    // The page asks for "/keys" once it is shown; the host reads the window's icon meanwhile,
    // waiting a bounded time for the window to set it.
    Host host([&] {
        std::vector<std::uint32_t> seen;
        auto until = std::chrono::steady_clock::now() + 10s;
        while (seen.empty() && std::chrono::steady_clock::now() < until) {
            seen = window_icon_started_as(startup_id(), "Quellbrand Games");
            if (seen.empty())
                std::this_thread::sleep_for(50ms);
        }
        std::lock_guard lock(icon_mutex);
        read_icon = std::move(seen);
    });
    Launch run = launch_and_report(
        "await fetch(" + qb::json::quote(host.base() + "/keys") + ");\nreturn null;");
    ASSERT_TRUE(run.report);
    std::vector<std::uint32_t> icon;
    {
        std::lock_guard lock(icon_mutex);
        icon = read_icon;
    }
    EXPECT_EQ(at(run.root(), {"window", "icon_name"}), "\"games.quellbrand.launcher\"");

    // The images the window offers, by size, and the largest of them.
    std::vector<int> sizes;
    Picture largest;
    for (std::size_t at_word = 0; at_word + 2 <= icon.size();) {
        auto width = static_cast<int>(icon[at_word]);
        auto height = static_cast<int>(icon[at_word + 1]);
        std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        ASSERT_LE(at_word + 2 + count, icon.size()) << "a truncated icon image";
        sizes.push_back(width);
        EXPECT_EQ(width, height);
        if (width > largest.width) {
            largest = Picture {width, height, {}};
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t argb = icon[at_word + 2 + i];
                largest.pixels.push_back(Rgba {static_cast<int>((argb >> 16) & 0xff),
                    static_cast<int>((argb >> 8) & 0xff), static_cast<int>(argb & 0xff),
                    static_cast<int>(argb >> 24)});
            }
        }
        at_word += 2 + count;
    }
    EXPECT_EQ(sizes, (std::vector<int> {16, 24, 32, 48, 64, 256}));

    // The window's largest image is the installed icon of that size, both made from the one
    // emblem picture; a different mark differs by far more than the two ways of scaling it.
    std::optional<Picture> installed
        = read_picture(fs::path(QB_PACKAGING_DIR) / "linux" / "icons" / "quellbrand-256.png");
    ASSERT_TRUE(installed);
    EXPECT_LT(mean_difference(largest, *installed), 2.0);
}
