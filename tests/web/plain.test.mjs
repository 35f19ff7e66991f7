// The page opened in an ordinary browser, served by the host web service itself.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, onlineStatus, openPage, scriptRefresh, startHost, waitRequests, waitText } from "./support.mjs";

describe("plain-browser mode", { timeout: 60000 }, () => {
    let browser;
    let host;
    before(async () => {
        browser = await launchBrowser();
        host = await startHost({ servePage: true });
    });
    after(async () => {
        await browser.close();
        await host.close();
    });
    beforeEach(() => host.reset());

    it("hides Play and the update controls and offers the launcher download", async () => {
        scriptRefresh(host, { me: { name: "Ann" } });
        const page = await openPage(browser, host);
        await waitText(page, "#live", "Server online");
        assert.equal(await page.isHidden("#play"), true);
        assert.equal(await page.isHidden("#update"), true);
        assert.equal(await page.isHidden("#progress"), true);
        assert.equal(await page.isVisible("#getLauncher"), true);
        assert.equal(await page.getAttribute("#getLauncher", "href"), "/download/quellbrand.exe");
        assert.equal(await page.textContent("#getLauncher"), "Download Windows launcher");
        assert.equal(await page.textContent("#hint"), "Join from the Quellbrand desktop launcher.");
        assert.equal(await page.textContent("#gameTitle"), "Battlefield 1942");
        assert.equal(await page.evaluate(() => localStorage.getItem("game")), "bf1942");
        // Requests go to the page's own origin, and the page never holds a token of its own.
        const api = host.requests.filter((request) => request.path.startsWith("/v1/"));
        assert.deepEqual(api.map((request) => request.path).sort(), ["/v1/feed", "/v1/me", "/v1/status"]);
        assert.ok(host.requests.every((request) => request.headers.authorization === undefined));
        await page.close();
    });

    it("waits for Discord before anything else in its hint", async () => {
        scriptRefresh(host, { status: onlineStatus({ oauth: false }) });
        const page = await openPage(browser, host);
        await waitText(page, "#live", "Server online");
        assert.equal(await page.textContent("#hint"), "Waiting for host to enable Discord.");
        await page.close();
    });

    it("signs in by sending the browser to the host's sign-in page", async () => {
        scriptRefresh(host);
        host.on("GET /auth/start", { raw: "<!doctype html><title>Sign in</title>", contentType: "text/html" });
        const page = await openPage(browser, host);
        await waitText(page, "#live", "Server online");
        await Promise.all([page.waitForURL(host.origin + "/auth/start"), page.click("#auth")]);
        await waitRequests(host, "GET /auth/start");
        assert.equal(await page.title(), "Sign in");
        await page.close();
    });
});
