// An update's progress in the real window. A fresh install from a host on 127.0.0.1 that sends
// each file at a limited rate lasts a few seconds, and the page shows the run's progress events
// as they arrive: a line and a bar under it, first while the files are checked and then while
// they download, until the run's own text replaces both. A player who moves to another game
// while the download goes on never sees its progress or its outcome there.
//
// The launcher runs as a private copy in the test's folder, with its data folder beside it, so
// that the game files it installs stay out of the build tree. The release host signs with the
// development key that the dev build trusts, and lists the running launcher itself, so that
// the run replaces nothing but the game's files.

#include "../support/release_host.h"
#include "../support/temp_folder.h"
#include "update/release_fetch.h"
#include "window_fixture.h"

#include <algorithm>
#include <random>
#include <regex>

using namespace qb::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every file is sent at this rate on its own connection. The run fetches up to four files at
// once, so the archives below take from about one and a third to about three and a third
// seconds each, and end one after another.
constexpr std::uint64_t k_kib = 1024;
constexpr std::uint64_t k_rate = 384 * k_kib;
constexpr std::uint64_t k_archive_sizes[] = {512 * k_kib, 768 * k_kib, 1024 * k_kib, 1280 * k_kib};
const std::string k_client = "#!/bin/sh\necho client\n";

// Bytes that no transfer can shorten.
std::string noise(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

std::uint64_t number(const Value& object, std::string_view name)
{
    const Value* value = member(object, name);
    if (!value || value->kind != qb::json::Kind::number) {
        ADD_FAILURE() << name << " is not a number in " << qb::json::write(object);
        return 0;
    }
    return std::stoull(value->text);
}

std::string text(const Value& object, std::string_view name)
{
    const Value* value = member(object, name);
    return value && value->kind == qb::json::Kind::string
        ? value->text
        : "(not a text: " + at(object, {name}) + ")";
}

bool flag(const Value& object, std::string_view name)
{
    return at(object, {name}) == "true";
}

// "1.3 of 3.6 MB": megabytes of a million bytes with one decimal, rounded half up.
std::string megabytes(std::uint64_t done, std::uint64_t total)
{
    auto one = [](std::uint64_t bytes) {
        std::uint64_t tenths = (bytes + 50000) / 100000;
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    };
    return one(done) + " of " + one(total) + " MB";
}

// One progress event as the page received it, and what #progress showed once the page's own
// listener had handled it.
struct Seen {
    std::string phase;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    bool has_rate = false;
    std::string text;
    const Value* shown = nullptr;

    bool same_counts(const Seen& other) const
    {
        return phase == other.phase && files_done == other.files_done
            && files_total == other.files_total && bytes_done == other.bytes_done
            && bytes_total == other.bytes_total;
    }
};

std::vector<Seen> events_of(const Value& result)
{
    std::vector<Seen> events;
    const Value* list = member(result, "events");
    if (!list || list->kind != qb::json::Kind::array) {
        ADD_FAILURE() << "no events in " << qb::json::write(result);
        return events;
    }
    for (const Value& item : list->items) {
        const Value& detail = *member(item, "detail");
        Seen seen;
        seen.phase = text(detail, "phase");
        seen.files_done = number(detail, "files_done");
        seen.files_total = number(detail, "files_total");
        seen.bytes_done = number(detail, "bytes_done");
        seen.bytes_total = number(detail, "bytes_total");
        seen.has_rate = at(detail, {"rate"}) != "null";
        seen.text = text(detail, "text");
        seen.shown = member(item, "shown");
        events.push_back(std::move(seen));
    }
    return events;
}

// The page side. It waits for the start-up check, records every progress event with what
// #progress shows after the page's own listener (added before this one) has drawn it, and
// presses Update. With `switch_game`, it moves to the other game of the library once the
// download has begun, and back again after the run has answered. Every wait ends at an event
// or a change of the page, bounded in time.
std::string page_script(bool switch_game)
{
    return std::string("const switchGame = ") + (switch_game ? "true" : "false") + ";\n" + R"JS(
const $ = (id) => document.getElementById(id);
const progress = $("progress");
const update = $("update");
const look = () => {
    const bar = progress.querySelector("progress");
    return {
        text: progress.textContent,
        line: progress.firstElementChild && progress.firstElementChild.localName === "span"
            ? progress.firstElementChild.textContent : null,
        bar: bar && { value: bar.value, max: bar.max, last: bar === progress.lastElementChild },
        children: progress.children.length,
        hidden: progress.hidden,
        running: update.disabled,
    };
};
// Resolves with the first truthy value of `test`, tried at every change of the page and every
// progress event.
const when = (what, test, ms) => new Promise((resolve, reject) => {
    let timer;
    const observer = new MutationObserver(() => check());
    const finish = () => {
        clearTimeout(timer);
        observer.disconnect();
        window.removeEventListener("quellbrand:progress", check);
    };
    const check = () => {
        const value = test();
        if (value) {
            finish();
            resolve(value);
        }
    };
    timer = setTimeout(() => {
        finish();
        reject(new Error("timed out waiting for " + what + ": " + JSON.stringify(look())));
    }, ms);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    window.addEventListener("quellbrand:progress", check);
    check();
});
const choose = async (title) => {
    $("switch").click();
    const entry = [...document.querySelectorAll("#library button")].find((button) => button.textContent.startsWith(title));
    if (!entry)
        throw new Error("no library entry " + title);
    entry.click();
    await when("the game " + title, () => $("gameTitle").textContent === title, 5000);
};

await when("the start-up check", () => progress.textContent === "Download game to begin" && !update.disabled, 20000);
const seen = { events: [] };
window.addEventListener("quellbrand:progress", (event) => seen.events.push({ detail: event.detail, shown: look() }));
update.click();
if (switchGame) {
    await when("the download's first bytes", () => seen.events.some((event) => event.detail.phase === "downloading"
        && event.detail.bytes_done > 0 && event.detail.bytes_done < event.detail.bytes_total), 20000);
    seen.atSwitch = look();
    await choose("Other Game");
    seen.switchedAfter = seen.events.length;
}
await when("the run's answer", () => !update.disabled, 30000);
seen.end = look();
// What the player can read in the window, hidden elements left out.
seen.visible = document.body.innerText;
if (switchGame) {
    await choose("Battlefield 1942");
    seen.back = look();
}
return seen;
)JS";
}

class ProgressWindow : public PrivateLauncherWindow {
protected:
    void SetUp() override
    {
        PrivateLauncherWindow::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;

        fs::path store = home / "store";
        host.publish_file("launcher", launcher);
        host.publish("client", k_client, store);
        game_bytes = k_client.size();
        unsigned seed = 1;
        for (std::uint64_t size : k_archive_sizes) {
            std::string name = "a" + std::to_string(seed) + ".rfa";
            archives.emplace_back(name, noise(size, seed++));
            host.publish(name, archives.back().second, store);
            game_bytes += size;
        }
        host.limit_rate(k_rate);
    }

    // The hook's environment with the release host as the game's host, and a second game in
    // the library, whose host is a closed port: its page reads fail at once.
    std::map<std::string, std::string> environment(const std::string& script)
    {
        auto variables = hook_environment(script);
        variables["QB_API"] = host.api();
        variables["QB_GAME_ADDR"] = "127.0.0.1:14567";
        fs::path library = home / "library.json";
        std::ofstream(library, std::ios::binary | std::ios::trunc)
            << R"([{"id": "other", "title": "Other Game", "api": "http://127.0.0.1:)"
            << qb::test::closed_port() << R"(", "client": )"
            << qb::json::quote((home / "other" / "client").string())
            << R"(, "address": "127.0.0.1:14568"}])";
        variables["QB_LIBRARY"] = library.string();
        return variables;
    }

    // Runs the page script to its end and hands back what it returned.
    std::optional<Launch> run(bool switch_game)
    {
        Launch launched
            = run_launcher({launcher.string()}, environment(page_script(switch_game)), 50s);
        expect_reported(launched);
        if (!launched.report || !member(launched.root(), "result"))
            return std::nullopt;
        return launched;
    }

    // The installed archives hold the release's bytes, and no temporary file is left.
    void expect_installed()
    {
        for (const auto& [name, content] : archives) {
            EXPECT_TRUE(
                qb::test::read_file(app / "Quellbrand/data/Mods/bf1942/Archives" / name) == content)
                << name;
        }
        EXPECT_EQ(qb::test::read_file(app / "Quellbrand/bin/bf_client.exe"), k_client);
        EXPECT_EQ(qb::test::temporary_files(app), std::vector<std::string> {});
    }

    qb::test::ReleaseHost host {qb::test::development_key()};
    std::vector<std::pair<std::string, std::string>> archives;
    // Both phases count the game's files, the client and the archives: the launcher is
    // compared before them, and in a fresh install each of the others is fetched.
    std::uint64_t game_bytes = 0;
    const std::uint64_t game_files = 1 + std::size(k_archive_sizes);
};

} // namespace

TEST_F(ProgressWindow, a_download_shows_its_progress_as_it_goes_and_then_the_runs_own_text)
{
    auto launched = run(false);
    ASSERT_TRUE(launched);
    const Value& result = launched->result();
    std::vector<Seen> events = events_of(result);

    // The check comes first and ends at its totals, then the download, whose last event is
    // its totals; within a phase the totals stay and the counts only grow.
    std::vector<Seen> checking;
    std::vector<Seen> downloading;
    for (const Seen& seen : events) {
        if (seen.phase == "checking") {
            EXPECT_TRUE(downloading.empty()) << "a check event after the download began";
            checking.push_back(seen);
        } else {
            EXPECT_EQ(seen.phase, "downloading");
            downloading.push_back(seen);
        }
    }
    struct Phase {
        const char* name;
        const std::vector<Seen>& events;
        std::uint64_t files;
        std::uint64_t bytes;
        std::size_t at_least;
    };
    // The check opens and ends the phase in two events at least; the download lasts some
    // seconds at ten events a second at most.
    const Phase phases[] = {
        {"checking", checking, game_files, game_bytes, 2},
        {"downloading", downloading, game_files, game_bytes, 8},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        ASSERT_GE(phase.events.size(), phase.at_least) << launched->report_text;
        const Seen* before = nullptr;
        for (const Seen& seen : phase.events) {
            SCOPED_TRACE(seen.text);
            EXPECT_EQ(seen.files_total, phase.files);
            EXPECT_EQ(seen.bytes_total, phase.bytes);
            EXPECT_LE(seen.files_done, seen.files_total);
            EXPECT_LE(seen.bytes_done, seen.bytes_total);
            if (before) {
                EXPECT_GE(seen.files_done, before->files_done);
                EXPECT_GE(seen.bytes_done, before->bytes_done);
                EXPECT_FALSE(seen.same_counts(*before)) << "the same state told twice";
            }
            before = &seen;
        }
        EXPECT_EQ(phase.events.back().files_done, phase.files);
        EXPECT_EQ(phase.events.back().bytes_done, phase.bytes);
    }
    // The download was seen on its way, not only at its start and end, and long enough for a
    // rate to be known.
    EXPECT_TRUE(std::any_of(downloading.begin(), downloading.end(),
        [&](const Seen& seen) { return seen.bytes_done > 0 && seen.bytes_done < game_bytes; }));
    EXPECT_TRUE(std::any_of(downloading.begin(), downloading.end(), [&](const Seen& seen) {
        return seen.files_done > 0 && seen.files_done < game_files;
    })) << "no file was seen done before the last";
    EXPECT_TRUE(std::any_of(downloading.begin(), downloading.end(), [](const Seen& seen) {
        return seen.has_rate;
    })) << "no event gave a rate";

    // Each event is drawn as it arrives, before the run's answer: its text in a line, and a bar
    // under it for the bytes of its phase.
    const std::regex download_line(
        "Downloading and verifying files\\.\\.\\. [0-9.]+ of [0-9.]+ MB"
        "( \xC2\xB7 [0-9]+\\.[0-9] MB/s( \xC2\xB7 about [0-9]+ (s|min) left)?)?");
    for (const Seen& seen : events) {
        SCOPED_TRACE(seen.text);
        if (seen.phase == "checking") {
            EXPECT_EQ(seen.text,
                "Checking files... " + std::to_string(seen.files_done) + " of "
                    + std::to_string(seen.files_total));
        } else {
            EXPECT_TRUE(std::regex_match(seen.text, download_line));
            EXPECT_TRUE(seen.text.starts_with("Downloading and verifying files... "
                + megabytes(seen.bytes_done, seen.bytes_total)));
            EXPECT_EQ(seen.has_rate, seen.text.find(" MB/s") != std::string::npos);
        }
        ASSERT_TRUE(seen.shown);
        const Value& shown = *seen.shown;
        EXPECT_TRUE(flag(shown, "running")) << "an event came after the run's answer";
        EXPECT_FALSE(flag(shown, "hidden"));
        EXPECT_EQ(text(shown, "line"), seen.text);
        EXPECT_EQ(text(shown, "text"), seen.text);
        EXPECT_EQ(number(shown, "children"), 2u);
        EXPECT_EQ(at(shown, {"bar"}),
            R"({"value":)" + std::to_string(seen.bytes_done) + R"(,"max":)"
                + std::to_string(seen.bytes_total) + R"(,"last":true})");
    }

    // The run's own text replaces the line and the bar.
    const std::string ready = "Ready \xC2\xB7 " + std::to_string(game_files) + " files updated";
    EXPECT_EQ(at(result, {"end"}),
        R"({"text":")" + ready
            + R"(","line":null,"bar":null,"children":0,"hidden":false,"running":false})");
    expect_installed();
}

TEST_F(ProgressWindow, a_download_goes_on_unseen_while_the_player_looks_at_another_game)
{
    auto launched = run(true);
    ASSERT_TRUE(launched);
    const Value& result = launched->result();
    std::vector<Seen> events = events_of(result);

    // The switch came while the download was drawn, and the run went on after it.
    const Value* at_switch = member(result, "atSwitch");
    ASSERT_TRUE(at_switch) << launched->report_text;
    EXPECT_TRUE(flag(*at_switch, "running"));
    EXPECT_TRUE(text(*at_switch, "text").starts_with("Downloading and verifying files... "))
        << text(*at_switch, "text");
    EXPECT_NE(at(*at_switch, {"bar"}), "null");
    std::uint64_t switched = number(result, "switchedAfter");
    ASSERT_LE(switched, events.size());
    ASSERT_GE(events.size() - switched, 3u) << "too few events after the switch to tell";
    EXPECT_EQ(events.back().bytes_done, game_bytes) << "the run did not go on to its end";

    // No event after the switch reached #progress: it stays hidden and as the switch left it.
    for (std::size_t index = switched; index < events.size(); ++index) {
        const Seen& seen = events[index];
        SCOPED_TRACE(seen.text);
        ASSERT_TRUE(seen.shown);
        EXPECT_TRUE(flag(*seen.shown, "hidden"));
        EXPECT_EQ(at(*seen.shown, {"text"}), at(*at_switch, {"text"}));
        EXPECT_EQ(at(*seen.shown, {"bar"}), at(*at_switch, {"bar"}));
    }

    // Nor does the run's outcome show on the other game's page; the window shows that game.
    EXPECT_TRUE(flag(*member(result, "end"), "hidden"));
    std::string visible = text(result, "visible");
    EXPECT_NE(visible.find("Other Game"), std::string::npos) << visible;
    for (const char* part : {"Downloading and verifying", "Checking files", "files updated"})
        EXPECT_EQ(visible.find(part), std::string::npos) << part << " in: " << visible;

    // The outcome is the managed game's, and its page shows it on the way back.
    const std::string ready = "Ready \xC2\xB7 " + std::to_string(game_files) + " files updated";
    EXPECT_EQ(at(result, {"back"}),
        R"({"text":")" + ready
            + R"(","line":null,"bar":null,"children":0,"hidden":false,"running":false})");
    expect_installed();
}
