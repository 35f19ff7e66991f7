// The real launcher window: the page's command bridge, the window's settings, the served
// page files, requests to a host, local storage and navigation.

#include "window_fixture.h"

using namespace qb::e2e;
using qb::json::Value;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Calls a command and describes the outcome as the page sees it.
inline const std::string k_call = R"JS(
const call = async (name, args) => {
    try {
        return { ok: true, value: await window.quellbrand.invoke(name, args) };
    } catch (error) {
        return { ok: false, type: typeof error, error: error };
    }
};
)JS";

} // namespace

// One launch makes every call, and the checks below read the answers by key. The calls run one
// after another, because each await in the object literal finishes before the next property is
// evaluated. The script's `call` turns a rejection into a value with the JavaScript type of what
// was thrown, so a failing command does not end the script and lose the remaining answers.
TEST_F(Window, page_commands_reach_the_command_table_and_failures_arrive_as_plain_strings)
{
    Launch run = launch_and_report(k_call + R"JS(
return {
    library: await call("library", {}),
    again: await call("library"),
    mistyped: await call("update", { download: "yes" }),
    missing: await call("update", {}),
    unknown: await call("nosuch", {}),
    capitals: await call("LIBRARY", {}),
    withNul: await call("library\u0000x", {}),
    withLoneSurrogate: await call("library\uD800x", {}),
    unreadable: await call("login", { id: "\uD800" }),
    builtin: await call("plugin:window|close", {}),
    nameless: await call(42, {}),
    unserialisable: await call("library", { n: 1n }),
    listed: await (async () => {
        // The page draws its own library pop-up from the same command.
        for (let i = 0; i < 100 && !document.querySelector("#library button"); ++i)
            await new Promise((done) => setTimeout(done, 50));
        return [...document.querySelectorAll("#library button")].map((item) => item.textContent);
    })(),
};
)JS");
    ASSERT_TRUE(run.report);
    const Value& result = run.result();
    // Values are compared as JSON text, so the keys must stand in the order in which the script
    // and the shell wrote them: `ok` before `value`, `id` before `title`.
    const std::string library
        = R"({"ok":true,"value":[{"id":"bf1942","title":"Battlefield 1942","api":"http://127.0.0.1:9"}]})";
    EXPECT_EQ(at(result, {"library"}), library);
    // Leaving the arguments out must give the same answer as passing an empty object.
    EXPECT_EQ(at(result, {"again"}), library);
    const std::pair<const char*, const char*> rejections[] = {
        {"mistyped",
            R"(command \"update\" needs argument \"download\" to be a boolean, not a string)"},
        {"missing", R"(command \"update\" is missing its argument \"download\")"},
        {"unknown", R"(command \"nosuch\" not found)"},
        {"capitals", R"(command \"LIBRARY\" not found)"},
        // Names are whole strings: neither a NUL character nor a lone surrogate ends them early.
        {"withNul", R"(command \"library\\u0000x\" not found)"},
        {"withLoneSurrogate", "malformed command message"},
        // JSON.stringify writes a lone surrogate as an escape, which the strict reader refuses.
        {"unreadable",
            R"(command \"login\" could not read its arguments: lone surrogate escape at line 1 column 8)"},
        {"builtin", R"(command \"plugin:window|close\" not found)"},
        {"nameless", "command name must be a string"},
    };
    // Type `string` in the expected text shows that the page catches a bare string, not an Error
    // object.
    for (auto [name, text] : rejections) {
        EXPECT_EQ(at(result, {name}),
            std::string(R"({"ok":false,"type":"string","error":")") + text + "\"}")
            << name;
    }
    // JSON.stringify's own TypeError text, passed on as a string.
    EXPECT_EQ(at(result, {"unserialisable", "type"}), "\"string\"");
    // The wording belongs to the script engine, so only the word that names the cause is looked
    // for.
    EXPECT_NE(at(result, {"unserialisable", "error"}).find("BigInt"), std::string::npos)
        << at(result, {"unserialisable"});
    // textContent joins the texts inside the button without a separator, which is why the title
    // and `Selected` run together.
    EXPECT_EQ(at(result, {"listed"}), R"x(["Battlefield 1942Selected"])x");
}

TEST_F(Window, the_window_opens_with_its_title_sizes_and_first_page)
{
    Launch run = launch_and_report(R"JS(
return { href: location.href, inner: [innerWidth, innerHeight], title: document.title };
)JS");
    ASSERT_TRUE(run.report);
    // The `window` entry lies beside the script's result in the report, not inside it; `href` and
    // `inner` further down are what the page itself saw.
    EXPECT_EQ(at(run.root(), {"window", "title"}), "\"Quellbrand Games\"");
    EXPECT_EQ(at(run.root(), {"window", "width"}), "1180");
    EXPECT_EQ(at(run.root(), {"window", "height"}), "790");
    // What GTK will not let the window shrink below (and tells the window manager).
    EXPECT_EQ(at(run.root(), {"window", "min_width"}), "820");
    EXPECT_EQ(at(run.root(), {"window", "min_height"}), "600");
    EXPECT_EQ(at(run.root(), {"window", "resizable"}), "true");
    EXPECT_EQ(at(run.result(), {"href"}), "\"app://localhost/index.html\"");
    // The page measures the same 1180 by 790 as the window reports, so the view fills it
    // completely.
    EXPECT_EQ(at(run.result(), {"inner"}), "[1180,790]");
}

TEST_F(Window, every_page_file_is_served_with_its_content_type_and_no_security_policy)
{
    // The lookup is by exact extension, dot included. A page file of a new kind fails the test
    // until its type is added here.
    const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // Both strings grow in the same loop. The page fills `served` in the order of `paths`, and a
    // script object keeps that order for names like these, so the texts match whatever order the
    // folder is listed in.
    std::string expected = "{";
    std::string paths = "[";
    for (const auto& entry : fs::directory_iterator(QB_WEB_DIR)) {
        std::string name = entry.path().filename().string();
        auto type = types.find(entry.path().extension().string());
        ASSERT_NE(type, types.end()) << "no content type expected for " << name;
        // Each string starts with its one bracket, so a length above 1 means an entry is already
        // there and a comma is due: `[`, then `["a.js"`, then `["a.js","b.css"`.
        paths += std::string(paths.size() > 1 ? "," : "") + qb::json::quote(name);
        // The page counts the bytes of the body, so the size on disk must match exactly; `csp` is
        // null when the header is absent.
        expected += std::string(expected.size() > 1 ? "," : "") + qb::json::quote(name)
            + ":{\"status\":200,\"type\":" + qb::json::quote(type->second)
            + ",\"csp\":null,\"size\":" + std::to_string(fs::file_size(entry.path())) + "}";
    }
    expected += "}";
    paths += "]";

    Launch run = launch_and_report("const paths = " + paths + ";\n" + R"JS(
const served = {};
for (const path of paths) {
    const response = await fetch(path);
    served[path] = {
        status: response.status,
        type: response.headers.get("content-type"),
        csp: response.headers.get("content-security-policy"),
        size: (await response.arrayBuffer()).byteLength,
    };
}
const fails = async (address) => fetch(address).then((r) => "answered " + r.status, () => "failed");
return {
    served: served,
    missing: await fails("missing.css"),
    prefix: await fails("/index.html/"),
    otherHost: await fails("app://elsewhere/index.html"),
};
)JS");
    ASSERT_TRUE(run.report);
    EXPECT_EQ(at(run.result(), {"served"}), expected);
    // `failed` means that fetch itself was rejected. An error page with a status would have read
    // `answered 404` instead.
    EXPECT_EQ(at(run.result(), {"missing"}), "\"failed\"");
    EXPECT_EQ(at(run.result(), {"prefix"}), "\"failed\"");
    EXPECT_EQ(at(run.result(), {"otherHost"}), "\"failed\"");
}

TEST_F(Window, requests_to_a_host_carry_the_launcher_origin_and_obey_its_answer)
{
    Host host;
    Launch run = launch_and_report("const base = " + qb::json::quote(host.base()) + ";\n" + R"JS(
const text = (address, options) =>
    fetch(address, options).then((response) => response.text(), (error) => "failed: " + error.name);
return {
    simple: await text(base + "/v1/status"),
    bearer: await text(base + "/v1/me", { headers: { Authorization: "Bearer t0ken" } }),
    closed: await text(base + "/closed"),
};
)JS");
    ASSERT_TRUE(run.report);
    EXPECT_EQ(at(run.result(), {"simple"}), "\"answer from /v1/status\"");
    EXPECT_EQ(at(run.result(), {"bearer"}), "\"answer from /v1/me\"");
    // A host that does not admit the origin is not readable by the page.
    EXPECT_EQ(at(run.result(), {"closed"}), "\"failed: TypeError\"");

    std::vector<std::string> seen;
    // The script awaits each fetch before starting the next, so the order of the requests is fixed
    // and can be compared as a list.
    for (const auto& request : host.seen()) {
        seen.push_back(request.method + " " + request.path + " " + request.origin + " "
            + request.authorization);
    }
    // Three fetches make four requests: the Authorization header makes the browser ask first with
    // OPTIONS, which does not carry the token. Lines without a token end in a space. `/closed` is
    // listed too, because the origin rule stops the page from reading the answer, not the request
    // from being sent.
    EXPECT_EQ(seen,
        (std::vector<std::string> {"GET /v1/status app://localhost ",
            "OPTIONS /v1/me app://localhost ", "GET /v1/me app://localhost Bearer t0ken",
            "GET /closed app://localhost "}));
}

TEST_F(Window, local_storage_survives_a_restart_with_the_same_data_folder)
{
    // The script reads before it writes, so each launch returns what an earlier one left behind.
    const std::string script = R"JS(
const before = localStorage.getItem("e2e-probe");
localStorage.setItem("e2e-probe", "local-7");
return before;
)JS";
    Launch first = launch_and_report(script);
    Launch second = launch_and_report(script);
    // This runs after the value has been stored twice; run first, its null would prove nothing
    // about separate folders.
    Launch elsewhere = launch_and_report(script, "other-data");
    ASSERT_TRUE(first.report && second.report && elsewhere.report);
    EXPECT_EQ(at(first.root(), {"result"}), "null");
    EXPECT_EQ(at(second.root(), {"result"}), "\"local-7\"");
    EXPECT_EQ(at(elsewhere.root(), {"result"}), "null");
}

TEST_F(Window, the_view_never_leaves_the_launcher_and_followed_links_open_in_the_browser)
{
    Host host;
    // The test hook runs this script as the user's gesture, as WebKit does for script that a
    // program runs in its view, so these clicks stand for the user's own. A click that only the
    // page makes is in keyboard_test.cpp.
    Launch run = launch_and_report("const base = " + qb::json::quote(host.base()) + ";\n" + R"JS(
const click = (address, target) => {
    const link = document.createElement("a");
    link.href = address;
    if (target)
        link.target = target;
    document.body.append(link);
    link.click();
};
const frame = document.createElement("iframe");
frame.src = base + "/frame";
document.body.append(frame);
click(base + "/link");
click(base + "/new-window-link", "_blank");
click("file:///etc/passwd");
location.href = base + "/assigned";
const byScript = window.open(base + "/opened-by-script");
await new Promise((resolve) => setTimeout(resolve, 500));
return {
    href: location.href,
    windows: [byScript],
    bridge: typeof window.quellbrand.invoke,
    frameAddress: frame.contentWindow.location.href,
};
)JS");
    ASSERT_TRUE(run.report);
    EXPECT_EQ(at(run.result(), {"href"}), "\"app://localhost/index.html\"");
    // window.open returns null when no window was made.
    EXPECT_EQ(at(run.result(), {"windows"}), "[null]");
    EXPECT_EQ(at(run.result(), {"bridge"}), "\"function\"");
    // The frame still holds its initial blank document. Had the host's page loaded, reading its
    // address across origins would have thrown.
    EXPECT_EQ(at(run.result(), {"frameAddress"}), "\"about:blank\"");
    // Nothing inside the view reached the host.
    for (const auto& request : host.seen())
        ADD_FAILURE() << "the view loaded " << request.path;
    // Followed links go to the user's browser (web addresses only); the frame, the assigned
    // address and windows opened by script go nowhere.
    std::vector<std::string> opened = opened_addresses(2);
    std::this_thread::sleep_for(300ms);
    opened = opened_addresses(2);
    // The openers run asynchronously and may finish in either order. Sorted, `/link` comes before
    // `/new-window-link`.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened,
        (std::vector<std::string> {host.base() + "/link", host.base() + "/new-window-link"}));
}

// No Window fixture here: the process ends before it has a window, so its status and output are
// all there is to check.
TEST(WindowStart, without_a_display_the_launcher_stops_with_status_101)
{
    // clean_environment drops DISPLAY and WAYLAND_DISPLAY.
    qb::test::ChildResult result
        = qb::test::run_child({QB_LAUNCHER}, qb::test::clean_environment(), 20s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err,
        "launcher startup failed: cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is "
        "set\n");
    EXPECT_EQ(result.out, "");

    // Here the variable is set but the display cannot be opened, and the message quotes its value
    // instead of naming both variables.
    result = qb::test::run_child(
        {QB_LAUNCHER}, qb::test::clean_environment({{"DISPLAY", ":1999"}}), 20s);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "launcher startup failed: cannot open a display (DISPLAY=:1999)\n");
}
