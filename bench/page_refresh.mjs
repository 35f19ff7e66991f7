// Page work per refresh in Debian's Chromium: the page as the development host serves it
// (plain-browser mode, the same files the launcher carries), refresh() driven 1000 times, each
// followed by the frame that draws it as in the launcher window's run, and after 10, 100, 500
// and 1000 refreshes the browser's own counters after a garbage collection: DOM nodes,
// JavaScript event listeners, documents and the used JavaScript heap, plus the time per refresh
// of each block (the refresh alone, not the wait for its frame).
//
//   node bench/page_refresh.mjs http://127.0.0.1:<devhost port>
//
// playwright-core comes from tests/web (npm ci there). Prints one JSON object.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "..", "tests", "web", "package.json"));
const { chromium } = require("playwright-core");

const base = process.argv[2];
if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(base ?? "")) {
    console.error("usage: node bench/page_refresh.mjs http://127.0.0.1:<port>");
    process.exit(2);
}

const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    timeout: 30000,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"],
});
try {
    const page = await browser.newPage();
    await page.goto(base + "/", { timeout: 30000 });
    await page.waitForFunction(() => document.getElementById("live").textContent === "Server online",
        null, { timeout: 30000 });
    const cdp = await page.context().newCDPSession(page);
    const measure = async (done, msPerRefresh) => {
        await cdp.send("HeapProfiler.collectGarbage");
        const counters = await cdp.send("Memory.getDOMCounters");
        const heap = await cdp.send("Runtime.getHeapUsage");
        return {
            done,
            elements: await page.evaluate(() => document.getElementsByTagName("*").length),
            nodes: counters.nodes,
            listeners: counters.jsEventListeners,
            documents: counters.documents,
            heap_used_kib: Math.round(heap.usedSize / 1024),
            ms_per_refresh: msPerRefresh,
        };
    };
    const points = [];
    let done = 0;
    for (const checkpoint of [10, 100, 500, 1000]) {
        const ms = await page.evaluate(async (count) => {
            const frame = () => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
            let busy = 0;
            for (let i = 0; i < count; ++i) {
                const started = performance.now();
                await refresh();
                busy += performance.now() - started;
                await frame();
            }
            return busy / count;
        }, checkpoint - done);
        done = checkpoint;
        points.push(await measure(done, ms));
    }
    console.log(JSON.stringify(points));
} finally {
    await browser.close();
}
