// The wrapper script of the Windows window, which reaches the native side through WebView2's
// messages, run in Chromium, the engine WebView2 is built on. The script is the very text the
// launcher ships: the dev build writes it with the bridge's own code (tests/tools), and these
// tests read it from there, or from the file QB_PAGE_BRIDGE_SCRIPT names.
//
// The WebView2 runtime cannot exist here, so `window.chrome.webview` is a stand-in, installed
// before the wrapper as the runtime installs its own: an EventTarget whose postMessage hands the
// posted value on as its JSON text, and which delivers each reply, posted as JSON, as a
// "message" event carrying the parsed value in `data`. The native side behind it is scripted
// here: it reads the envelope {id, message} and answers {id, ok, value|error}, as the shell does
// with the shared bridge code.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deferred, onlineStatus, scriptRefresh, setup, texts, waitText } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const scriptPath = process.env.QB_PAGE_BRIDGE_SCRIPT
    || join(here, "..", "..", "build", "dev", "page-tests", "webview2-bridge.js");

function readWrapper() {
    if (!existsSync(scriptPath)) {
        throw new Error(`${scriptPath} is missing: the dev build writes it, so run `
            + "\"cmake --preset dev && cmake --build --preset dev\" before the page tests");
    }
    return readFileSync(scriptPath, "utf8");
}

// Runs in the page before the wrapper.
function installWebviewStandin() {
    const webview = new EventTarget();
    webview.postMessage = (message) => {
        if (webview.refusePosts)
            throw new Error("The web view is closing");
        window.webviewPost(JSON.stringify(message));
    };
    webview.deliver = (json) => webview.dispatchEvent(new MessageEvent("message", { data: JSON.parse(json) }));
    window.chrome = { webview };
}

// Opens `address` with the stand-in and the wrapper; `handlers` answer the commands by name. A
// handler returns the command's value (or a promise of it), or throws for an error text. Every
// posted text is logged in `page.posted`; replies can also be delivered by hand.
async function openWebviewPage(browser, address, handlers = {}, { wrapper = true } = {}) {
    const context = await browser.newContext({ viewport: { width: 1180, height: 790 }, locale: "en-US" });
    context.setDefaultTimeout(5000);
    const page = await context.newPage();
    page.close = () => context.close();
    page.posted = [];
    page.errors = [];
    page.on("pageerror", (error) => page.errors.push(error));
    page.deliver = (reply) => page.evaluate((json) => window.chrome.webview.deliver(json),
        typeof reply === "string" ? reply : JSON.stringify(reply));
    page.envelopes = () => page.posted.map((text) => JSON.parse(text));
    await page.exposeBinding("webviewPost", (source, text) => {
        page.posted.push(text);
        const envelope = JSON.parse(text);
        const command = JSON.parse(envelope.message);
        const handler = handlers[command.name];
        const answer = (async () => {
            if (!handler)
                throw new Error(`command ${JSON.stringify(command.name)} not found`);
            return handler(JSON.parse(command.args));
        })();
        answer.then(
            (value) => page.deliver({ id: envelope.id, ok: true, value: JSON.stringify(value ?? null) }),
            (error) => page.deliver({ id: envelope.id, ok: false, error: error.message }),
        ).catch(() => {
            // The page was closed before its answer came.
        });
    });
    await page.addInitScript(installWebviewStandin);
    if (wrapper)
        await page.addInitScript({ content: readWrapper() });
    // Records how each call settles, by key, with the value as JSON text so that member order
    // shows. It returns nothing, so that a test's evaluate does not wait for the call.
    await page.addInitScript(() => {
        window.outcomes = {};
        window.record = (key, call) => {
            call().then(
                (value) => { window.outcomes[key] = { ok: true, json: JSON.stringify(value) }; },
                (error) => { window.outcomes[key] = { ok: false, type: typeof error, error: String(error) }; });
        };
    });
    await page.goto(address);
    return page;
}

const outcome = (page, key) => page.evaluate((k) => window.outcomes[k], key);

// Waits until `condition()` holds, and fails with `what()` when it does not in time.
async function waitFor(condition, what) {
    const started = Date.now();
    while (!condition()) {
        if (Date.now() - started > 5000)
            throw new Error(what());
        await new Promise((done) => setTimeout(done, 20));
    }
}

const waitPosted = (page, count) => waitFor(() => page.posted.length >= count,
    () => `${page.posted.length} messages posted, expected ${count}`);

async function waitOutcome(page, key) {
    const started = Date.now();
    for (;;) {
        const settled = await outcome(page, key);
        if (settled !== undefined)
            return settled;
        if (Date.now() - started > 5000)
            throw new Error(`call ${key} never settled; settled: ${JSON.stringify(await page.evaluate(() => window.outcomes))}`);
        await new Promise((done) => setTimeout(done, 20));
    }
}

describe("WebView2 bridge in Chromium", { timeout: 90000 }, () => {
    let rig;
    let blank;
    before(async () => {
        readWrapper();
        rig = await setup();
        // Any document of the page server will do for the wrapper alone.
        blank = rig.pages.origin + "/chakra-petch-LICENSE.txt";
    });
    after(async () => { await rig.close(); });
    beforeEach(() => rig.reset());

    it("answers calls by id with values and with plain error texts", async () => {
        const page = await openWebviewPage(rig.browser, blank, {
            library: () => [{ id: "bf1942", b: 1, a: 2 }],
            echo: (args) => args,
            fail: () => { throw new Error("Already updating"); },
        });
        // `sends` is the command the native side must read from the call's one envelope; a call
        // without it is refused in the page and posts nothing.
        const cases = [
            {
                key: "value",
                call: `quellbrand.invoke("library", {})`,
                sends: { name: "library", args: "{}" },
                settled: { ok: true, json: `[{"id":"bf1942","b":1,"a":2}]` },
            },
            {
                key: "no arguments",
                call: `quellbrand.invoke("echo")`,
                sends: { name: "echo", args: "{}" },
                settled: { ok: true, json: "{}" },
            },
            {
                key: "arguments round trip",
                call: `quellbrand.invoke("echo", { b: [1, "two"], a: null, text: "\\u00e9\\u0000" })`,
                sends: { name: "echo", args: `{"b":[1,"two"],"a":null,"text":"\u00e9\\u0000"}` },
                settled: { ok: true, json: `{"b":[1,"two"],"a":null,"text":"\u00e9\\u0000"}` },
            },
            {
                key: "error text",
                call: `quellbrand.invoke("fail", {})`,
                sends: { name: "fail", args: "{}" },
                settled: { ok: false, type: "string", error: "Already updating" },
            },
            {
                key: "name not a string",
                call: `quellbrand.invoke(42, {})`,
                settled: { ok: false, type: "string", error: "command name must be a string" },
            },
            {
                key: "post refused by the view",
                call: `(window.chrome.webview.refusePosts = true, quellbrand.invoke("library", {})
                    .finally(() => { window.chrome.webview.refusePosts = false; }))`,
                settled: { ok: false, type: "string", error: "The web view is closing" },
            },
            {
                key: "arguments without JSON text",
                call: `quellbrand.invoke("echo", { n: 1n })`,
                settled: { ok: false, type: "string", error: "Do not know how to serialize a BigInt" },
            },
        ];
        for (const c of cases) {
            const before = page.posted.length;
            await page.evaluate(`record(${JSON.stringify(c.key)}, () => ${c.call})`);
            assert.deepEqual(await waitOutcome(page, c.key), c.settled, c.key);
            const commands = page.posted.slice(before).map((text) => JSON.parse(JSON.parse(text).message));
            assert.deepEqual(commands, c.sends ? [c.sends] : [], c.key);
        }

        // Every envelope holds a call id of its own and the command as JSON text, the form the
        // native reader takes.
        const envelopes = page.envelopes();
        assert.equal(new Set(envelopes.map((envelope) => envelope.id)).size, envelopes.length);
        for (const envelope of envelopes) {
            assert.deepEqual(Object.keys(envelope), ["id", "message"]);
            assert.ok(Number.isSafeInteger(envelope.id) && envelope.id > 0, JSON.stringify(envelope));
            assert.equal(typeof envelope.message, "string");
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("hands replies that come out of order to their own callers", async () => {
        const held = new Map();
        const hold = ({ tag }) => {
            const answer = deferred();
            held.set(tag, answer);
            return answer.promise;
        };
        const page = await openWebviewPage(rig.browser, blank, { hold });
        const tags = ["first", "second", "third", "fourth"];
        for (const tag of tags)
            await page.evaluate((t) => window.record(t, () => window.quellbrand.invoke("hold", { tag: t })), tag);
        await waitPosted(page, tags.length);
        await waitFor(() => held.size === tags.length, () => `${held.size} calls reached the back end`);

        // Answered last first, with the first one last, each waiting until its caller has it.
        for (const tag of ["third", "first", "fourth", "second"]) {
            held.get(tag).resolve({ answer: tag });
            assert.deepEqual(await waitOutcome(page, tag), { ok: true, json: JSON.stringify({ answer: tag }) }, tag);
        }
        for (const tag of tags)
            assert.deepEqual(await outcome(page, tag), { ok: true, json: JSON.stringify({ answer: tag }) }, tag);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("drops replies that answer no waiting call, and rejects a call whose reply is malformed", async () => {
        const held = new Map();
        const page = await openWebviewPage(rig.browser, blank, {
            hold: ({ key }) => {
                const answer = deferred();
                held.set(key, answer);
                return answer.promise;
            },
        });
        const start = async (key) => {
            await page.evaluate((k) => window.record(k, () => window.quellbrand.invoke("hold", { key: k })), key);
            await waitFor(() => held.has(key), () => `call ${key} did not reach the back end`);
            return page.envelopes().find((envelope) => JSON.parse(JSON.parse(envelope.message).args).key === key).id;
        };
        const pause = () => page.evaluate(() => new Promise((done) => setTimeout(done, 100)));

        const id = await start("waiting");
        const noise = [
            { id: id + 1000, ok: true, value: "1" },
            "hello",
            null,
            [1],
            { ok: true, value: "1" },
            // An id of the wrong type names no call, though it reads as the same number.
            { id: String(id), ok: true, value: "1" },
        ];
        for (const reply of noise)
            await page.deliver(JSON.stringify(reply));
        // A message event with nothing in it, as another script on the page could send.
        await page.evaluate(() => window.chrome.webview.dispatchEvent(new MessageEvent("message")));
        await pause();
        assert.equal(await outcome(page, "waiting"), undefined);
        // The call is still waiting for its own answer, and gets it.
        held.get("waiting").resolve("its answer");
        assert.deepEqual(await waitOutcome(page, "waiting"), { ok: true, json: `"its answer"` });

        // A reply of the wrong shape rejects its call. The true answers that follow come after a
        // new call has started, which they must not reach: ids are never used twice.
        const malformed = [
            { why: "ok is not a boolean", reply: (n) => ({ id: n, ok: "yes", value: "1" }) },
            { why: "value is not JSON text", reply: (n) => ({ id: n, ok: true, value: { a: 1 } }) },
            { why: "error is not a text", reply: (n) => ({ id: n, ok: false, error: 7 }) },
            { why: "no outcome", reply: (n) => ({ id: n }) },
        ];
        const rejected = { ok: false, type: "string", error: "malformed command reply" };
        for (const c of malformed) {
            const callId = await start(c.why);
            await page.deliver(c.reply(callId));
            assert.deepEqual(await waitOutcome(page, c.why), rejected, c.why);
        }
        await start("fresh");
        for (const c of malformed)
            held.get(c.why).resolve("too late");
        await pause();
        assert.equal(await outcome(page, "fresh"), undefined);
        for (const c of malformed)
            assert.deepEqual(await outcome(page, c.why), rejected, c.why);
        held.get("fresh").resolve("fresh answer");
        assert.deepEqual(await waitOutcome(page, "fresh"), { ok: true, json: `"fresh answer"` });
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("gives the page one frozen call function and nothing else", async () => {
        const globals = (page) => page.evaluate(() => Object.getOwnPropertyNames(window));
        const without = await openWebviewPage(rig.browser, blank, {}, { wrapper: false });
        const before = new Set(await globals(without));
        await without.close();
        const page = await openWebviewPage(rig.browser, blank, { library: () => ["still here"] });
        assert.deepEqual((await globals(page)).filter((name) => !before.has(name)), ["quellbrand"]);
        assert.deepEqual(await page.evaluate(() => Object.keys(window.quellbrand)), ["invoke"]);
        assert.equal(await page.evaluate(() => Object.isFrozen(window.quellbrand)), true);
        assert.equal(await page.evaluate(() => Object.keys(window).includes("quellbrand")), true);

        // Page script cannot replace the function or the object that holds it, in strict code
        // (where trying throws) or in sloppy code (where it is silently ignored).
        const attempts = [
            "window.quellbrand = { invoke: () => Promise.resolve(\"forged\") }",
            "window.quellbrand.invoke = () => Promise.resolve(\"forged\")",
            "window.quellbrand.extra = 1",
            "delete window.quellbrand",
            "Object.defineProperty(window, \"quellbrand\", { value: {} })",
        ];
        const original = await page.evaluateHandle(() => window.quellbrand.invoke);
        for (const attempt of attempts) {
            const strict = await page.evaluate(`(() => { "use strict"; try { ${attempt}; return "done"; } catch (error) { return error.constructor.name; } })()`);
            assert.equal(strict, "TypeError", attempt);
            await page.evaluate(`try { ${attempt}; } catch {}`);
            assert.equal(await page.evaluate((invoke) => window.quellbrand.invoke === invoke
                && Object.keys(window.quellbrand).length === 1, original), true, attempt);
        }
        await page.evaluate(() => window.record("after", () => window.quellbrand.invoke("library", {})));
        assert.deepEqual(await waitOutcome(page, "after"), { ok: true, json: `["still here"]` });
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("hands the native side's events to the page, and the launcher page shows an update's progress", async () => {
        const blankPage = await openWebviewPage(rig.browser, blank);
        await blankPage.evaluate(() => {
            window.events = [];
            window.addEventListener("quellbrand:progress", (event) => window.events.push(event.detail));
        });
        await blankPage.deliver({ event: "progress", data: { files_done: 1, text: "a · b" } });
        // A message with an id is a reply, whatever else it holds.
        await blankPage.deliver({ id: 41, event: "progress", data: { files_done: 2 } });
        await blankPage.deliver({ event: 7, data: {} });
        assert.deepEqual(await blankPage.evaluate(() => window.events), [{ files_done: 1, text: "a · b" }]);
        assert.deepEqual(blankPage.errors, []);
        await blankPage.close();

        scriptRefresh(rig.first, { status: onlineStatus() });
        const run = deferred();
        const page = await openWebviewPage(rig.browser, rig.pages.origin + "/index.html", {
            library: () => rig.games,
            update: () => run.promise,
        });
        await waitText(page, "#progress", "Checking for updates...");
        await page.deliver({
            event: "progress",
            data: { phase: "checking", files_done: 3, files_total: 12, bytes_done: 5, bytes_total: 10,
                rate: null, seconds_left: null, text: "Checking files... 3 of 12" },
        });
        await waitText(page, "#progress", "Checking files... 3 of 12");
        assert.deepEqual(await page.$eval("#progress progress", (bar) => [bar.value, bar.max]), [5, 10]);
        run.resolve("Ready · 0 files updated");
        await waitText(page, "#progress", "Ready · 0 files updated");
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("runs the launcher page over this transport", async () => {
        const cases = [
            {
                why: "the library answers",
                library: () => rig.games,
                check: async (page) => {
                    await waitText(page, "#live", "Server online");
                    await waitText(page, "#level", "Wake Island");
                    assert.equal(await page.textContent("#gameTitle"), "Battlefield 1942");
                    await page.click("#switch");
                    assert.deepEqual(await texts(page, "#library button"),
                        ["Battlefield 1942Selected", "Battlefield VietnamOpen"]);
                    await waitText(page, "#progress", "Ready · 0 files updated");
                },
            },
            {
                why: "the library fails",
                library: () => { throw new Error("Invalid game library: bad entry"); },
                check: async (page) => {
                    await waitText(page, "#notice", "Invalid game library: bad entry");
                    assert.equal(await page.textContent("#live"), "Connecting");
                },
            },
        ];
        for (const c of cases) {
            rig.reset();
            scriptRefresh(rig.first, { status: onlineStatus() });
            const page = await openWebviewPage(rig.browser, rig.pages.origin + "/index.html", {
                library: c.library,
                update: () => "Ready · 0 files updated",
            });
            await c.check(page);
            const names = page.envelopes().map((envelope) => JSON.parse(envelope.message).name);
            assert.equal(names[0], "library", c.why);
            assert.deepEqual(JSON.parse(JSON.parse(page.posted[0]).message), { name: "library", args: "{}" }, c.why);
            assert.deepEqual(page.errors, [], c.why);
            await page.close();
        }
    });
});
