// The look: fonts, breakpoints, motion and the hidden attribute, with screenshots written to
// tests/web/output/ for a person to look at.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { desktopBridge, onlineStatus, openPage, screenshotPath, scriptRefresh, setup, waitText } from "./support.mjs";

const feed = [
    { type: "news", date: "2026-03-04T10:00:00Z", title: "Season four opens", text: "New maps in the cycle and a fresh ladder." },
    { type: "news", date: "2026-02-20T10:00:00Z", title: "Server moved", text: "Lower ping for players in the north." },
    { type: "event", date: "2026-04-01T18:00:00Z", title: "Cup final", text: "Axis against Allies, best of three." },
];
const me = {
    name: "Ann", admin: true,
    matches: [
        { at: "2026-03-04T20:00:00Z", level: "Wake_Island", mixed: false, points: 41, deaths: 3, winner: 1, team: 1 },
        { at: "2026-03-02T20:00:00Z", level: "El_Alamein", mixed: true, points: 7, deaths: 9, winner: 0, team: 1 },
    ],
};
const status = onlineStatus({
    level: "Battle_of_Britain", tickets: [212.6, 147],
    rotation: ["El_Alamein", "Battle_of_Britain", "Wake_Island", "Stalingrad", "Midway", "Kharkov", "Omaha_Beach", "Berlin"],
});

describe("layout and motion", { timeout: 90000 }, () => {
    let rig;
    before(async () => { rig = await setup(); });
    after(async () => { await rig.close(); });
    beforeEach(() => {
        rig.reset();
        scriptRefresh(rig.first, { status, me, feed });
        scriptRefresh(rig.second, { status: onlineStatus({ level: "Hue" }) });
        rig.first.on("GET /v1/ladder?mode=pvp", {
            json: [{ name: "Ann", points: 90, matches: 12, wins: 8, deaths: 20 }, { name: "Bo", points: 80, matches: 10, wins: 5, deaths: 31 }],
        });
        rig.first.on("GET /v1/admin/settings", {
            json: { target: 24, reserve: 4, rounds: 3, difficulty: 1, maps: ["Wake_Island", "Midway"], posts: [] },
        });
    });

    async function open(viewport, options = {}) {
        const page = await openPage(rig.browser, rig.pages, { bridge: desktopBridge(rig.games), viewport, ...options });
        await waitText(page, "#auth", "Sign out · Ann");
        await waitText(page, "#progress", "Ready · 0 files updated");
        await page.evaluate(() => document.fonts.ready);
        return page;
    }

    // Waits for the entrance motion to end so screenshots show the page at rest.
    const rest = (page) => page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));

    it("loads the three fonts and renders each view at the window's size", async () => {
        const page = await open({ width: 1180, height: 790 });
        const faces = await page.evaluate(() => [...document.fonts].map((face) => `${face.family}:${face.status}`).sort());
        assert.deepEqual(faces, ["Chakra:loaded", "Mono:loaded", "Space:loaded"]);
        assert.equal(await page.$eval("#level", (h1) => getComputedStyle(h1).fontFamily), "Chakra");
        assert.equal(await page.$eval("body", (body) => getComputedStyle(body).fontFamily), "Space, sans-serif");
        await rest(page);
        await page.screenshot({ path: screenshotPath("home-1180x790.png") });

        await page.click("#switch");
        await rest(page);
        await page.screenshot({ path: screenshotPath("library-1180x790.png") });
        await page.keyboard.press("Escape");
        for (const tab of ["ladder", "account", "admin"]) {
            await page.click(`nav button[data-tab=${tab}]`);
            if (tab === "admin")
                await page.waitForFunction(() => document.querySelector("[name=maps]").value !== "");
            else
                await page.waitForSelector(`#${tab} table`);
            await rest(page);
            await page.screenshot({ path: screenshotPath(`${tab}-1180x790.png`) });
        }
        await page.close();
    });

    it("keeps two columns down to 691 px and stacks them from 690 px", async () => {
        const cases = [
            { width: 850, columns: 2, navOwnLine: false, navGap: "2px", brand: "17px" },
            { width: 700, columns: 2, navOwnLine: false, navGap: "2px", brand: "17px" },
            { width: 690, columns: 1, navOwnLine: true, navGap: "2px", brand: "17px" },
            { width: 851, columns: 2, navOwnLine: false, navGap: "18px", brand: "21px" },
        ];
        for (const c of cases) {
            const page = await open({ width: c.width, height: 790 });
            const seen = await page.evaluate(() => {
                const grid = document.querySelector("#home .grid");
                const nav = document.querySelector("nav").getBoundingClientRect();
                const brand = document.querySelector(".brand").getBoundingClientRect();
                return {
                    columns: getComputedStyle(grid).gridTemplateColumns.split(" ").length,
                    navOwnLine: nav.top >= brand.bottom,
                    navGap: getComputedStyle(document.querySelector("nav")).columnGap,
                    brand: getComputedStyle(document.querySelector(".brand strong")).fontSize,
                    scrollsSideways: document.documentElement.scrollWidth > innerWidth,
                };
            });
            const { width, ...expected } = c;
            assert.deepEqual(seen, { ...expected, scrollsSideways: false }, `${width} px`);
            if (c.width === 850 || c.width === 690) {
                await rest(page);
                await page.screenshot({ path: screenshotPath(`home-${c.width}.png`), fullPage: true });
            }
            await page.close();
        }
    });

    it("switches off element motion for reduced motion but keeps the tab underline", async () => {
        const motion = (page) => page.evaluate(() => ({
            section: getComputedStyle(document.querySelector("#home")).animationName,
            picture: getComputedStyle(document.querySelector(".hero img")).animationName,
            button: [...new Set(getComputedStyle(document.querySelector("#auth")).transitionDuration.split(", "))].join(),
            underline: getComputedStyle(document.querySelector("nav button.on"), "::after").transitionDuration,
        }));
        let page = await open({ width: 1180, height: 790 });
        assert.deepEqual(await motion(page), { section: "arrive", picture: "arrive", button: "0.18s", underline: "0.25s" });
        await page.close();

        page = await open({ width: 1180, height: 790 }, { reducedMotion: "reduce" });
        assert.deepEqual(await motion(page), { section: "none", picture: "none", button: "0s", underline: "0.25s" });
        await page.click("#switch");
        assert.equal(await page.evaluate(() => document.getAnimations().filter((a) => a.effect?.target?.id === "library").length), 0);
        await page.screenshot({ path: screenshotPath("reduced-motion-1180x790.png") });
        await page.close();
    });

    it("draws the select controls itself, as tall as the fields beside them", async () => {
        const page = await open({ width: 1180, height: 790 });
        await page.click("nav button[data-tab=admin]");
        await page.waitForFunction(() => document.querySelector("[name=maps]").value !== "");
        const seen = await page.evaluate(() => {
            const look = (name) => {
                const control = document.querySelector(`[name=${name}]`);
                const style = getComputedStyle(control);
                // Heights to a tenth of a pixel: layout rounding differs by a few millionths
                // between Chromium builds, while the native look was 9 pixels taller.
                return {
                    height: Math.round(control.getBoundingClientRect().height * 10) / 10, appearance: style.appearance,
                    background: style.backgroundColor, border: style.borderTopColor,
                    arrow: style.backgroundImage.split("linear-gradient").length - 1,
                };
            };
            return { field: look("reserve").height, difficulty: look("difficulty"), type: look("type") };
        });
        for (const name of ["difficulty", "type"]) {
            assert.deepEqual(seen[name], {
                height: seen.field, appearance: "none", background: "rgb(18, 22, 32)", border: "rgb(49, 57, 74)", arrow: 2,
            }, name);
        }
        // The same height the launcher window draws them with.
        assert.equal(seen.field, 44.5);
        await page.close();
    });

    it("hides every element that carries the hidden attribute and dims a disabled Play button", async () => {
        scriptRefresh(rig.first, { status, me: { name: "Bo" }, feed });
        const page = await openPage(rig.browser, rig.pages, {
            bridge: desktopBridge(rig.games, { update: () => "Download game to begin" }),
        });
        await waitText(page, "#progress", "Download game to begin");
        await waitText(page, "#auth", "Sign out · Bo");
        const hidden = await page.evaluate(() => ["library", "notice", "pair", "getLauncher", "ladder", "account", "admin"]
            .map((id) => `${id}:${getComputedStyle(document.getElementById(id)).display}`));
        assert.deepEqual(hidden, ["library:none", "notice:none", "pair:none", "getLauncher:none", "ladder:none", "account:none", "admin:none"]);
        assert.equal(await page.$eval("nav button[data-tab=admin]", (tab) => getComputedStyle(tab).display), "none");
        const play = await page.$eval("#play", (button) => {
            const style = getComputedStyle(button);
            return { disabled: button.disabled, filter: style.filter, opacity: style.opacity, clip: style.clipPath, image: style.backgroundImage };
        });
        assert.equal(play.disabled, true);
        assert.equal(play.filter, "saturate(0.55)");
        assert.equal(play.opacity, "0.82");
        assert.match(play.clip, /^polygon/);
        assert.match(play.image, /^linear-gradient\(115deg/);
        await page.close();
    });
});
