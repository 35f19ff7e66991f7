// The status view, the start-up choice of game and text safety, in desktop mode.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
    desktopBridge, onlineStatus, openPage, scriptRefresh, settle, setup, texts, waitRequests, waitText,
} from "./support.mjs";

const twelveMaps = [
    "Berlin", "Bocage", "Coral_Sea", "El_Alamein", "Gazala", "Guadalcanal", "Iwo_Jima",
    "Kharkov", "Market_Garden", "Midway", "Omaha_Beach", "Wake_Island",
];

describe("status view", { timeout: 60000 }, () => {
    let rig;
    before(async () => { rig = await setup(); });
    after(async () => { await rig.close(); });
    beforeEach(() => rig.reset());

    it("draws a running server with a twelve-map cycle and marks the map in play whatever its case", async () => {
        scriptRefresh(rig.first, {
            status: onlineStatus({ level: "MARKET_garden", round: 1, rounds: 4, rotation: twelveMaps }),
        });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#live", "Server online");
        assert.equal(await page.getAttribute("#live", "class"), "online");
        assert.equal(await page.textContent("#level"), "MARKET garden");
        assert.equal(await page.textContent("#round"), "Current map   /   Round 1 of 4");
        assert.deepEqual(await texts(page, "#details > span"), ["5Players", "11Bots", "32Capacity"]);
        assert.deepEqual(await texts(page, "#details > span > b:first-child"), ["5", "11", "32"]);

        assert.equal(await page.textContent("#rotation > small"), "Map cycle");
        assert.deepEqual(await texts(page, "#rotation > span > i:first-child"),
            ["01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"]);
        const names = await page.$$eval("#rotation > span", (spans) => spans.map((span) => span.lastChild.textContent));
        assert.deepEqual(names, twelveMaps.map((name) => name.replaceAll("_", " ")));
        assert.deepEqual(await texts(page, "#rotation > .active"), ["09Market Garden"]);
        await page.close();
    });

    it("rounds ticket counts up and scales the bar to both teams", async () => {
        const cases = [
            { tickets: [0.2, 0], axis: "Axis 1", allies: "0 Allies", max: 1, value: 0.2 },
            { tickets: [0, 0], axis: "Axis 0", allies: "0 Allies", max: 1, value: 0 },
            { tickets: [120.4, 88], axis: "Axis 121", allies: "88 Allies", max: 208.4, value: 120.4 },
        ];
        for (const expected of cases) {
            rig.reset();
            scriptRefresh(rig.first, { status: onlineStatus({ tickets: expected.tickets }) });
            const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
            await waitText(page, "#live", "Server online");
            const drawn = await page.$eval("#tickets", (tickets) => ({
                parts: [...tickets.children].map((child) => child.tagName),
                axis: tickets.children[0].textContent,
                allies: tickets.children[2].textContent,
                max: tickets.children[1].max,
                value: tickets.children[1].value,
            }));
            assert.deepEqual(drawn, {
                parts: ["SPAN", "PROGRESS", "SPAN"], axis: expected.axis, allies: expected.allies,
                max: expected.max, value: expected.value,
            }, `tickets ${expected.tickets}`);
            await page.close();
        }
    });

    it("draws the offline look when the server is down", async () => {
        scriptRefresh(rig.first, { status: { online: false, oauth: false, level: "Ignored", rotation: ["X"] } });
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        await waitText(page, "#live", "Server offline");
        assert.equal(await page.getAttribute("#live", "class"), "");
        assert.equal(await page.textContent("#level"), "Offline");
        assert.equal(await page.textContent("#round"), "Match server");
        assert.equal(await page.innerHTML("#details"), "");
        assert.equal(await page.innerHTML("#tickets"), "");
        assert.equal(await page.innerHTML("#rotation"), "<small>Map cycle</small>");
        assert.equal(await page.isDisabled("#play"), true);
        assert.equal(await page.textContent("#hint"), "Waiting for host to enable Discord.");
        await page.close();
    });

    it("shows no ticket bar and no update controls for another game, whose Play needs no update run", async () => {
        scriptRefresh(rig.second, { status: onlineStatus(), me: { name: "Ann" } });
        // The update run never ends, so bf1942 could not be played; the other game can.
        const page = await openPage(rig.browser, rig.pages, {
            bridge: desktopBridge(rig.games, { update: () => new Promise(() => {}) }),
            storedGame: "vietnam",
        });
        await waitText(page, "#live", "Server online");
        assert.equal(await page.textContent("#gameTitle"), "Battlefield Vietnam");
        assert.equal(await page.innerHTML("#tickets"), "");
        assert.equal(await page.isHidden("#update"), true);
        assert.equal(await page.isHidden("#progress"), true);
        assert.equal(await page.isEnabled("#play"), true);
        await page.close();
    });

    it("selects the first game when the stored choice names no game, and stores the new choice", async () => {
        scriptRefresh(rig.first);
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games), storedGame: "gone" });
        await waitText(page, "#live", "Server online");
        assert.equal(await page.textContent("#gameTitle"), "Battlefield 1942");
        assert.equal(await page.evaluate(() => localStorage.getItem("game")), "bf1942");
        await page.close();
    });

    it("shows markup from the host and the bridge as text and never runs it", async () => {
        const markup = "<img src=x onerror=\"window.ran=1\"><b>bold</b>";
        scriptRefresh(rig.first, {
            status: onlineStatus({ level: markup, rotation: [markup] }),
            me: {
                name: markup, admin: true,
                matches: [{ at: "2026-03-04T10:00:00Z", level: markup, points: markup, deaths: 1, winner: 0, team: 1 }],
            },
            feed: [{ type: "news", date: "2026-03-04T10:00:00Z", title: markup, text: markup }],
        });
        const games = [{ id: "bf1942", title: markup, api: rig.first.origin }];
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(games) });
        await waitText(page, "#auth", "Sign out · " + markup);
        await settle(page);
        assert.equal(await page.evaluate(() => window.ran), undefined);
        // Only the hero picture is an img; nothing from the host became an element.
        assert.equal(await page.$$eval("img", (images) => images.length), 1);
        assert.equal(await page.$$eval("main b", (bolds) => bolds.filter((b) => b.textContent === "bold").length), 0);
        assert.equal(await page.textContent("#gameTitle"), markup);
        assert.equal(await page.textContent("#rotation > span"), "01" + markup);
        assert.equal(await page.textContent("#news h3"), markup);
        assert.equal(await page.textContent("#history td:nth-child(2)"), markup);
        assert.equal(await page.textContent("#name"), markup);
        await page.close();
    });

    it("draws the line field as 54 parallel curves", async () => {
        scriptRefresh(rig.first);
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games) });
        const paths = await page.$$eval("#lines > *", (elements) => elements.map((element) => ({
            namespace: element.namespaceURI,
            tag: element.localName,
            attributes: element.getAttributeNames(),
            d: element.getAttribute("d"),
        })));
        assert.equal(paths.length, 54);
        assert.ok(paths.every((path) => path.namespace === "http://www.w3.org/2000/svg" && path.tag === "path"));
        assert.ok(paths.every((path) => path.attributes.join() === "d"));
        const numbers = (d) => d.match(/-?\d+(\.\d+)?/g).map(Number);
        assert.match(paths[0].d, /^M[^A-Za-z]*C[^A-Za-z]*$/);
        assert.deepEqual(numbers(paths[0].d), [240, -40, 730, 110, 300, 330, 910, 520]);
        assert.deepEqual(numbers(paths[53].d), [770, -40, 1260, 110, 830, 330, 1440, 520]);
        await waitRequests(rig.first, "GET /v1/status");
        await page.close();
    });
});
