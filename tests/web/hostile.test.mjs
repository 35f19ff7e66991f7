// Broken and hostile host answers: whatever the host sends, the page draws a whole view (the
// offline look when the answer cannot be drawn) and no error escapes to the page.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { desktopBridge, onlineStatus, openPage, scriptRefresh, settle, setup, waitRequests, waitText } from "./support.mjs";

const { rotation, ...withoutRotation } = onlineStatus();
const { tickets, ...withoutTickets } = onlineStatus();
const { humans, ...withoutHumans } = onlineStatus();

// Status answers the page cannot draw, each with what is wrong with it.
const brokenStatuses = [
    { why: "null", status: null },
    { why: "a number", status: 42 },
    { why: "a text", status: "online" },
    { why: "an array", status: [onlineStatus()] },
    { why: "tickets whose sum overflows", status: onlineStatus({ tickets: [1e308, 1e308] }) },
    { why: "negative tickets", status: onlineStatus({ tickets: [-5, 10] }) },
    { why: "tickets as texts", status: onlineStatus({ tickets: ["NaN", "Infinity"] }) },
    { why: "one ticket count", status: onlineStatus({ tickets: [12] }) },
    { why: "tickets not an array", status: onlineStatus({ tickets: { 0: 1, 1: 2 } }) },
    { why: "missing tickets", status: withoutTickets },
    { why: "missing rotation", status: withoutRotation },
    { why: "rotation not an array", status: onlineStatus({ rotation: "Wake_Island" }) },
    { why: "a rotation entry not a text", status: onlineStatus({ rotation: ["Wake_Island", null] }) },
    { why: "level not a text", status: onlineStatus({ level: 7 }) },
    { why: "missing level", status: onlineStatus({ level: undefined }) },
    { why: "players as a NaN-like text", status: onlineStatus({ humans: "NaN" }) },
    { why: "players as markup", status: onlineStatus({ humans: "<b>5</b>" }) },
    { why: "missing players", status: withoutHumans },
    { why: "negative bots", status: onlineStatus({ bots: -1 }) },
    { why: "round as an object", status: onlineStatus({ round: { n: 1 } }) },
];

async function expectOfflineLook(page, why) {
    assert.equal(await page.textContent("#live"), "Server offline", why);
    assert.equal(await page.getAttribute("#live", "class"), "", why);
    assert.equal(await page.textContent("#level"), "Offline", why);
    assert.equal(await page.textContent("#round"), "Match server", why);
    assert.equal(await page.innerHTML("#details"), "", why);
    assert.equal(await page.innerHTML("#tickets"), "", why);
    assert.equal(await page.innerHTML("#rotation"), "<small>Map cycle</small>", why);
    assert.equal(await page.isDisabled("#play"), true, why);
}

describe("hostile host answers", { timeout: 120000 }, () => {
    let rig;
    before(async () => { rig = await setup(); });
    after(async () => { await rig.close(); });
    beforeEach(() => rig.reset());

    it("draws a status it cannot use as a failed read, and the update run's end draws it again", async () => {
        for (const c of brokenStatuses) {
            rig.reset();
            scriptRefresh(rig.first, { status: c.status, me: { name: "Ann" } });
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
            await waitText(page, "#notice", "Unable to load host data");
            // The update run ends after the status was refused and draws the stored status again.
            await waitText(page, "#progress", "Ready · 0 files updated");
            await settle(page);
            await expectOfflineLook(page, c.why);
            // Nothing of the refused refresh was applied, not even the account answer beside it.
            assert.equal(await page.textContent("#auth"), "Connect Discord", c.why);
            assert.deepEqual(page.errors.map(String), [], c.why);
            await page.close();
        }
    });

    it("still draws odd but usable answers whole", async () => {
        const cases = [
            // The members the page does not draw for a server that is down may hold anything.
            { why: "offline with junk members", status: { online: false, oauth: true, level: null, tickets: "x", humans: {} }, live: "Server offline", level: "Offline" },
            { why: "no tickets for another game", status: withoutTickets, game: "vietnam", live: "Server online", level: "Wake Island" },
            { why: "fractional and zero counts", status: onlineStatus({ tickets: [0.5, 0], humans: 0, bots: 0 }), live: "Server online", level: "Wake Island" },
            { why: "an empty rotation", status: onlineStatus({ rotation: [] }), live: "Server online", level: "Wake Island" },
        ];
        for (const c of cases) {
            rig.reset();
            const host = c.game === "vietnam" ? rig.second : rig.first;
            scriptRefresh(host, { status: c.status });
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games), storedGame: c.game });
            await waitText(page, "#live", c.live);
            // The update run runs whichever game is chosen, and its end draws the status again.
            await waitText(page, "#progress", "Ready · 0 files updated");
            await settle(page);
            assert.equal(await page.textContent("#live"), c.live, c.why);
            assert.equal(await page.textContent("#level"), c.level, c.why);
            assert.equal(await page.isHidden("#notice"), true, c.why);
            assert.deepEqual(page.errors.map(String), [], c.why);
            await page.close();
        }
    });

    it("draws the offline look when a timed refresh brings an unusable status, and keeps the account", async () => {
        scriptRefresh(rig.first, { me: { name: "Ann" } });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games), clock: true });
        await waitText(page, "#live", "Server online");
        await waitText(page, "#progress", "Ready · 0 files updated");
        for (const c of [brokenStatuses[0], brokenStatuses[4], brokenStatuses[6]]) {
            rig.first.on("GET /v1/status", { json: onlineStatus() });
            const seen = rig.first.sent("GET /v1/status").length;
            await page.clock.runFor(10000);
            await waitRequests(rig.first, "GET /v1/status", seen + 1);
            await waitText(page, "#live", "Server online");
            rig.first.on("GET /v1/status", { json: c.status });
            await page.clock.runFor(10000);
            await waitRequests(rig.first, "GET /v1/status", seen + 2);
            await waitText(page, "#live", "Server offline");
            await settle(page);
            await expectOfflineLook(page, c.why);
            // The timer never writes to the notice line, and the account items stay.
            assert.equal(await page.isHidden("#notice"), true, c.why);
            assert.equal(await page.textContent("#auth"), "Sign out · Ann", c.why);
        }
        // An update run that ends now draws the stored status, which is the empty one.
        await page.click("#update");
        await waitText(page, "#progress", "Ready · 0 files updated");
        await settle(page);
        await expectOfflineLook(page, "after the update run");
        assert.deepEqual(page.errors.map(String), []);
        await page.close();
    });

    it("refuses account and feed answers the page cannot walk, and applies nothing of the refresh", async () => {
        const cases = [
            { why: "matches not an array", me: { name: "Ann", matches: 5 }, feed: [] },
            { why: "a match not a record", me: { name: "Ann", matches: [null] }, feed: [] },
            { why: "the account an array", me: [1], feed: [] },
            { why: "the feed null", me: { name: "Ann" }, feed: null },
            { why: "a post not a record", me: { name: "Ann" }, feed: ["news"] },
        ];
        for (const c of cases) {
            rig.reset();
            scriptRefresh(rig.first, { me: c.me, feed: c.feed });
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
            await waitText(page, "#notice", "Unable to load host data");
            await waitText(page, "#progress", "Ready · 0 files updated");
            await settle(page);
            await expectOfflineLook(page, c.why);
            assert.equal(await page.textContent("#auth"), "Connect Discord", c.why);
            assert.equal(await page.innerHTML("#news"), "", c.why);
            assert.deepEqual(page.errors.map(String), [], c.why);
            await page.close();
        }
    });
});
