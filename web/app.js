"use strict";

// The launcher page's controller. The same script runs inside the launcher window, where the
// shell publishes a command bridge, and as a plain web page served by a game's host web
// service. Every text that comes from the host or from the native side is written with
// textContent, never as markup, because neither is trusted to hold safe markup.

// The bridge is looked up once: its presence alone decides desktop mode.
const invoke = typeof window.quellbrand?.invoke === "function"
    ? window.quellbrand.invoke.bind(window.quellbrand)
    : undefined;

// Policies the page shares with the launcher and the host. The launcher installs, updates and
// starts one game itself; only that game has an update run, and only its status carries tickets.
const managedGameId = "bf1942";
// A plain page has no launcher to ask for the library, so it offers the managed game alone, on
// the host that served the page.
const builtInGames = [{ id: managedGameId, title: "Battlefield 1942", api: "" }];
// A host refuses settings that carry more posts than this, so publishing one drops the oldest
// beyond it.
const postLimit = 50;
// How often the status, account and feed are read again while the page is open.
const statusRefreshMs = 10000;
// The update run reports a game it may start with a text that begins with this word.
const readyPrefix = "Ready";
// The game last chosen is remembered across reloads under this storage key.
const storedGameKey = "game";
// What the page reports for a host answer it cannot use, whether refused or malformed.
const unusableAnswer = "Unable to load host data";
// The plain page signs in through the host's own sign-in page.
const signInPath = "/auth/start";
const svgNamespace = "http://www.w3.org/2000/svg";
// The career table's days and the feed's moments, in the reader's language and time zone with
// the fields Date's toLocaleDateString and toLocaleString show. The two formatters are made
// once: those Date methods make a new formatter at every call, and WebKit gives back the
// memory of a dropped one only when its collector runs (see redraw), so a window that dated
// three posts at every refresh grew by about 170 KB a refresh, as steadily after 4000
// refreshes as after 100.
const dayFormat = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "numeric", day: "numeric" });
const momentFormat = new Intl.DateTimeFormat(undefined, {
    year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric",
});
// The hero's backdrop: this many curves, this many view units apart.
const heroLineCount = 54;
const heroLineSpacing = 10;

// Everything the page knows and changes as it runs lives here, so the whole of it is in view.
const state = {
    // An update run is under way; at most one runs at a time, and Play waits for it.
    updating: false,
    // The epoch under which the update run under way started: its progress is shown only while
    // the page still shows that game.
    updateEpoch: -1,
    // The last update run left the managed game ready to start.
    ready: false,
    // The game library: the launcher's list in desktop mode, the built-in one otherwise.
    games: [],
    game: null,
    // Raised at every game switch; an answer that arrives under another epoch belongs to a game
    // the player has left and is refused.
    epoch: 0,
    // Bearer tokens live in memory only, per game, so a reload signs every game out.
    tokens: new Map(),
    // The selected game's host address and bearer token, which every request uses.
    base: "",
    token: "",
    me: null,
    statusData: {},
    // The ladder opens on PvP, the mode whose tab the markup marks as chosen.
    mode: "pvp",
    // The host settings as last read or saved; a save builds on them.
    config: null,
};

const $ = (id) => document.getElementById(id);
const isManaged = (g) => g?.id === managedGameId;

function el(tag, text) {
    const element = document.createElement(tag);
    element.textContent = text ?? "";
    return element;
}

// A date the host wrote badly reads "Invalid Date", as Date's own texts have it, where a
// formatter would throw.
function dateText(format, value) {
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? String(date) : format.format(date);
}

// For each element that redraw fills: the JSON text of the data it was last drawn from, and the
// nodes drawn.
const drawnViews = new WeakMap();

// Fills `target` with the nodes that `draw` makes from `view`, plain data that holds everything
// those nodes show, unless `target` still holds the nodes drawn last from equal data. Most
// refreshes bring what the page shows already, and then no element is made. That matters in a
// window that stays open for hours: an element the script made outlives its removal until the
// JavaScript collector runs, and WebKit runs it by how much the script allocates in its own
// heap, where an element is small beside what it holds outside. This page allocates little, and
// a window that rebuilt its lists at every refresh ran no collection in a thousand of them and
// grew by some 20 KB a refresh (bench/run_page.sh).
function redraw(target, view, draw) {
    const source = JSON.stringify(view);
    const drawn = drawnViews.get(target);
    const shown = target.childNodes;
    if (drawn && drawn.source === source && drawn.nodes.length === shown.length
        && drawn.nodes.every((node, index) => node === shown[index]))
        return;
    target.replaceChildren(...draw(view));
    drawnViews.set(target, { source, nodes: [...shown] });
}

function notice(message = "") {
    const line = $("notice");
    line.textContent = message;
    line.hidden = !message;
}

// Wraps an action for an event: the browser's own form submission is cancelled, the notice
// line is cleared, and whatever the action fails with is shown there.
function task(fn) {
    return async (event) => {
        event?.preventDefault?.();
        notice();
        try {
            await fn(event);
        } catch (error) {
            notice(typeof error?.message === "string" && error.message ? error.message : String(error));
        }
    };
}

async function api(path, method = "GET", body) {
    const headers = {};
    if (state.token)
        headers.Authorization = "Bearer " + state.token;
    if (body !== undefined)
        headers["Content-Type"] = "application/json";
    const noted = state.epoch;
    const options = { method, headers };
    if (body !== undefined)
        options.body = JSON.stringify(body);
    const response = await fetch(state.base + path, options);
    const answer = await response.json();
    // The game test comes first: an answer of a game the player has left must not show its
    // error, nor be applied to the game now selected.
    if (state.epoch !== noted)
        throw new Error("Game changed");
    if (!response.ok) {
        const message = answer?.error;
        throw new Error(typeof message === "string" && message ? message : unusableAnswer);
    }
    return answer;
}

// A host's answers are drawn only when they have the shape the page draws from. A status that
// does not (null, a number where a text belongs, tickets whose sum overflows) would otherwise
// throw halfway through the drawing and leave "Server online" beside an empty view, and the
// Play rule run at the end of every update run would throw again on what was stored. Such an
// answer counts as a failed read instead, so the usual failure rules draw the offline look.
const isRecord = (value) => typeof value === "object" && value !== null && !Array.isArray(value);
const isCount = (value) => typeof value === "number" && Number.isFinite(value) && value >= 0;

// The round and player counts are not part of that shape: a host that runs no bots may send no
// `bots` at all, and a running server is worth showing without one of its counts. A count that
// is missing, or is not a count, is drawn as an en dash in its usual place, so the round label
// keeps its form and the blocks keep their labels and order from one refresh to the next.
const unknownCount = "\u2013";
const shownCount = (value) => (isCount(value) ? String(value) : unknownCount);

function isDrawableStatus(s) {
    if (!isRecord(s))
        return false;
    if (!s.online)
        return true;
    if (typeof s.level !== "string" || !Array.isArray(s.rotation)
        || !s.rotation.every((name) => typeof name === "string"))
        return false;
    if (!isManaged(state.game))
        return true;
    // The bar's maximum is the sum of both sides, which must itself be a finite number.
    return Array.isArray(s.tickets) && s.tickets.length === 2 && s.tickets.every(isCount)
        && Number.isFinite(s.tickets[0] + s.tickets[1]);
}

// The account and the feed are checked as far as the page walks them, so that a refresh either
// applies all three answers or none.
const isDrawableUser = (user) => !user
    || (isRecord(user) && (!user.matches || (Array.isArray(user.matches) && user.matches.every(isRecord))));
const isDrawableFeed = (feed) => Array.isArray(feed) && feed.every(isRecord);

const tabButtons = [...document.querySelectorAll("nav button")];
const tabButton = (name) => tabButtons.find((button) => button.dataset.tab === name);

function render(s) {
    state.statusData = s;
    const online = Boolean(s.online);
    const live = $("live");
    live.textContent = online ? "Server online" : "Server offline";
    live.className = online ? "online" : "";
    $("level").textContent = online ? s.level.replaceAll("_", " ") : "Offline";
    $("round").textContent = online
        ? `Current map   /   Round ${shownCount(s.round)} of ${shownCount(s.rounds)}`
        : "Match server";

    const counts = !online ? []
        : [["Players", s.humans], ["Bots", s.bots], ["Capacity", s.capacity]].map(([label, value]) => [label, shownCount(value)]);
    redraw($("details"), counts, (blocks) => blocks.map(([label, count]) => {
        const block = el("span", label);
        block.prepend(el("b", count));
        return block;
    }));
    redraw($("tickets"), online && isManaged(state.game) ? s.tickets : null, (sides) => {
        if (!sides)
            return [];
        const [axis, allies] = sides;
        const bar = el("progress");
        bar.max = Math.max(1, axis + allies);
        bar.value = axis;
        return [el("span", "Axis " + Math.ceil(axis)), bar, el("span", Math.ceil(allies) + " Allies")];
    });
    redraw($("rotation"), online ? { level: s.level, names: s.rotation } : null, (cycle) => {
        const entries = [el("small", "Map cycle")];
        if (!cycle)
            return entries;
        const level = cycle.level.toLowerCase();
        cycle.names.forEach((name, index) => {
            const entry = el("span", name.replaceAll("_", " "));
            entry.prepend(el("i", String(index + 1).padStart(2, "0")));
            if (name.toLowerCase() === level)
                entry.className = "active";
            entries.push(entry);
        });
        return entries;
    });

    const play = $("play");
    play.hidden = !invoke;
    play.disabled = !(online && state.me && s.discord && (!isManaged(state.game) || (!state.updating && state.ready)));
    $("hint").textContent = !s.oauth ? "Waiting for host to enable Discord."
        : !invoke ? "Join from the Quellbrand desktop launcher."
        : !state.me ? "Connect Discord to play."
        : "";
}

function table(id, columns, rows, emptyText) {
    redraw($(id), { columns, rows, emptyText }, (view) => {
        if (!view.rows.length)
            return [el("p", view.emptyText)];
        const grid = el("table");
        const head = el("tr");
        for (const column of view.columns)
            head.append(el("th", column));
        grid.append(head);
        for (const row of view.rows) {
            const line = el("tr");
            for (const value of row)
                line.append(el("td", value));
            grid.append(line);
        }
        return [grid];
    });
}

function showAccount() {
    $("auth").textContent = state.me ? "Sign out · " + state.me.name : "Connect Discord";
    tabButton("admin").hidden = !state.me?.admin;
    $("name").textContent = state.me ? state.me.name + (state.me.playing ? " · In game" : "") : "My career";
    const matches = (state.me && state.me.matches) || [];
    table("history", ["Date", "Map", "Mode", "Points", "Deaths", "Result"],
        matches.map((match) => [
            dateText(dayFormat, match.at),
            match.level,
            match.mixed ? "Co-op" : "PvP",
            match.points,
            match.deaths,
            !match.winner ? "Draw" : match.winner === match.team ? "Win" : "Loss",
        ]),
        state.me ? "No completed matches yet." : "Connect Discord to see your results.");
}

function showPosts(feed) {
    const lists = [["event", "No events scheduled."], ["news", "No announcements yet."]];
    for (const [type, emptyText] of lists) {
        const posts = feed.filter((post) => post.type === type)
            .map((post) => [dateText(momentFormat, post.date), post.title, post.text]);
        redraw($(type), { posts, emptyText }, (view) => {
            if (!view.posts.length)
                return [el("p", view.emptyText)];
            return view.posts.flatMap(([date, title, text]) => [el("time", date), el("h3", title), el("p", text)]);
        });
    }
}

async function refresh() {
    // The three reads go out together; when one fails nothing of the others is applied.
    const [status, user, feed] = await Promise.all([api("/v1/status"), api("/v1/me"), api("/v1/feed")]);
    if (!isDrawableStatus(status) || !isDrawableUser(user) || !isDrawableFeed(feed))
        throw new Error(unusableAnswer);
    state.me = user || null;
    render(status);
    showAccount();
    showPosts(feed);
}

function toggle(show) {
    $("library").hidden = !show;
    $("switch").setAttribute("aria-expanded", String(show));
}

async function choose(g) {
    if (!g)
        throw new Error("The game library is empty");
    const managed = Boolean(invoke) && isManaged(g);
    $("update").hidden = !managed;
    $("progress").hidden = !managed;

    // The start-up check begins before the first game is chosen; it belongs to that game.
    const startUp = state.game === null && state.updateEpoch === state.epoch;
    state.epoch += 1;
    if (startUp)
        state.updateEpoch = state.epoch;
    state.game = g;
    state.base = g.api;
    state.token = state.tokens.get(g.id) || "";
    state.me = null;
    state.config = null;
    localStorage.setItem(storedGameKey, g.id);
    $("gameTitle").textContent = g.title;

    $("pair").hidden = true;
    $("pair").reset();
    $("settings").reset();
    $("auth").textContent = "Connect Discord";
    tabButton("admin").hidden = true;
    for (const id of ["history", "ranking", "news", "event"])
        $(id).replaceChildren();
    render({});
    toggle(false);
    tabButton("home").click();

    const library = $("library");
    library.replaceChildren(el("small", "Game library"));
    for (const entry of state.games) {
        const button = el("button", entry.title);
        button.type = "button";
        button.append(el("i", entry === g ? "Selected" : "Open"));
        button.addEventListener("click", task(() => choose(entry)));
        library.append(button);
    }

    await refresh();
}

async function syncGame(download) {
    if (state.updating)
        return;
    state.updating = true;
    state.updateEpoch = state.epoch;
    const update = $("update");
    const progress = $("progress");
    update.disabled = true;
    progress.textContent = download ? "Downloading and verifying files..." : "Checking for updates...";
    if (isManaged(state.game))
        $("play").disabled = true;
    try {
        const text = await invoke("update", { download });
        state.ready = typeof text === "string" && text.startsWith(readyPrefix);
        progress.textContent = text;
    } catch (error) {
        state.ready = false;
        progress.textContent = String(error);
    } finally {
        state.updating = false;
        update.disabled = false;
        if (isManaged(state.game))
            render(state.statusData);
    }
}

// A running update's progress, sent by the launcher at most about ten times a second: its line,
// and a bar under it. Progress that comes after the run has answered, or after a game switch,
// is late and is dropped, so it never covers the run's own text or another game's view.
function showProgress(data) {
    if (!state.updating || state.updateEpoch !== state.epoch || !isManaged(state.game))
        return;
    if (typeof data !== "object" || data === null || typeof data.text !== "string")
        return;
    const bar = el("progress");
    const total = data.bytes_total > 0 ? data.bytes_total : data.files_total;
    const done = data.bytes_total > 0 ? data.bytes_done : data.files_done;
    bar.max = Math.max(1, total);
    bar.value = Math.min(done, bar.max);
    $("progress").replaceChildren(el("span", data.text), bar);
}

async function showTab(button) {
    const name = button.dataset.tab;
    for (const section of document.querySelectorAll("section"))
        section.hidden = section.id !== name;
    for (const other of tabButtons)
        other.classList.toggle("on", other === button);
    if (name === "ladder")
        await ranks();
    else if (name === "account")
        await refresh();
    else if (name === "admin")
        await loadSettings();
}

async function ranks() {
    const rows = await api("/v1/ladder?mode=" + state.mode);
    table("ranking", ["#", "Player", "Points", "Matches", "Wins", "Deaths"],
        rows.map((row, index) => [index + 1, row.name, row.points, row.matches, row.wins, row.deaths]),
        "Rankings appear after the first completed match.");
}

function chooseMode(value) {
    state.mode = value;
    $("pvp").classList.toggle("on", value === "pvp");
    $("coop").classList.toggle("on", value === "coop");
    return ranks();
}

async function play() {
    const answer = await api("/v1/ticket", "POST");
    await invoke("play", { ticket: answer.ticket, id: state.game.id });
    notice("Game launched.");
}

async function signInOrOut() {
    if (state.me) {
        await api("/auth/logout", "POST");
        state.tokens.delete(state.game.id);
        state.token = "";
        await refresh();
        tabButton("home").click();
        return;
    }
    if (!state.statusData.oauth)
        throw new Error("The host needs to configure Discord OAuth first.");
    if (invoke) {
        await invoke("login", { id: state.game.id });
        $("pair").hidden = false;
        return;
    }
    location.assign(signInPath);
}

async function pair() {
    const input = $("pair").querySelector("input");
    const code = input.value.trim();
    const answer = await api("/auth/exchange", "POST", { code });
    state.token = answer.token;
    state.tokens.set(state.game.id, state.token);
    input.value = "";
    $("pair").hidden = true;
    await refresh();
}

const field = (name) => $("settings").elements.namedItem(name);

async function loadSettings() {
    state.config = await api("/v1/admin/settings");
    for (const name of ["target", "reserve", "rounds"])
        field(name).value = state.config[name];
    field("maps").value = state.config.maps.join(",");
    field("difficulty").selectedIndex = state.config.difficulty;
}

async function saveSettings() {
    if (!state.config)
        throw new Error("Host settings are not loaded");
    const posts = [...state.config.posts];
    const headline = field("headline").value;
    if (headline) {
        const date = field("date").value;
        // A local date-and-time field has no zone; the Date constructor reads it as local time.
        const when = date ? new Date(date) : new Date();
        posts.unshift({
            type: field("type").value,
            date: when.toISOString(),
            title: headline,
            text: field("message").value,
        });
    }
    const record = {
        target: Number(field("target").value),
        reserve: Number(field("reserve").value),
        rounds: Number(field("rounds").value),
        difficulty: field("difficulty").selectedIndex,
        maps: field("maps").value.split(",").map((name) => name.trim()),
        posts: posts.slice(0, postLimit),
    };
    await api("/v1/admin/settings", "PUT", record);
    state.config = record;
    for (const name of ["headline", "message", "date"])
        field(name).value = "";
    await refresh();
    notice("Settings saved. Check the active rotation on Overview.");
}

function drawLines() {
    const lines = $("lines");
    for (let i = 0; i < heroLineCount; i++) {
        const y = heroLineSpacing * i;
        const path = document.createElementNS(svgNamespace, "path");
        path.setAttribute("d", `M${240 + y} -40 C${730 + y} 110 ${300 + y} 330 ${910 + y} 520`);
        lines.append(path);
    }
}

function timedRefresh() {
    const noted = state.epoch;
    // A failure that belongs to a game the player has since left must not blank the new one.
    refresh().catch(() => {
        if (state.epoch === noted)
            render({});
    });
}

$("getLauncher").hidden = Boolean(invoke);

$("update").addEventListener("click", () => syncGame(true));
window.addEventListener("quellbrand:progress", (event) => showProgress(event.detail));
for (const button of tabButtons)
    button.addEventListener("click", task(() => showTab(button)));
$("pvp").addEventListener("click", task(() => chooseMode("pvp")));
$("coop").addEventListener("click", task(() => chooseMode("coop")));
$("settings").addEventListener("submit", task(saveSettings));
$("auth").addEventListener("click", task(signInOrOut));
$("pair").addEventListener("submit", task(pair));
$("play").addEventListener("click", task(play));
$("switch").addEventListener("click", () => toggle($("library").hidden));
document.addEventListener("keydown", (event) => {
    if (event.key === "Escape")
        toggle(false);
});
document.addEventListener("click", (event) => {
    if (!$("switch").contains(event.target) && !$("library").contains(event.target))
        toggle(false);
});

drawLines();

task(async () => {
    state.games = invoke ? await invoke("library", {}) : builtInGames;
    if (invoke)
        syncGame(false);
    setInterval(timedRefresh, statusRefreshMs);
    const stored = localStorage.getItem(storedGameKey);
    await choose(state.games.find((entry) => entry.id === stored) || state.games[0]);
})();
