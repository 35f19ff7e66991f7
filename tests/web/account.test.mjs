// Sign-in by pairing, tokens per game, sign-out, the career, the lists, the ladder and the
// host settings, in desktop mode.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
    deferred, desktopBridge, onlineStatus, openPage, scriptRefresh, settle, setup, texts, waitRequests,
    waitText,
} from "./support.mjs";

// Answers /v1/me with `name` only for requests that carry the given bearer token.
function signedInAs(host, token, name, extra = {}) {
    host.on("GET /v1/me", (request) => ({
        json: request.headers.authorization === "Bearer " + token ? { name, ...extra } : null,
    }));
}

async function pairWith(page, code) {
    await page.click("#auth");
    await page.waitForSelector("#pair:not([hidden])");
    await page.fill("#pair input", code);
    await page.click("#pair button");
}

async function switchTo(page, index) {
    await page.click("#switch");
    await page.click(`#library button:nth-of-type(${index})`);
}

const lastRequest = (host, route) => host.sent(route).at(-1);

describe("account, ladder and host views", { timeout: 90000 }, () => {
    let rig;
    before(async () => { rig = await setup(); });
    after(async () => { await rig.close(); });
    beforeEach(() => rig.reset());

    it("offers sign-in only when the host has Discord configured", async () => {
        scriptRefresh(rig.first, { status: onlineStatus({ oauth: false }) });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#live", "Server online");
        await page.click("#auth");
        await waitText(page, "#notice", "The host needs to configure Discord OAuth first.");
        assert.equal(page.calls.some((call) => call.name === "login"), false);
        assert.equal(await page.isHidden("#pair"), true);
        await page.close();
    });

    it("pairs with a trimmed launcher code and signs the game in", async () => {
        scriptRefresh(rig.first);
        signedInAs(rig.first, "tok-A", "Ann");
        rig.first.on("POST /auth/exchange", { json: { token: "tok-A" } });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#live", "Server online");
        await pairWith(page, "  code-123  ");
        await waitText(page, "#auth", "Sign out · Ann");

        assert.deepEqual(page.calls.find((call) => call.name === "login").args, { id: "bf1942" });
        const exchange = lastRequest(rig.first, "POST /auth/exchange");
        assert.equal(exchange.body, JSON.stringify({ code: "code-123" }));
        assert.equal(exchange.headers["content-type"], "application/json");
        assert.equal(exchange.headers.authorization, undefined);
        assert.equal(lastRequest(rig.first, "GET /v1/status").headers.authorization, "Bearer tok-A");
        assert.equal(await page.isHidden("#pair"), true);
        assert.equal(await page.inputValue("#pair input"), "");
        assert.equal(await page.isEnabled("#play"), true);
        await page.close();
    });

    it("keeps the pairing form when sign-in fails", async () => {
        const cases = [
            { why: "code refused", exchange: { status: 400, json: { error: "Code expired" } }, notice: "Code expired", form: true },
            { why: "refused without text", exchange: { status: 400, json: {} }, notice: "Unable to load host data", form: true },
            { why: "browser not opened", login: () => { throw new Error("Operation not supported"); }, notice: "Operation not supported", form: false },
        ];
        for (const c of cases) {
            rig.reset();
            scriptRefresh(rig.first);
            rig.first.on("POST /auth/exchange", c.exchange ?? { json: { token: "never" } });
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games, c.login ? { login: c.login } : {}) });
            await waitText(page, "#live", "Server online");
            await page.click("#auth");
            if (c.form) {
                await page.fill("#pair input", "code-1");
                await page.click("#pair button");
            }
            await waitText(page, "#notice", c.notice);
            assert.equal(await page.isVisible("#pair"), c.form, c.why);
            if (c.form)
                assert.equal(await page.inputValue("#pair input"), "code-1", c.why);
            await page.click("nav button[data-tab=account]");
            await waitRequests(rig.first, "GET /v1/me", 2);
            assert.equal(lastRequest(rig.first, "GET /v1/me").headers.authorization, undefined, c.why);
            await page.close();
        }
    });

    it("keeps tokens per game and signs out of one game only", async () => {
        scriptRefresh(rig.first);
        scriptRefresh(rig.second, { status: onlineStatus({ level: "Hue" }) });
        signedInAs(rig.first, "tok-A", "Ann");
        signedInAs(rig.second, "tok-B", "Bo");
        rig.first.on("POST /auth/exchange", { json: { token: "tok-A" } });
        rig.second.on("POST /auth/exchange", { json: { token: "tok-B" } });
        rig.first.on("POST /auth/logout", { json: null });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#live", "Server online");
        await pairWith(page, "a");
        await waitText(page, "#auth", "Sign out · Ann");

        await switchTo(page, 2);
        await waitText(page, "#level", "Hue");
        assert.equal(await page.textContent("#auth"), "Connect Discord");
        assert.equal(lastRequest(rig.second, "GET /v1/me").headers.authorization, undefined);
        await pairWith(page, "b");
        await waitText(page, "#auth", "Sign out · Bo");
        assert.deepEqual(page.calls.filter((call) => call.name === "login").map((call) => call.args.id), ["bf1942", "vietnam"]);

        await switchTo(page, 1);
        await waitText(page, "#auth", "Sign out · Ann");
        assert.equal(lastRequest(rig.first, "GET /v1/status").headers.authorization, "Bearer tok-A");

        await page.click("nav button[data-tab=account]");
        await page.click("#auth");
        await waitText(page, "#auth", "Connect Discord");
        const logout = lastRequest(rig.first, "POST /auth/logout");
        assert.equal(logout.headers.authorization, "Bearer tok-A");
        assert.equal(logout.body, null);
        assert.equal(logout.headers["content-type"], undefined);
        assert.equal(lastRequest(rig.first, "GET /v1/me").headers.authorization, undefined);
        assert.equal(await page.isVisible("#home"), true);
        assert.equal(await page.getAttribute("nav button[data-tab=home]", "class"), "on");

        await switchTo(page, 2);
        await waitText(page, "#auth", "Sign out · Bo");
        assert.equal(lastRequest(rig.second, "GET /v1/me").headers.authorization, "Bearer tok-B");
        await page.close();
    });

    it("keeps the token when sign-out fails, and stores none when the game changes during pairing", async () => {
        scriptRefresh(rig.first);
        scriptRefresh(rig.second, { status: onlineStatus({ level: "Hue" }) });
        signedInAs(rig.first, "tok-A", "Ann");
        rig.first.on("POST /auth/exchange", { json: { token: "tok-A" } });
        rig.first.on("POST /auth/logout", { status: 500, json: { error: "Try later" } });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#live", "Server online");
        await pairWith(page, "a");
        await waitText(page, "#auth", "Sign out · Ann");
        await page.click("#auth");
        await waitText(page, "#notice", "Try later");
        assert.equal(await page.textContent("#auth"), "Sign out · Ann");

        // A second game whose exchange answers only after the player has switched away.
        const gate = deferred();
        rig.second.on("POST /auth/exchange", async () => {
            await gate.promise;
            return { json: { token: "tok-late" } };
        });
        await switchTo(page, 2);
        await waitText(page, "#level", "Hue");
        await pairWith(page, "late");
        await waitRequests(rig.second, "POST /auth/exchange");
        await switchTo(page, 1);
        await waitText(page, "#auth", "Sign out · Ann");
        gate.resolve();
        await waitText(page, "#notice", "Game changed");
        assert.equal(lastRequest(rig.first, "GET /v1/me").headers.authorization, "Bearer tok-A");
        await switchTo(page, 2);
        await waitRequests(rig.second, "GET /v1/me", 2);
        assert.equal(lastRequest(rig.second, "GET /v1/me").headers.authorization, undefined);
        await page.close();
    });

    it("shows the career with results, modes and local dates", async () => {
        const matches = [
            { at: "2026-03-04T23:30:00Z", level: "Wake_Island", mixed: false, points: 41, deaths: 3, winner: "axis", team: "axis" },
            { at: "2026-03-02T12:00:00Z", level: "El_Alamein", mixed: true, points: 7, deaths: 9, winner: 0, team: "axis" },
            { at: "2026-03-01T12:00:00Z", level: "Midway", points: 2, deaths: 1, team: 1 },
            { at: "2026-02-27T12:00:00Z", level: "Berlin", points: 5, deaths: 5, winner: 1, team: "1" },
        ];
        scriptRefresh(rig.first, { me: { name: "Ann", playing: true, admin: true, matches } });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await page.click("nav button[data-tab=account]");
        await waitText(page, "#name", "Ann · In game");
        assert.equal(await page.isVisible("#account"), true);
        assert.equal(await page.isVisible("nav button[data-tab=admin]"), true);
        assert.deepEqual(await texts(page, "#history th"), ["Date", "Map", "Mode", "Points", "Deaths", "Result"]);
        const rows = await page.$$eval("#history tr", (trs) => trs.slice(1).map((tr) => [...tr.cells].map((cell) => cell.textContent)));
        assert.deepEqual(rows, [
            // 23:30 UTC is already the next day in Berlin.
            ["3/5/2026", "Wake_Island", "PvP", "41", "3", "Win"],
            ["3/2/2026", "El_Alamein", "Co-op", "7", "9", "Draw"],
            ["3/1/2026", "Midway", "PvP", "2", "1", "Draw"],
            ["2/27/2026", "Berlin", "PvP", "5", "5", "Loss"],
        ]);
        await page.close();
    });

    it("shows the career's empty texts signed in and signed out", async () => {
        const cases = [
            { me: { name: "Ann" }, name: "Ann", text: "No completed matches yet.", admin: false },
            { me: null, name: "My career", text: "Connect Discord to see your results.", admin: false },
        ];
        for (const c of cases) {
            rig.reset();
            scriptRefresh(rig.first, { me: c.me });
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
            await page.click("nav button[data-tab=account]");
            await waitText(page, "#history", c.text);
            assert.equal(await page.innerHTML("#history"), `<p>${c.text}</p>`);
            assert.equal(await page.textContent("#name"), c.name);
            assert.equal(await page.isHidden("nav button[data-tab=admin]"), true);
            await page.close();
        }
    });

    it("lists news and events apart, in feed order, with their empty texts", async () => {
        const feed = [
            { type: "news", date: "2026-03-04T10:00:00Z", title: "Patch 2", text: "Second" },
            { type: "event", date: "2026-04-01T18:00:00Z", title: "Cup final", text: "Be there" },
            { type: "poll", date: "2026-03-04T10:00:00Z", title: "Hidden", text: "Nowhere" },
            { type: "news", date: "2026-03-01T10:00:00Z", title: "Patch 1", text: "" },
        ];
        scriptRefresh(rig.first, { feed });
        let page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#event h3", "Cup final");
        assert.deepEqual(await page.$$eval("#news > *", (children) => children.map((child) => `${child.localName}:${child.textContent}`)), [
            "time:3/4/2026, 11:00:00 AM", "h3:Patch 2", "p:Second",
            "time:3/1/2026, 11:00:00 AM", "h3:Patch 1", "p:",
        ]);
        assert.deepEqual(await texts(page, "#event > *"), ["4/1/2026, 8:00:00 PM", "Cup final", "Be there"]);
        await page.close();

        rig.reset();
        scriptRefresh(rig.first, { feed: [feed[0]] });
        page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#event", "No events scheduled.");
        assert.equal(await page.textContent("#news h3"), "Patch 2");
        await page.close();

        rig.reset();
        scriptRefresh(rig.first, { feed: [] });
        page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#news", "No announcements yet.");
        await page.close();
    });

    it("loads the ladder in the chosen mode, which survives tab and game switches", async () => {
        scriptRefresh(rig.first);
        scriptRefresh(rig.second, { status: onlineStatus({ level: "Hue" }) });
        const row = (name, points) => ({ name, points, matches: 10, wins: 4, deaths: 20 });
        rig.first.on("GET /v1/ladder?mode=pvp", { json: [row("Ann", 90), row("Bo", 80)] });
        rig.first.on("GET /v1/ladder?mode=coop", { json: [row("Cy", 70)] });
        rig.second.on("GET /v1/ladder?mode=coop", { json: [] });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#live", "Server online");
        await page.click("nav button[data-tab=ladder]");
        await page.waitForSelector("#ranking table");
        assert.deepEqual(await texts(page, "#ranking th"), ["#", "Player", "Points", "Matches", "Wins", "Deaths"]);
        assert.deepEqual(await texts(page, "#ranking tr:nth-child(3) td"), ["2", "Bo", "80", "10", "4", "20"]);

        await page.click("#coop");
        await waitText(page, "#ranking td:nth-child(2)", "Cy");
        assert.equal(await page.getAttribute("#coop", "class"), "on");
        assert.equal(await page.getAttribute("#pvp", "class"), "");

        await switchTo(page, 2);
        await waitText(page, "#level", "Hue");
        assert.equal(await page.innerHTML("#ranking"), "");
        await page.click("nav button[data-tab=ladder]");
        await waitText(page, "#ranking", "Rankings appear after the first completed match.");
        assert.deepEqual(rig.second.requests.filter((r) => r.path.startsWith("/v1/ladder")).map((r) => r.path), ["/v1/ladder?mode=coop"]);
        assert.equal(await page.getAttribute("#coop", "class"), "on");
        await page.close();
    });

    it("loads the host settings and saves them with the new post first", async () => {
        const posts = Array.from({ length: 50 }, (_, i) => ({
            type: "news", date: "2026-01-01T00:00:00.000Z", title: `Post ${i + 1}`, text: "",
        }));
        const settings = { target: 24, reserve: 4, rounds: 3, difficulty: 2, maps: ["Wake_Island", "Midway"], posts };
        scriptRefresh(rig.first, { me: { name: "Ann", admin: true } });
        rig.first.on("GET /v1/admin/settings", { json: settings });
        rig.first.on("PUT /v1/admin/settings", { json: { ok: true } });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games), clock: true });
        await waitText(page, "#auth", "Sign out · Ann");
        await page.click("nav button[data-tab=admin]");
        await page.waitForFunction(() => document.querySelector("[name=maps]").value !== "");
        const value = (name) => page.inputValue(`[name=${name}]`);
        assert.deepEqual(
            [await value("target"), await value("reserve"), await value("rounds"), await value("maps"), await value("difficulty")],
            ["24", "4", "3", "Wake_Island,Midway", "Hard"]);

        await page.fill("[name=maps]", "Wake_Island, El_Alamein ,Midway,");
        await page.fill("[name=target]", "30");
        await page.selectOption("[name=type]", "event");
        await page.fill("[name=headline]", "Night op");
        await page.fill("[name=date]", "2026-03-04T18:30");
        await page.click("#settings > button");
        await waitText(page, "#notice", "Settings saved. Check the active rotation on Overview.");

        const saved = lastRequest(rig.first, "PUT /v1/admin/settings");
        assert.equal(saved.headers["content-type"], "application/json");
        const record = JSON.parse(saved.body);
        assert.deepEqual(Object.keys(record), ["target", "reserve", "rounds", "difficulty", "maps", "posts"]);
        assert.deepEqual({ ...record, posts: undefined }, {
            target: 30, reserve: 4, rounds: 3, difficulty: 2, maps: ["Wake_Island", "El_Alamein", "Midway", ""], posts: undefined,
        });
        assert.equal(record.posts.length, 50);
        // 18:30 in Berlin in March is 17:30 UTC.
        assert.deepEqual(record.posts[0], { type: "event", date: "2026-03-04T17:30:00.000Z", title: "Night op", text: "" });
        assert.equal(record.posts[1].title, "Post 1");
        assert.equal(record.posts[49].title, "Post 49");
        assert.deepEqual([await value("headline"), await value("message"), await value("date"), await value("type")],
            ["", "", "", "event"]);
        assert.equal(rig.first.sent("GET /v1/status").length, 2);

        // Without a headline the typed details are dropped; with one and no date, now is used.
        await page.fill("[name=message]", "ignored");
        await page.click("#settings > button");
        await waitRequests(rig.first, "PUT /v1/admin/settings", 2);
        let next = JSON.parse(lastRequest(rig.first, "PUT /v1/admin/settings").body);
        assert.deepEqual(next.posts, record.posts);
        // The save empties the post fields when it ends; typing before that would be lost.
        await waitText(page, "#notice", "Settings saved. Check the active rotation on Overview.");

        await page.clock.setFixedTime(new Date("2026-05-01T10:00:00.123Z"));
        await page.fill("[name=headline]", "Now");
        await page.click("#settings > button");
        await waitRequests(rig.first, "PUT /v1/admin/settings", 3);
        next = JSON.parse(lastRequest(rig.first, "PUT /v1/admin/settings").body);
        assert.deepEqual(next.posts[0], { type: "event", date: "2026-05-01T10:00:00.123Z", title: "Now", text: "" });
        assert.equal(next.posts[1].title, "Night op");
        assert.equal(next.posts.length, 50);
        await page.close();
    });

    it("cuts an oversized post list to 50 and keeps everything when saving fails", async () => {
        const posts = Array.from({ length: 53 }, (_, i) => ({ type: "news", date: "2026-01-01T00:00:00.000Z", title: `P${i}`, text: "" }));
        scriptRefresh(rig.first, { me: { name: "Ann", admin: true } });
        rig.first.on("GET /v1/admin/settings", { json: { target: 0, reserve: 1, rounds: 1, difficulty: 0, maps: ["A"], posts } });
        rig.first.on("PUT /v1/admin/settings", { status: 403, json: { error: "Not a host" } });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#auth", "Sign out · Ann");
        await page.click("nav button[data-tab=admin]");
        await page.waitForFunction(() => document.querySelector("[name=maps]").value === "A");
        await page.fill("[name=headline]", "Kept");
        await page.click("#settings > button");
        await waitText(page, "#notice", "Not a host");
        assert.equal(await page.inputValue("[name=headline]"), "Kept");
        const first = JSON.parse(lastRequest(rig.first, "PUT /v1/admin/settings").body);
        assert.equal(first.posts.length, 50);
        assert.deepEqual(first.posts.slice(0, 2).map((post) => post.title), ["Kept", "P0"]);

        // The failed save left the loaded record as it was: the next one starts from it again.
        rig.first.on("PUT /v1/admin/settings", { json: {} });
        rig.first.on("GET /v1/status", { status: 500, json: { error: "Status down" } });
        await page.fill("[name=headline]", "");
        await page.click("#settings > button");
        await waitText(page, "#notice", "Status down");
        const second = JSON.parse(lastRequest(rig.first, "PUT /v1/admin/settings").body);
        assert.deepEqual(second.posts.map((post) => post.title), posts.slice(0, 50).map((post) => post.title));
        await page.close();
    });

    it("sends nothing when no settings were loaded for this game", async () => {
        scriptRefresh(rig.first, { me: { name: "Ann", admin: true } });
        rig.first.on("GET /v1/admin/settings", { status: 500, json: { error: "Settings unavailable" } });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#auth", "Sign out · Ann");
        await page.click("nav button[data-tab=admin]");
        await waitText(page, "#notice", "Settings unavailable");
        assert.equal(await page.isVisible("#admin"), true);
        await page.fill("[name=target]", "1");
        await page.fill("[name=reserve]", "1");
        await page.fill("[name=rounds]", "1");
        await page.fill("[name=maps]", "A");
        await page.click("#settings > button");
        await waitText(page, "#notice", "Host settings are not loaded");
        await settle(page);
        assert.equal(rig.first.sent("PUT /v1/admin/settings").length, 0);
        await page.close();
    });
});
