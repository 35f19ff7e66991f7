// A player's whole first session, in the real window against the real development host: the
// library and the live status are drawn, the start-up check finds no game, the game is
// downloaded, the launcher is paired through the host's sign-in page as a browser would see
// it, and Play starts the game client with the ticket in its environment.
//
// The launcher runs as a private copy in the test's folder, so its data folder beside it and
// any self-update stay out of the build tree. The launcher code is typed with real key
// presses, so this test runs alone.

#include "../support/devhost_process.h"
#include "base/json.h"
#include "window_fixture.h"
#include "x_keyboard.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace qb::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// The development host on a port it picked itself, stopped with the test.
using DevHost = qb::test::DevHostProcess;

std::string form_encode(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

std::string attribute(const std::string& tag, const std::string& name)
{
    std::smatch match;
    if (std::regex_search(tag, match, std::regex("\\b" + name + "=\"([^\"]*)\"")))
        return match[1].str();
    return {};
}

// What the test's stand-in browser did with the sign-in page the launcher opened.
struct SignIn {
    std::string opened;
    int page_status = 0;
    std::string form;
    int submit_status = 0;
    std::string code;
    bool focused = false;
    bool typed = false;
    std::string failure;
};

// Plays the browser's part: fetches the page the launcher opened, fills in the player name,
// submits the form the way a browser does (its action, its method, every named field), and
// reads the launcher code from the answer.
void sign_in_as_browser(SignIn& sign_in, const DevHost& host, const std::string& name)
{
    const std::string prefix = host.base();
    if (sign_in.opened.rfind(prefix + "/", 0) != 0) {
        sign_in.failure = "the launcher opened " + sign_in.opened + ", not a page of " + prefix;
        return;
    }
    httplib::Client client("127.0.0.1", host.port());
    client.set_connection_timeout(5s);
    client.set_read_timeout(10s);
    auto page = client.Get(sign_in.opened.substr(prefix.size()));
    if (!page) {
        sign_in.failure = "the sign-in page did not answer";
        return;
    }
    sign_in.page_status = page->status;
    std::smatch form;
    if (!std::regex_search(page->body, form, std::regex("<form([^>]*)>([\\s\\S]*?)</form>"))) {
        sign_in.failure = "the sign-in page has no form: " + page->body;
        return;
    }
    std::string form_tag = form[1].str();
    std::string fields = form[2].str();
    std::string action = attribute(form_tag, "action");
    std::string method = attribute(form_tag, "method");
    sign_in.form = method + " " + action;
    std::string body;
    const std::regex input("<input([^>]*)>");
    for (auto item = std::sregex_iterator(fields.begin(), fields.end(), input);
         item != std::sregex_iterator(); ++item) {
        std::string tag = (*item)[1].str();
        std::string field = attribute(tag, "name");
        if (field.empty())
            continue;
        std::string value = field == "name" ? name : attribute(tag, "value");
        body += (body.empty() ? "" : "&") + form_encode(field) + "=" + form_encode(value);
    }
    if (method != "post" || action.empty() || action[0] != '/') {
        sign_in.failure = "unexpected form: " + form_tag;
        return;
    }
    auto answer = client.Post(action, body, "application/x-www-form-urlencoded");
    if (!answer) {
        sign_in.failure = "the sign-in form's submission did not answer";
        return;
    }
    sign_in.submit_status = answer->status;
    std::smatch code;
    if (!std::regex_search(answer->body, code, std::regex("<code>([^<]+)</code>"))) {
        sign_in.failure = "no launcher code in: " + answer->body;
        return;
    }
    sign_in.code = code[1].str();
}

std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> strings(const Value* array)
{
    std::vector<std::string> out;
    if (array && array->kind == qb::json::Kind::array) {
        for (const Value& item : array->items)
            out.push_back(item.kind == qb::json::Kind::string ? item.text : "(not a string)");
    }
    return out;
}

std::string text_at(const Value& root, std::initializer_list<std::string_view> path)
{
    const Value* value = &root;
    for (std::string_view name : path) {
        value = member(*value, name);
        if (!value)
            return "(absent)";
    }
    return value->kind == qb::json::Kind::string ? value->text : qb::json::write(*value);
}

// The page side of the journey. Every wait is bounded and, when it runs out, names what it
// waited for and what the page showed.
const std::string k_journey = R"JS(
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const $ = (id) => document.getElementById(id);
const text = (id) => $(id).textContent;
const shown = () => ({
    live: text("live"), level: text("level"), progress: text("progress"), notice: text("notice"),
    auth: text("auth"), hint: text("hint"), playDisabled: $("play").disabled, pairHidden: $("pair").hidden,
});
const until = async (what, test, ms = 15000) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(25)) {
        const value = test();
        if (value)
            return value;
    }
    throw new Error("timed out waiting for " + what + ": " + JSON.stringify(shown()));
};
const seen = {};

await until("the live status", () => text("live") === "Server online");
seen.status = {
    live: text("live"),
    liveClass: $("live").className,
    level: text("level"),
    round: text("round"),
    title: text("gameTitle"),
    library: [...document.querySelectorAll("#library button")].map((entry) => entry.textContent),
    rotation: [...document.querySelectorAll("#rotation span")].map((entry) => entry.lastChild.textContent),
    active: [...document.querySelectorAll("#rotation span.active")].map((entry) => entry.lastChild.textContent),
    details: [...document.querySelectorAll("#details span")].map((entry) => entry.textContent),
};

await until("the start-up check", () => text("progress") === "Download game to begin");
seen.startup = { progress: text("progress"), playDisabled: $("play").disabled, updateShown: !$("update").hidden };

$("update").click();
seen.download = { during: text("progress"), updateDisabled: $("update").disabled };
await until("the download", () => text("progress").startsWith("Ready"), 30000);
seen.download.progress = text("progress");
seen.download.updateEnabled = !$("update").disabled;

$("auth").click();
await until("the pairing form", () => !$("pair").hidden);
const field = $("pair").querySelector("input");
document.addEventListener("submit", (event) => {
    seen.submitted = { value: field.value, trusted: event.isTrusted, form: event.target.id };
}, true);
field.focus();
seen.browser = await (await fetch(browser + "/sign-in")).json();
await until("the pairing", () => text("auth").startsWith("Sign out"));
seen.paired = { auth: text("auth"), pairHidden: $("pair").hidden, field: field.value, hint: text("hint") };
// The bearer token the page holds, so that the test can look for it where it must never be.
seen.token = state.token;

await until("Play", () => !$("play").disabled);
$("play").click();
await until("the game's start", () => !$("notice").hidden && text("notice") !== "");
seen.play = { notice: text("notice") };
// The picture is taken once the page has settled: running animations ended and two frames
// drawn since.
await Promise.all(document.getAnimations().map((animation) => animation.finished));
await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
return seen;
)JS";

} // namespace

TEST_F(Window, a_new_player_downloads_the_game_pairs_the_launcher_and_plays)
{
    // The launcher's private copy, with its data folder beside it.
    fs::path app = home / "app";
    fs::create_directories(app);
    fs::path launcher = app / "quellbrand";
    fs::copy_file(QB_LAUNCHER, launcher);
    fs::permissions(launcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::path data = app / "Quellbrand";
    fs::path record = home / "standin-record.json";

    DevHost host({QB_DEVHOST, "--port", "0", "--quiet", "--launcher", launcher.string(), "--client",
        QB_DEVHOST_CLIENT, "--state", (home / "devhost-state").string()});
    ASSERT_NE(host.port(), 0) << "the development host did not start";

    // The browser's part runs in this process, when the page asks for it after opening the
    // pairing form: sign in on the page the launcher opened, then type the code and press
    // Return in the window.
    SignIn sign_in;
    httplib::Server browser;
    browser.Get("/sign-in", [&](const httplib::Request&, httplib::Response& response) {
        std::vector<std::string> opened = opened_addresses(1);
        sign_in.opened = opened.empty() ? std::string() : opened.front();
        sign_in_as_browser(sign_in, host, "Journey Player");
        if (!sign_in.code.empty()) {
            Keyboard keyboard;
            sign_in.focused = keyboard.ready() && keyboard.focus(startup_id());
            if (sign_in.focused) {
                std::this_thread::sleep_for(200ms);
                sign_in.typed = keyboard.type(sign_in.code);
                keyboard.press({"Return"});
            }
        }
        response.set_header("Access-Control-Allow-Origin", "app://localhost");
        response.set_content(qb::json::write(qb::json::make_object({
                                 {"code", 0, qb::json::make_string(sign_in.code)},
                                 {"failure", 0, qb::json::make_string(sign_in.failure)},
                             })),
            "application/json");
    });
    int browser_port = browser.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { browser.listen_after_bind(); });
    // Stops the browser's part on every way out; joining it also makes what it noted safe to
    // read here.
    auto stop_browser = [&] {
        browser.stop();
        if (serving.joinable())
            serving.join();
    };
    struct Stop {
        std::function<void()> stop;
        ~Stop() { stop(); }
    } stop {stop_browser};

    auto environment = hook_environment(
        "const browser = \"http://127.0.0.1:" + std::to_string(browser_port) + "\";\n" + k_journey);
    environment["QB_API"] = host.base();
    environment["QB_GAME_ADDR"] = "127.0.0.1:14567";
    environment["QB_STANDIN_RECORD"] = record.string();
    environment["QB_STANDIN_SECONDS"] = "1";
    environment["DISCORD_CLIENT_SECRET"] = "not-for-the-game";
    fs::path picture = fs::path(QB_E2E_OUTPUT_DIR) / "journey.png";
    fs::create_directories(picture.parent_path());
    fs::remove(picture);
    environment["QB_TEST_SNAPSHOT"] = picture.string();

    Launch run = run_launcher({launcher.string()}, environment, 50s);
    stop_browser();
    expect_reported(run);
    ASSERT_TRUE(run.report) << run.child.err;
    const Value& seen = run.result();

    // The library and the live status, drawn from the host's answers.
    EXPECT_EQ(text_at(seen, {"status", "live"}), "Server online");
    EXPECT_EQ(text_at(seen, {"status", "liveClass"}), "online");
    EXPECT_EQ(text_at(seen, {"status", "title"}), "Battlefield 1942");
    EXPECT_EQ(at(seen, {"status", "library"}), R"(["Battlefield 1942Selected"])");
    std::vector<std::string> rotation = strings(member(*member(seen, "status"), "rotation"));
    std::string level = text_at(seen, {"status", "level"});
    EXPECT_NE(std::find(rotation.begin(), rotation.end(), level), rotation.end())
        << level << " is not a map of the cycle " << at(seen, {"status", "rotation"});
    EXPECT_EQ(at(seen, {"status", "active"}), "[" + qb::json::quote(level) + "]");
    EXPECT_TRUE(std::regex_match(
        text_at(seen, {"status", "round"}), std::regex("Current map   /   Round [0-9]+ of [0-9]+")))
        << at(seen, {"status", "round"});
    EXPECT_EQ(strings(member(*member(seen, "status"), "details")).size(), 3u);

    // The start-up check downloads nothing and keeps Play off; the download brings the client
    // and every archive.
    EXPECT_EQ(at(seen, {"startup"}),
        R"({"progress":"Download game to begin","playDisabled":true,"updateShown":true})");
    EXPECT_EQ(text_at(seen, {"download", "during"}), "Downloading and verifying files...");
    EXPECT_EQ(at(seen, {"download", "updateDisabled"}), "true");
    EXPECT_EQ(at(seen, {"download", "updateEnabled"}), "true");
    std::smatch updated;
    std::string progress = text_at(seen, {"download", "progress"});
    ASSERT_TRUE(
        std::regex_match(progress, updated, std::regex("Ready \xC2\xB7 ([0-9]+) files updated")))
        << progress;
    EXPECT_GE(std::stoi(updated[1].str()), 3) << progress;
    fs::path client = data / "bin" / "bf_client.exe";
    fs::path game_folder = data / "data";
    EXPECT_EQ(file_text(client), file_text(QB_DEVHOST_CLIENT));
    EXPECT_NE(fs::status(client).permissions() & fs::perms::owner_exec, fs::perms::none);
    std::size_t archives = 0;
    for (const auto& entry :
        fs::recursive_directory_iterator(game_folder / "Mods" / "bf1942" / "Archives"))
        archives += entry.is_regular_file() && entry.path().extension() == ".rfa";
    EXPECT_EQ(std::stoul(updated[1].str()), 1 + archives) << "the client and each archive";

    // The pairing: the launcher opened the host's desktop sign-in page, whose form gave a code
    // that was typed into the window and accepted.
    EXPECT_EQ(sign_in.failure, "");
    EXPECT_EQ(sign_in.opened, host.base() + "/auth/start?desktop=1");
    EXPECT_EQ(sign_in.page_status, 200);
    EXPECT_EQ(sign_in.form, "post /auth/start");
    EXPECT_EQ(sign_in.submit_status, 200);
    EXPECT_TRUE(sign_in.focused) << "the launcher's window was not found on the display";
    EXPECT_TRUE(sign_in.typed) << sign_in.code;
    EXPECT_EQ(text_at(seen, {"submitted", "value"}), sign_in.code);
    EXPECT_EQ(at(seen, {"submitted", "trusted"}), "true") << "the form was sent by a key press";
    EXPECT_EQ(text_at(seen, {"submitted", "form"}), "pair");
    EXPECT_EQ(text_at(seen, {"paired", "auth"}), "Sign out \xC2\xB7 Journey Player");
    EXPECT_EQ(at(seen, {"paired", "pairHidden"}), "true");
    EXPECT_EQ(text_at(seen, {"paired", "field"}), "");
    EXPECT_EQ(text_at(seen, {"paired", "hint"}), "");

    // Play started the client with the ticket and the server in its environment only.
    EXPECT_EQ(text_at(seen, {"play", "notice"}), "Game launched.");
    auto started = qb::json::Document::parse(file_text(record));
    ASSERT_TRUE(started.ok()) << "no record of the client's start at " << record;
    const Value& game = started->root();
    EXPECT_EQ(strings(member(game, "argv")),
        (std::vector<std::string> {client.string(), "--game-dir", game_folder.string(), "--mod",
            "bf1942", "--skip-intro"}));
    std::string ticket = text_at(game, {"QB_TICKET"});
    EXPECT_TRUE(std::regex_match(ticket, std::regex("[0-9A-Fa-f]{64}"))) << ticket;
    EXPECT_EQ(text_at(game, {"BF_TICKET"}), ticket);
    EXPECT_EQ(text_at(game, {"QB_SERVER"}), "127.0.0.1:14567");
    EXPECT_EQ(text_at(game, {"BF_JOIN"}), "127.0.0.1:14567");
    EXPECT_EQ(at(game, {"DISCORD_CLIENT_SECRET_present"}), "false");
    std::vector<std::string> names = strings(member(game, "environment_names"));
    EXPECT_NE(std::find(names.begin(), names.end(), "QB_STANDIN_RECORD"), names.end())
        << "the launcher's other variables reach the game";
    EXPECT_EQ(text_at(game, {"cwd"}), home.string()) << "the game starts in the launcher's folder";

    // The client outlives the launcher by design; the test ends it if it still runs.
    std::string pid = text_at(game, {"pid"});
    if (!pid.empty() && pid != "(absent)") {
        pid_t id = static_cast<pid_t>(std::stol(pid));
        for (int i = 0; i < 60 && ::kill(id, 0) == 0
             && file_text("/proc/" + pid + "/cmdline").find("bf_client") != std::string::npos;
             ++i)
            std::this_thread::sleep_for(50ms);
        if (::kill(id, 0) == 0
            && file_text("/proc/" + pid + "/cmdline").find("bf_client") != std::string::npos)
            ::kill(id, SIGKILL);
    }

    EXPECT_EQ(at(run.root(), {"snapshot"}), "\"saved\"");
    EXPECT_TRUE(fs::exists(picture)) << picture;

    // No file the launcher wrote, beside it or in the window's storage, holds a secret of the
    // session: the join ticket, the launcher code, the page's bearer token, the secret of its
    // environment. (The hook's report, the stand-in's record and the host's state are the
    // test's, the game's and the host's.)
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"the join ticket", ticket},
        {"the launcher code", sign_in.code},
        {"the bearer token", text_at(seen, {"token"})},
        {"DISCORD_CLIENT_SECRET", environment["DISCORD_CLIENT_SECRET"]},
    };
    for (const auto& [what, secret] : secrets)
        ASSERT_GE(secret.size(), 9u) << what << " is unknown to the test: " << secret;
    std::size_t searched = 0;
    for (const fs::path& root : {app, home / "data", home / "cache"}) {
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            if (!item.is_regular_file())
                continue;
            ++searched;
            std::string bytes = file_text(item.path());
            for (const auto& [what, secret] : secrets)
                EXPECT_EQ(bytes.find(secret), std::string::npos)
                    << item.path() << " holds " << what;
        }
    }
    EXPECT_GE(searched, 4u) << "the launcher, its log, its game files and the window's storage";

    // The log says what the session did, without the sign-in address's query.
    std::string log = file_text(data / "logs" / "launcher.log");
    EXPECT_NE(log.find(" window library: bf1942\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" window sync run done in "), std::string::npos) << log;
    EXPECT_NE(log.find(" window login bf1942: the browser was opened at " + host.base()
                  + "/auth/start\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(" window play bf1942: the game started with a join ticket as process " + pid
                  + ", program " + client.string() + "\n"),
        std::string::npos)
        << log;
    EXPECT_TRUE(log.ends_with(" window end with status 0\n")) << log;
    EXPECT_EQ(log.find('?'), std::string::npos) << log;
}
