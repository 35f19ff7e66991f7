// Broken, partial and hostile host answers: whatever the host sends, the page draws a whole view
// (the offline look when the answer cannot be drawn) and no error escapes to the page.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
    desktopBridge, onlineStatus, openPage, scriptRefresh, settle, setup, texts, waitRequests, waitText,
} from "./support.mjs";

// A copy of a running server's status without the given members.
function statusWithout(...members) {
    const status = onlineStatus();
    for (const member of members)
        delete status[member];
    return status;
}

// Refreshes the page cannot draw, each with what is wrong with it: the status, the account or
// the feed. The other two answers are usable, so a refresh that applied any part shows it.
const refusedRefreshes = [
    { why: "null", status: null },
    { why: "a number", status: 42 },
    { why: "a text", status: "online" },
    { why: "an array", status: [onlineStatus()] },
    { why: "tickets whose sum overflows", status: onlineStatus({ tickets: [1e308, 1e308] }) },
    { why: "negative tickets", status: onlineStatus({ tickets: [-5, 10] }) },
    { why: "tickets as texts", status: onlineStatus({ tickets: ["NaN", "Infinity"] }) },
    { why: "one ticket count", status: onlineStatus({ tickets: [12] }) },
    { why: "tickets not an array", status: onlineStatus({ tickets: { 0: 1, 1: 2 } }) },
    { why: "missing tickets", status: statusWithout("tickets") },
    { why: "missing rotation", status: statusWithout("rotation") },
    { why: "rotation not an array", status: onlineStatus({ rotation: "Wake_Island" }) },
    { why: "a rotation entry not a text", status: onlineStatus({ rotation: ["Wake_Island", null] }) },
    { why: "level not a text", status: onlineStatus({ level: 7 }) },
    { why: "missing level", status: statusWithout("level") },
    { why: "matches not an array", me: { name: "Ann", matches: 5 } },
    { why: "a match not a record", me: { name: "Ann", matches: [null] } },
    { why: "the account an array", me: [1] },
    { why: "the feed null", feed: null },
    { why: "a post not a record", feed: ["news"] },
].map((c) => ({ status: onlineStatus(), me: { name: "Ann" }, feed: [], ...c }));

// What the page shows of a status, read the same way for every case.
async function statusView(page) {
    return {
        live: await page.textContent("#live"),
        liveClass: await page.getAttribute("#live", "class"),
        level: await page.textContent("#level"),
        round: await page.textContent("#round"),
        details: await texts(page, "#details > span"),
        tickets: await texts(page, "#tickets > span"),
        rotation: await texts(page, "#rotation > *"),
        active: await texts(page, "#rotation > .active"),
        play: await page.isEnabled("#play"),
        hint: await page.textContent("#hint"),
    };
}

// The view of onlineStatus() for a signed-in player whose update run left the game ready.
const completeView = {
    live: "Server online",
    liveClass: "online",
    level: "Wake Island",
    round: "Current map   /   Round 2 of 3",
    details: ["5Players", "11Bots", "32Capacity"],
    tickets: ["Axis 121", "88 Allies"],
    rotation: ["Map cycle", "01El Alamein", "02Wake Island", "03Stalingrad"],
    active: ["02Wake Island"],
    play: true,
    hint: "",
};
const dash = "\u2013";
// The detail blocks of onlineStatus() with some of their numbers replaced.
const detailsWith = (changes) => Object.entries({ Players: "5", Bots: "11", Capacity: "32", ...changes })
    .map(([label, number]) => number + label);

// Statuses the page draws although they are odd or partial: each count that is missing or not
// a count shows a dash, and everything else, the Play rule included, is drawn as usual.
const drawnStatuses = [
    { why: "missing round", status: statusWithout("round"), view: { round: `Current map   /   Round ${dash} of 3` } },
    { why: "round as an object", status: onlineStatus({ round: { n: 1 } }), view: { round: `Current map   /   Round ${dash} of 3` } },
    { why: "missing rounds", status: statusWithout("rounds"), view: { round: `Current map   /   Round 2 of ${dash}` } },
    { why: "rounds as a text", status: onlineStatus({ rounds: "3" }), view: { round: `Current map   /   Round 2 of ${dash}` } },
    { why: "missing players", status: statusWithout("humans"), view: { details: detailsWith({ Players: dash }) } },
    { why: "players as markup", status: onlineStatus({ humans: "<b>5</b>" }), view: { details: detailsWith({ Players: dash }) } },
    { why: "missing bots", status: statusWithout("bots"), view: { details: detailsWith({ Bots: dash }) } },
    { why: "negative bots", status: onlineStatus({ bots: -1 }), view: { details: detailsWith({ Bots: dash }) } },
    { why: "missing capacity", status: statusWithout("capacity"), view: { details: detailsWith({ Capacity: dash }) } },
    { why: "capacity as a flag", status: onlineStatus({ capacity: true }), view: { details: detailsWith({ Capacity: dash }) } },
    {
        why: "every count missing",
        status: statusWithout("round", "rounds", "humans", "bots", "capacity"),
        view: {
            round: `Current map   /   Round ${dash} of ${dash}`,
            details: detailsWith({ Players: dash, Bots: dash, Capacity: dash }),
        },
    },
    // The Play rule still holds for a partial status: without Discord it cannot be enabled.
    { why: "missing bots without Discord", status: { ...statusWithout("bots"), discord: false }, view: { details: detailsWith({ Bots: dash }), play: false } },
    { why: "fractional and zero counts", status: onlineStatus({ tickets: [0.5, 0], humans: 0, bots: 0 }), view: { details: detailsWith({ Players: "0", Bots: "0" }), tickets: ["Axis 1", "0 Allies"] } },
    { why: "an empty rotation", status: onlineStatus({ rotation: [] }), view: { rotation: ["Map cycle"], active: [] } },
    // Another game's status carries no tickets, and its Play needs no update run.
    { why: "no tickets for another game", status: statusWithout("tickets"), game: "vietnam", view: { tickets: [] } },
    // The members the page does not draw for a server that is down may hold anything.
    {
        why: "offline with junk members",
        status: { online: false, oauth: true, level: null, tickets: "x", humans: {} },
        view: {
            live: "Server offline", liveClass: "", level: "Offline", round: "Match server",
            details: [], tickets: [], rotation: ["Map cycle"], active: [], play: false,
        },
    },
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

    it("refuses a refresh it cannot draw whole, and the update run's end draws the offline look again", async () => {
        for (const c of refusedRefreshes) {
            rig.reset();
            scriptRefresh(rig.first, c);
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
            await waitText(page, "#notice", "Unable to load host data");
            // The update run ends after the refresh was refused and draws the stored status again.
            await waitText(page, "#progress", "Ready · 0 files updated");
            await settle(page);
            await expectOfflineLook(page, c.why);
            // Nothing of the refused refresh was applied, neither the account nor the feed.
            assert.equal(await page.textContent("#auth"), "Connect Discord", c.why);
            assert.equal(await page.innerHTML("#news"), "", c.why);
            assert.deepEqual(page.errors.map(String), [], c.why);
            await page.close();
        }
    });

    it("draws an odd or partial status whole, with a dash for each count it lacks", async () => {
        for (const c of drawnStatuses) {
            rig.reset();
            const host = c.game === "vietnam" ? rig.second : rig.first;
            scriptRefresh(host, { status: c.status, me: { name: "Ann" } });
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games), storedGame: c.game });
            await waitText(page, "#auth", "Sign out · Ann");
            // The update run runs whichever game is chosen, and its end draws the status again.
            await waitText(page, "#progress", "Ready · 0 files updated");
            await settle(page);
            assert.deepEqual(await statusView(page), { ...completeView, ...c.view }, c.why);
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
        const timed = ["null", "tickets whose sum overflows", "tickets as texts"];
        for (const c of refusedRefreshes.filter((entry) => timed.includes(entry.why))) {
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
});
