// The controller in desktop mode: the Play rule, update runs, the game-switch guard, the
// refresh timer, the request failures and the library pop-up.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
    deferred, desktopBridge, onlineStatus, openPage, scriptRefresh, settle, setup, texts, waitRequests,
    waitText,
} from "./support.mjs";

const ticket = "ab".repeat(32);

// Runs in the page before its script: counts the elements and the date formatters made (by the
// page itself, or by Date's toLocale texts, each of which makes one), the intervals and timeouts
// still pending, and the host answers read.
function countPageResources() {
    const counts = { elements: 0, formatters: 0, answers: 0 };
    const pending = new Set();
    for (const name of ["createElement", "createElementNS"]) {
        const create = Document.prototype[name];
        Document.prototype[name] = function (...args) {
            counts.elements += 1;
            return create.apply(this, args);
        };
    }
    Intl.DateTimeFormat = new Proxy(Intl.DateTimeFormat, {
        construct(target, args, newTarget) {
            counts.formatters += 1;
            return Reflect.construct(target, args, newTarget);
        },
        apply(target, self, args) {
            counts.formatters += 1;
            return Reflect.apply(target, self, args);
        },
    });
    for (const name of ["toLocaleString", "toLocaleDateString", "toLocaleTimeString"]) {
        const text = Date.prototype[name];
        Date.prototype[name] = function (...args) {
            counts.formatters += 1;
            return text.apply(this, args);
        };
    }
    const read = Response.prototype.json;
    Response.prototype.json = function () {
        return read.call(this).then((answer) => {
            counts.answers += 1;
            return answer;
        });
    };
    const { setInterval, setTimeout, clearInterval, clearTimeout } = window;
    window.setInterval = (...args) => {
        const id = setInterval(...args);
        pending.add(id);
        return id;
    };
    window.setTimeout = (run, ...rest) => {
        const id = setTimeout((...args) => {
            pending.delete(id);
            return typeof run === "function" ? run(...args) : undefined;
        }, ...rest);
        pending.add(id);
        return id;
    };
    // Either function clears a timer of either kind.
    window.clearInterval = window.clearTimeout = (id) => {
        pending.delete(id);
        clearInterval(id);
        clearTimeout(id);
    };
    window.pageResources = () => ({ ...counts, timers: pending.size });
}

// Waits until the page has read `count` host answers. The page applies a refresh in the same
// turn in which its last answer is read, so by then that refresh is drawn.
async function waitAnswers(page, count, timeout = 5000) {
    const started = Date.now();
    let read;
    while ((read = await page.evaluate(() => window.pageResources().answers)) < count) {
        if (Date.now() - started > timeout)
            throw new Error(`the page read ${read} answers, expected ${count}`);
        await new Promise((done) => setTimeout(done, 20));
    }
}

describe("controller", { timeout: 90000 }, () => {
    let rig;
    before(async () => { rig = await setup(); });
    after(async () => { await rig.close(); });
    beforeEach(() => rig.reset());

    it("enables Play only when every condition holds, and shows the first hint that applies", async () => {
        const ann = { name: "Ann" };
        const cases = [
            { why: "all conditions hold", me: ann, update: "Ready · 0 files updated", enabled: true, hint: "" },
            { why: "discord is off", me: ann, status: { discord: false }, enabled: false, hint: "" },
            { why: "nobody signed in", me: null, enabled: false, hint: "Connect Discord to play." },
            { why: "no oauth comes first", me: null, status: { oauth: false }, enabled: false, hint: "Waiting for host to enable Discord." },
            { why: "offline", me: ann, status: { online: false }, enabled: false, hint: "" },
            { why: "update found no game", me: ann, update: "Download game to begin", enabled: false, hint: "" },
            { why: "lower-case ready", me: ann, update: "ready · 3 files updated", enabled: false, hint: "" },
            { why: "Ready not at the start", me: ann, update: "Not Ready", enabled: false, hint: "" },
            { why: "update failed", me: ann, update: new Error("Invalid release"), enabled: false, hint: "" },
        ];
        for (const c of cases) {
            rig.reset();
            scriptRefresh(rig.first, { status: onlineStatus(c.status), me: c.me });
            const outcome = c.update ?? "Ready · 0 files updated";
            const update = () => {
                if (outcome instanceof Error)
                    throw outcome;
                return outcome;
            };
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games, { update }) });
            const shown = outcome instanceof Error ? outcome.message : outcome;
            await waitText(page, "#progress", shown);
            await waitRequests(rig.first, "GET /v1/feed");
            await settle(page);
            assert.equal(await page.isEnabled("#play"), c.enabled, c.why);
            assert.equal(await page.textContent("#hint"), c.hint, c.why);
            assert.equal(await page.isVisible("#play"), true, c.why);
            await page.close();
        }
    });

    it("starts the game with a join ticket and reports the outcome in the notice line", async () => {
        const cases = [
            { why: "launched", play: () => null, notice: "Game launched.", plays: 1 },
            { why: "play refused", play: () => { throw new Error("Game not installed"); }, notice: "Game not installed", plays: 1 },
            { why: "ticket refused", ticketAnswer: { status: 403, json: { error: "Banned" } }, notice: "Banned", plays: 0 },
        ];
        for (const c of cases) {
            rig.reset();
            scriptRefresh(rig.first, { me: { name: "Ann" } });
            rig.first.on("POST /v1/ticket", c.ticketAnswer ?? { json: { ticket } });
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games, { play: c.play }) });
            await page.click("#play");
            await waitText(page, "#notice", c.notice);
            const plays = page.calls.filter((call) => call.name === "play");
            assert.equal(plays.length, c.plays, c.why);
            if (c.plays)
                assert.deepEqual(plays[0].args, { ticket, id: "bf1942" });
            const [request] = rig.first.sent("POST /v1/ticket");
            assert.equal(request.body, null);
            assert.equal(request.headers["content-type"], undefined);
            await page.close();
        }
    });

    it("runs one update at a time and lets Play follow its outcome", async () => {
        scriptRefresh(rig.first, { me: { name: "Ann" } });
        const runs = [];
        const update = (args) => {
            const run = deferred();
            runs.push({ args, run });
            return run.promise;
        };
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games, { update }) });
        await waitText(page, "#progress", "Checking for updates...");
        await waitText(page, "#live", "Server online");
        assert.equal(await page.isDisabled("#update"), true);
        assert.equal(await page.isDisabled("#play"), true);
        // A click while the start-up check runs starts nothing.
        await page.$eval("#update", (button) => { button.disabled = false; button.click(); button.disabled = true; });
        await settle(page);
        assert.equal(runs.length, 1);
        assert.deepEqual(runs[0].args, { download: false });

        runs[0].run.resolve("Ready · 2 files updated");
        await waitText(page, "#progress", "Ready · 2 files updated");
        assert.equal(await page.isEnabled("#update"), true);
        assert.equal(await page.isEnabled("#play"), true);

        await page.click("#update");
        await waitText(page, "#progress", "Downloading and verifying files...");
        assert.deepEqual(runs[1].args, { download: true });
        assert.equal(await page.isDisabled("#play"), true);
        runs[1].run.resolve("Download game to begin");
        await waitText(page, "#progress", "Download game to begin");
        assert.equal(await page.isEnabled("#update"), true);
        assert.equal(await page.isDisabled("#play"), true);
        assert.equal(await page.isHidden("#notice"), true);
        await page.close();
    });

    it("shows an update's progress until its answer and drops progress that comes late or for another game", async () => {
        scriptRefresh(rig.first, { me: { name: "Ann" } });
        scriptRefresh(rig.second, { status: onlineStatus({ level: "Hue" }), me: { name: "Bo" } });
        const runs = [];
        const update = () => {
            const run = deferred();
            runs.push(run);
            return run.promise;
        };
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games, { update }) });
        // As the bridge hands the launcher's events to the page.
        const progress = (detail) => page.evaluate((data) => {
            window.dispatchEvent(new CustomEvent("quellbrand:progress", { detail: data }));
        }, detail);
        const shown = () => page.$eval("#progress", (line) => ({
            text: line.textContent,
            bar: line.querySelector("progress") && [line.querySelector("progress").value, line.querySelector("progress").max],
            lines: line.children.length,
        }));
        const event = (phase, files, bytes, text) => ({
            phase, files_done: files[0], files_total: files[1], bytes_done: bytes[0], bytes_total: bytes[1],
            rate: null, seconds_left: null, text,
        });
        await waitText(page, "#progress", "Checking for updates...");
        await progress(event("checking", [3, 12], [0, 0], "Checking files... 3 of 12"));
        assert.deepEqual(await shown(), { text: "Checking files... 3 of 12", bar: [3, 12], lines: 2 });
        const line = "Downloading and verifying files... 412.5 of 980.0 MB · 8.4 MB/s · about 1 min left";
        await progress(event("downloading", [1, 4], [412_500_000, 980_000_000], line));
        assert.deepEqual(await shown(), { text: line, bar: [412_500_000, 980_000_000], lines: 2 });
        // The bar is drawn in the ticket bar's colours, across the progress line.
        const looks = await page.$eval("#progress progress", (bar) => ({
            height: getComputedStyle(bar).height,
            track: getComputedStyle(bar).backgroundColor,
            below: bar.getBoundingClientRect().top >= bar.previousElementSibling.getBoundingClientRect().bottom,
        }));
        assert.deepEqual(looks, { height: "4px", track: "rgb(128, 157, 255)", below: true });

        runs[0].resolve("Ready · 1 files updated");
        await waitText(page, "#progress", "Ready · 1 files updated");
        await progress(event("downloading", [4, 4], [980_000_000, 980_000_000], "late"));
        assert.deepEqual(await shown(), { text: "Ready · 1 files updated", bar: null, lines: 0 });

        // A run under way while the player moves to another game and back: its progress belongs
        // to the game the page showed when it started, and is dropped.
        await page.click("#update");
        await waitText(page, "#progress", "Downloading and verifying files...");
        await page.click("#switch");
        await page.click("#library button:nth-of-type(2)");
        await waitText(page, "#level", "Hue");
        await progress(event("downloading", [0, 4], [1, 10], "other game"));
        await page.click("#switch");
        await page.click("#library button:nth-of-type(1)");
        await progress(event("downloading", [0, 4], [2, 10], "came back"));
        assert.deepEqual(await shown(), { text: "Downloading and verifying files...", bar: null, lines: 0 });
        runs[1].resolve("Ready · 0 files updated");
        await waitText(page, "#progress", "Ready · 0 files updated");
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("refuses an answer of the game the player left, even an error answer", async () => {
        const gate = deferred();
        rig.first.on("GET /v1/status", async () => {
            await gate.promise;
            return { status: 500, json: { error: "Old host broke" } };
        });
        rig.first.on("GET /v1/me", { json: { name: "Old" } });
        rig.first.on("GET /v1/feed", { json: [] });
        scriptRefresh(rig.second, { status: onlineStatus({ level: "Hue" }), me: { name: "Bo" } });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitRequests(rig.first, "GET /v1/status");
        await page.click("#switch");
        await page.click("#library button:nth-of-type(2)");
        await waitText(page, "#level", "Hue");
        gate.resolve();
        await waitText(page, "#notice", "Game changed");
        assert.equal(await page.textContent("#level"), "Hue");
        assert.equal(await page.textContent("#auth"), "Sign out · Bo");
        await page.close();
    });

    it("refreshes every ten seconds; a timed failure blanks the status only for the same game", async () => {
        const feed = [{ type: "news", date: "2026-03-04T10:00:00Z", title: "Patch", text: "Notes" }];
        scriptRefresh(rig.first, { me: { name: "Ann" }, feed });
        scriptRefresh(rig.second, { status: onlineStatus({ level: "Hue" }) });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games), clock: true });
        await waitText(page, "#live", "Server online");
        assert.equal(rig.first.sent("GET /v1/status").length, 1);
        await page.clock.runFor(9000);
        await settle(page);
        assert.equal(rig.first.sent("GET /v1/status").length, 1);
        await page.clock.runFor(1000);
        await waitRequests(rig.first, "GET /v1/status", 2);
        await waitRequests(rig.first, "GET /v1/feed", 2);

        // A timed failure for the same game draws the offline look and keeps the account items.
        rig.first.on("GET /v1/status", { status: 502, json: {} });
        await page.clock.runFor(10000);
        await waitText(page, "#live", "Server offline");
        assert.equal(await page.textContent("#level"), "Offline");
        assert.equal(await page.isDisabled("#play"), true);
        assert.equal(await page.textContent("#auth"), "Sign out · Ann");
        assert.equal(await page.textContent("#news h3"), "Patch");
        assert.equal(await page.isHidden("#notice"), true);

        // A timed refresh still outstanding at a game switch fails, and that failure is dropped.
        const gate = deferred();
        rig.first.on("GET /v1/status", async () => {
            await gate.promise;
            return { status: 500, json: { error: "late" } };
        });
        const before = rig.first.sent("GET /v1/status").length;
        await page.clock.runFor(10000);
        await waitRequests(rig.first, "GET /v1/status", before + 1);
        await page.click("#switch");
        await page.click("#library button:nth-of-type(2)");
        await waitText(page, "#level", "Hue");
        gate.resolve();
        await settle(page);
        await settle(page);
        assert.equal(await page.textContent("#level"), "Hue");
        assert.equal(await page.textContent("#live"), "Server online");
        assert.equal(await page.isHidden("#notice"), true);
        await page.close();
    });

    it("makes no element, date formatter, listener or timer at a refresh that brings what it shows", async () => {
        // The window stays open for hours and refreshes every ten seconds, so whatever a refresh
        // adds and keeps grows without end. WebKit keeps an element or a date formatter the
        // page has dropped until its collector runs, which a page that makes little else gives
        // it little reason to do, so even those grow.
        const matches = [{ at: "2026-03-04T23:30:00Z", level: "Wake_Island", points: 41, deaths: 3, winner: "axis", team: "axis" }];
        const feed = [
            { type: "news", date: "2026-03-04T10:00:00Z", title: "Patch", text: "Notes" },
            { type: "event", date: "2026-04-01T18:00:00Z", title: "Cup final", text: "Be there" },
            { type: "news", date: "not a date", title: "Odd", text: "" },
        ];
        scriptRefresh(rig.first, { me: { name: "Ann", matches }, feed });
        const page = await openPage(rig.browser, rig.pages, {
            bridge: desktopBridge(rig.games), clock: true, init: countPageResources,
        });
        await waitAnswers(page, 3);
        const cdp = await page.context().newCDPSession(page);
        const counts = async () => {
            const { result } = await cdp.send("Runtime.evaluate", { expression: "document" });
            const { listeners } = await cdp.send("DOMDebugger.getEventListeners", { objectId: result.objectId, depth: -1 });
            await cdp.send("Runtime.releaseObject", { objectId: result.objectId });
            const { answers, ...made } = await page.evaluate(() => window.pageResources());
            return { listeners: listeners.length, ...made };
        };
        const first = await counts();
        for (let refreshes = 2; refreshes <= 20; ++refreshes) {
            await page.clock.runFor(10000);
            await waitAnswers(page, 3 * refreshes);
        }
        assert.deepEqual(await counts(), first);
        assert.deepEqual(await texts(page, "#news > *, #event > *"), [
            "3/4/2026, 11:00:00 AM", "Patch", "Notes", "Invalid Date", "Odd", "", "4/1/2026, 8:00:00 PM", "Cup final", "Be there",
        ]);

        // A refresh that brings a change draws it.
        rig.first.on("GET /v1/feed", { json: feed.slice(1) });
        rig.first.on("GET /v1/status", { json: onlineStatus({ humans: 6 }) });
        await page.clock.runFor(10000);
        await waitText(page, "#news h3", "Odd");
        assert.deepEqual(await texts(page, "#details > span"), ["6Players", "11Bots", "32Capacity"]);
        await page.click("nav button[data-tab=account]");
        await waitText(page, "#history td", "3/5/2026");
        assert.deepEqual(page.errors.map(String), []);
        await page.close();
    });

    it("reports request failures with the host's text, its own texts or the browser's", async () => {
        const cases = [
            { why: "error text", answer: { status: 400, json: { error: "Ladder closed" } }, notice: /^Ladder closed$/ },
            { why: "empty error object", answer: { status: 500, json: {} }, notice: /^Unable to load host data$/ },
            { why: "empty error text", answer: { status: 500, json: { error: "" } }, notice: /^Unable to load host data$/ },
            { why: "success without a body", answer: { status: 200, raw: "" }, notice: /JSON/ },
            { why: "error status without a body", answer: { status: 500, raw: "" }, notice: /JSON/ },
        ];
        for (const c of cases) {
            rig.reset();
            scriptRefresh(rig.first);
            rig.first.on("GET /v1/ladder?mode=pvp", c.answer);
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
            await waitText(page, "#live", "Server online");
            await page.click("nav button[data-tab=ladder]");
            await page.waitForSelector("#notice:not([hidden])");
            assert.match(await page.textContent("#notice"), c.notice, c.why);
            assert.equal(await page.isVisible("#ladder"), true, c.why);
            await page.close();
        }

        // A host that does not answer at all leaves the browser's own message.
        const games = [{ id: "bf1942", title: "Battlefield 1942", api: "http://127.0.0.1:9" }];
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(games) });
        await waitText(page, "#notice", "Failed to fetch");
        assert.equal(await page.textContent("#live"), "Server offline");
        await page.close();
    });

    it("opens, closes and fills the library pop-up", async () => {
        scriptRefresh(rig.first);
        scriptRefresh(rig.second, { status: onlineStatus({ level: "Hue" }) });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#live", "Server online");
        const expanded = () => page.getAttribute("#switch", "aria-expanded");
        assert.equal(await page.isHidden("#library"), true);

        await page.click("#switch");
        assert.equal(await page.isVisible("#library"), true);
        assert.equal(await expanded(), "true");
        assert.equal(await page.textContent("#library > small"), "Game library");
        assert.deepEqual(await texts(page, "#library button"), ["Battlefield 1942Selected", "Battlefield VietnamOpen"]);
        await page.click("#library > small");
        assert.equal(await page.isVisible("#library"), true);
        await page.keyboard.press("Escape");
        assert.equal(await page.isHidden("#library"), true);
        assert.equal(await expanded(), "false");

        await page.click("#switch");
        await page.click("#level");
        assert.equal(await page.isHidden("#library"), true);
        await page.click("#switch");
        await page.click("#switch");
        assert.equal(await page.isHidden("#library"), true);

        await page.click("#switch");
        await page.click("#library button:nth-of-type(2)");
        await waitText(page, "#level", "Hue");
        assert.equal(await page.isHidden("#library"), true);
        assert.equal(await page.textContent("#gameTitle"), "Battlefield Vietnam");
        assert.equal(await page.evaluate(() => localStorage.getItem("game")), "vietnam");
        assert.deepEqual(await texts(page, "#library button"), ["Battlefield 1942Open", "Battlefield VietnamSelected"]);
        await page.close();
    });

    it("stops at start when the library command fails", async () => {
        const page = await openPage(rig.browser, rig.pages, {
            bridge: desktopBridge(rig.games, { library: () => { throw new Error("Invalid game library: bad entry"); } }),
            clock: true,
        });
        await waitText(page, "#notice", "Invalid game library: bad entry");
        await page.clock.runFor(25000);
        await settle(page);
        assert.equal(rig.first.requests.length, 0);
        assert.deepEqual(page.calls.map((call) => call.name), ["library"]);
        assert.equal(await page.textContent("#live"), "Connecting");
        assert.equal(await page.textContent("#level"), "Connecting");
        assert.equal(await page.textContent("#round"), "Current map");
        assert.equal(await page.isDisabled("#play"), true);
        await page.close();
    });
});
