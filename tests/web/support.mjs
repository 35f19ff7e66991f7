// Shared pieces of the page tests: a scripted test host on 127.0.0.1, Debian's Chromium driven
// by playwright-core, a scripted command bridge and a few waiting helpers.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { accessSync, constants, mkdirSync } from "node:fs";
import { delimiter, dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const webFolder = join(here, "..", "..", "web");
export const outputFolder = join(here, "output");

const contentTypes = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".png": "image/png",
    ".woff2": "font/woff2",
    ".txt": "text/plain; charset=utf-8",
};
const pageFiles = new Set([
    "index.html", "app.js", "style.css", "quellbrand.png",
    "chakra-petch.woff2", "space-grotesk.woff2", "ibm-plex-mono.woff2",
    "chakra-petch-LICENSE.txt", "space-grotesk-LICENSE.txt", "ibm-plex-mono-LICENSE.txt",
]);

export function findChromium() {
    const candidates = [];
    if (process.env.CHROMIUM_PATH)
        candidates.push(process.env.CHROMIUM_PATH);
    for (const folder of (process.env.PATH || "").split(delimiter)) {
        for (const name of ["chromium", "chromium-browser"])
            candidates.push(join(folder, name));
    }
    for (const candidate of candidates) {
        try {
            accessSync(candidate, constants.X_OK);
            return candidate;
        } catch {
            // Not here; try the next place.
        }
    }
    throw new Error("Chromium not found: install Debian's chromium or set CHROMIUM_PATH");
}

export function launchBrowser() {
    return chromium.launch({
        executablePath: findChromium(),
        headless: true,
        timeout: 30000,
        // Without these Chromium keeps trying to reach outside hosts, which this network
        // refuses, and slows every start.
        args: [
            "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync",
        ],
    });
}

export function deferred() {
    let resolve;
    const promise = new Promise((done) => { resolve = done; });
    return { promise, resolve };
}

// A host web service whose answers each test scripts. A route is "METHOD /path?query"; its
// handler gets the logged request and returns { status, json, raw } (or a promise of one, to
// hold the answer back). Unscripted API paths answer 404 with an error text, so a test notices
// a request it did not expect. Every request is logged in `requests`.
export async function startHost({ servePage = false } = {}) {
    const host = {
        requests: [],
        routes: new Map(),
        allowOrigin: "",
        on(route, handler) {
            this.routes.set(route, typeof handler === "function" ? handler : () => handler);
            return this;
        },
        reset() {
            this.requests = [];
            this.routes = new Map();
        },
        sent(route) {
            return this.requests.filter((request) => request.route === route);
        },
    };
    const server = createServer(async (request, response) => {
        const chunks = [];
        for await (const chunk of request)
            chunks.push(chunk);
        const url = new URL(request.url, "http://127.0.0.1");
        const cors = host.allowOrigin ? { "Access-Control-Allow-Origin": host.allowOrigin } : {};
        if (request.method === "OPTIONS") {
            response.writeHead(204, {
                ...cors,
                "Access-Control-Allow-Methods": "GET, POST, PUT",
                "Access-Control-Allow-Headers": "Authorization, Content-Type",
            });
            response.end();
            return;
        }
        const file = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
        if (servePage && request.method === "GET" && pageFiles.has(file)) {
            const body = await readFile(join(webFolder, file));
            response.writeHead(200, { "Content-Type": contentTypes[extname(file)] });
            response.end(body);
            return;
        }
        const logged = {
            route: `${request.method} ${url.pathname}${url.search}`,
            method: request.method,
            path: url.pathname + url.search,
            headers: request.headers,
            body: chunks.length ? Buffer.concat(chunks).toString("utf8") : null,
        };
        host.requests.push(logged);
        const handler = host.routes.get(logged.route);
        const answer = handler ? await handler(logged) : { status: 404, json: { error: `No route ${logged.route}` } };
        const headers = { ...cors };
        let body = answer.raw ?? "";
        if ("json" in answer) {
            body = JSON.stringify(answer.json);
            headers["Content-Type"] = "application/json";
        }
        if (answer.contentType)
            headers["Content-Type"] = answer.contentType;
        response.writeHead(answer.status ?? 200, headers);
        response.end(body);
    });
    await new Promise((done) => server.listen(0, "127.0.0.1", done));
    host.origin = `http://127.0.0.1:${server.address().port}`;
    host.close = () => new Promise((done) => {
        server.closeAllConnections();
        server.close(done);
    });
    return host;
}

// A status record of a running server, with the given members replaced.
export function onlineStatus(changes = {}) {
    return {
        online: true,
        level: "Wake_Island",
        round: 2,
        rounds: 3,
        humans: 5,
        bots: 11,
        capacity: 32,
        tickets: [120.4, 88],
        rotation: ["El_Alamein", "Wake_Island", "Stalingrad"],
        discord: true,
        oauth: true,
        ...changes,
    };
}

// Scripts the three reads of a refresh.
export function scriptRefresh(host, { status = onlineStatus(), me = null, feed = [] } = {}) {
    host.on("GET /v1/status", { json: status });
    host.on("GET /v1/me", { json: me });
    host.on("GET /v1/feed", { json: feed });
}

// Opens the page. With `bridge` (an object of command handlers) the page runs in desktop mode:
// a call function like the launcher shell's is defined before the page script runs, and it
// rejects with the plain error text as the shell does. Each call is logged in `page.calls`.
// `init`, a function, runs in the page before its script and after the fake clock is in place.
export async function openPage(browser, pageHost, {
    bridge, storedGame, clock, init, viewport = { width: 1180, height: 790 }, reducedMotion = "no-preference",
} = {}) {
    const context = await browser.newContext({
        viewport, locale: "en-US", timezoneId: "Europe/Berlin", reducedMotion,
    });
    context.setDefaultTimeout(5000);
    const page = await context.newPage();
    // Closing a test's page ends its whole context, cookies and storage included.
    page.close = () => context.close();
    page.calls = [];
    page.errors = [];
    page.on("pageerror", (error) => page.errors.push(error));
    if (bridge) {
        await page.exposeFunction("testBridge", async (name, argumentsJson) => {
            const args = JSON.parse(argumentsJson);
            page.calls.push({ name, args });
            const handler = bridge[name];
            if (!handler)
                return { error: `Unknown command: ${name}` };
            try {
                return { value: (await handler(args)) ?? null };
            } catch (error) {
                return { error: error instanceof Error ? error.message : String(error) };
            }
        });
        await page.addInitScript(() => {
            window.quellbrand = {
                invoke: (name, args) => window.testBridge(name, JSON.stringify(args))
                    .then((answer) => ("error" in answer ? Promise.reject(answer.error) : answer.value)),
            };
        });
    }
    if (storedGame !== undefined)
        await page.addInitScript((id) => localStorage.setItem("game", id), storedGame);
    if (clock)
        await page.clock.install(clock === true ? {} : clock);
    if (init)
        await page.addInitScript(init);
    await page.goto(pageHost.origin + "/index.html");
    return page;
}

// Waits until the element's text equals `expected`, and fails with what it showed last.
export async function waitText(page, selector, expected, timeout = 5000) {
    const started = Date.now();
    let seen;
    while (Date.now() - started < timeout) {
        seen = await page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
        if (seen === expected)
            return;
        await new Promise((done) => setTimeout(done, 20));
    }
    throw new Error(`${selector} shows ${JSON.stringify(seen)}, expected ${JSON.stringify(expected)}`);
}

// Waits until the host has received `count` requests of a route.
export async function waitRequests(host, route, count = 1, timeout = 5000) {
    const started = Date.now();
    while (host.sent(route).length < count) {
        if (Date.now() - started > timeout)
            throw new Error(`${route}: ${host.sent(route).length} requests, expected ${count}`);
        await new Promise((done) => setTimeout(done, 20));
    }
}

// Gives the page time to apply whatever answers are in flight, so a test can show that
// something did not happen.
export async function settle(page) {
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await new Promise((done) => setTimeout(done, 150));
}

export const texts = (page, selector) =>
    page.$$eval(selector, (elements) => elements.map((element) => element.textContent));

export function screenshotPath(name) {
    mkdirSync(outputFolder, { recursive: true });
    return join(outputFolder, name);
}

// One browser, a page server and two game hosts for a whole test file. The page is served
// from its own origin, so every host request is cross-origin as in the launcher window.
export async function setup() {
    const browser = await launchBrowser();
    const pages = await startHost({ servePage: true });
    const first = await startHost();
    const second = await startHost();
    first.allowOrigin = pages.origin;
    second.allowOrigin = pages.origin;
    const games = [
        { id: "bf1942", title: "Battlefield 1942", api: first.origin },
        { id: "vietnam", title: "Battlefield Vietnam", api: second.origin },
    ];
    return {
        browser, pages, first, second, games,
        reset() {
            for (const host of [pages, first, second])
                host.reset();
        },
        async close() {
            await browser.close();
            await Promise.all([pages.close(), first.close(), second.close()]);
        },
    };
}

// A bridge whose library lists `games` and whose update run answers `updateText`.
export function desktopBridge(games, changes = {}) {
    return {
        library: () => games,
        update: () => "Ready · 0 files updated",
        play: () => null,
        login: () => null,
        ...changes,
    };
}
