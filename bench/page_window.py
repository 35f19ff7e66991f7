#!/usr/bin/env python3
"""Window benchmarks of the launcher against a bare WebKitGTK 6.0 window, in the same run.

  (a) time from exec to the first drawn frame that shows the live status ("Server online"),
      against the bare window's first drawn frame of a blank page;       goal <= 1.2
      memory of the whole process tree (PSS, the launcher and its WebKit helpers) one minute
      after exec, against the bare window's tree;                          goal <= 1.2
  (b) page work per refresh in the window: refresh() driven 1000 times, each followed by a drawn
      frame as a timed refresh is, with the document's element count, the time per refresh and
      the PSS of the web process and of the whole tree after 10, 100, 500 and 1000 refreshes;
      the tree after 1000 against the tree after 10                         goal <= 1.15

Run through bench/run_page.sh, which builds the programs and provides a display. Prints one
JSON object on standard output; progress goes to standard error.
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Notes the first frame after #live reads "Server online", from the document's very start.
WATCHER = r"""(() => {
    const observer = new MutationObserver(() => {
        const live = document.getElementById("live");
        if (!live || live.textContent !== "Server online")
            return;
        observer.disconnect();
        requestAnimationFrame(() => { window.qbStatusDrawnAt = performance.timeOrigin + performance.now(); });
    });
    observer.observe(document, { subtree: true, childList: true, characterData: true });
})();
"""

READ_STATUS_TIME = r"""
while (window.qbStatusDrawnAt === undefined)
    await new Promise((done) => setTimeout(done, 5));
return Math.round(window.qbStatusDrawnAt);
"""

# The refresh counts after which the process tree is measured. The first ten let the allocators
# and the caches of drawing warm up; a tree that still grows from there on to 1000 keeps
# something per refresh.
REFRESH_CHECKPOINTS = [10, 100, 500, 1000]

# Drives refresh() and stops at each checkpoint to let the runner measure the process tree. A
# timed refresh is drawn before the next one comes, ten seconds later, and what the drawing keeps
# is part of what a refresh costs; so each refresh here waits for the frame that shows it (the
# second animation frame callback runs after the first one's frame was painted). The time per
# refresh counts the refresh alone, not the wait for its frame.
REFRESHES = r"""
const probe = PROBE;
const checkpoints = CHECKPOINTS;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
while (document.getElementById("live").textContent !== "Server online")
    await sleep(20);
const points = [];
const mark = async (done, ms) => {
    await fetch(probe + "/mark?done=" + done);
    points.push({ done, elements: document.getElementsByTagName("*").length, ms_per_refresh: ms });
};
let done = 0;
for (const checkpoint of checkpoints) {
    const count = checkpoint - done;
    let busy = 0;
    for (let i = 0; i < count; ++i) {
        const started = performance.now();
        await refresh();
        busy += performance.now() - started;
        await frame();
    }
    done = checkpoint;
    await mark(done, busy / count);
}
return points;
"""


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def children_map():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        # The command name may hold spaces and brackets; the parent id follows its last ")".
        parent = int(text[text.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    return children


def tree(pid):
    children = children_map()
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def rollup_kib(pid, fields):
    found = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.split(":")[0] in fields:
                    found += int(line.split()[1])
    except OSError:
        pass
    return found


def pss_kib(pid):
    return rollup_kib(pid, ("Pss",))


# Memory only this process holds. Unlike PSS it does not move when other programs map the same
# libraries, which makes it the steadier of the two on a shared machine.
def private_kib(pid):
    return rollup_kib(pid, ("Private_Clean", "Private_Dirty"))


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def tree_pss(pid):
    members = {p: pss_kib(p) for p in tree(pid)}
    by_name = {}
    for p, kib in members.items():
        name = command_name(p)
        by_name[name] = by_name.get(name, 0) + kib
    return sum(members.values()), by_name


def end(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Bench:
    def __init__(self, build, scratch, launcher_environment=()):
        build = os.path.abspath(build)
        self.build = build
        self.scratch = scratch
        self.launcher = os.path.join(scratch, "app", "quellbrand")
        os.makedirs(os.path.dirname(self.launcher), exist_ok=True)
        shutil.copy2(os.path.join(build, "quellbrand"), self.launcher)
        self.bare = os.path.join(build, "bench", "bench_bare_window")
        self.runs = 0
        # Extra variables for the launcher only, to compare renderer settings in one run.
        self.launcher_environment = dict(item.split("=", 1) for item in launcher_environment)
        self.host = subprocess.Popen(
            [os.path.join(build, "tools", "devhost", "quellbrand-devhost"), "--port", "0",
             "--quiet", "--launcher", self.launcher, "--client",
             os.path.join(build, "tools", "standin_client", "bf_client_standin"),
             "--state", os.path.join(scratch, "devhost-state")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.host.stdout.readline()
        match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
        if not match:
            raise SystemExit("the development host did not start: " + line)
        self.api = match.group(1)

    def close(self):
        end(self.host)

    def home(self, name=None):
        """A private home: data, cache and configuration folders, no session bus. A named home
        is kept from run to run, as a user's is; an unnamed one is new, as on a first start."""
        if name is None:
            self.runs += 1
            name = f"home{self.runs}"
        home = os.path.join(self.scratch, name)
        for folder in ("data", "cache", "config", "none"):
            os.makedirs(os.path.join(home, folder), exist_ok=True)
        environment = {name: value for name, value in os.environ.items()
                       if not name.startswith("QB_")}
        environment.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CONFIG_DIRS": os.path.join(home, "none"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home, "no-bus"),
        })
        return home, environment

    def start_launcher(self, script, quit_after, home_name="launcher"):
        home, environment = self.home(home_name)
        with open(os.path.join(home, "watch.js"), "w") as out:
            out.write(WATCHER)
        with open(os.path.join(home, "script.js"), "w") as out:
            out.write(script)
        environment.update({
            "QB_API": self.api,
            "QB_GAME_ADDR": "127.0.0.1:14567",
            "QB_TEST_START_FILE": os.path.join(home, "watch.js"),
            "QB_TEST_EVAL_FILE": os.path.join(home, "script.js"),
            "QB_TEST_REPORT": os.path.join(home, "report.json"),
        })
        if quit_after:
            environment["QB_TEST_QUIT"] = "1"
        environment.update(self.launcher_environment)
        started = time.time() * 1000
        process = subprocess.Popen([self.launcher], env=environment, cwd=home,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return process, started, os.path.join(home, "report.json")

    def start_bare(self, stay, home_name="bare"):
        home, environment = self.home(home_name)
        report = os.path.join(home, "report.txt")
        started = time.time() * 1000
        process = subprocess.Popen([self.bare, report] + (["--stay"] if stay else []),
                                   env=environment, cwd=home,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return process, started, report

    def launcher_first_status(self, home_name="launcher"):
        process, started, report = self.start_launcher(READ_STATUS_TIME, True, home_name)
        process.wait(60)
        with open(report) as text:
            answer = json.load(text)
        if answer.get("error"):
            raise SystemExit("launcher run failed: " + answer["error"])
        return answer["result"] - started

    def bare_first_frame(self, home_name="bare"):
        process, started, report = self.start_bare(False, home_name)
        process.wait(60)
        with open(report) as text:
            return float(text.read()) - started

    def memory_after(self, start, seconds):
        process = start()[0]
        try:
            time.sleep(seconds)
            if process.poll() is not None:
                raise SystemExit("the program ended before it was measured")
            return tree_pss(process.pid)
        finally:
            end(process)

    def refreshes(self):
        marks = []
        launcher = {}

        class Probe(BaseHTTPRequestHandler):
            def do_GET(self):
                done = int(self.path.split("=")[-1])
                total, by_name = tree_pss(launcher["pid"])
                marks.append({"done": done, "tree_pss_kib": total,
                              "web_process_pss_kib": by_name.get("WebKitWebProces", 0),
                              "tree_private_kib": sum(private_kib(p) for p in tree(launcher["pid"]))})
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "app://localhost")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        server = ThreadingHTTPServer(("127.0.0.1", 0), Probe)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        script = REFRESHES.replace("PROBE", json.dumps(f"http://127.0.0.1:{server.server_port}")) \
            .replace("CHECKPOINTS", json.dumps(REFRESH_CHECKPOINTS))
        process, _, report = self.start_launcher(script, quit_after=True)
        launcher["pid"] = process.pid
        try:
            process.wait(600)
        finally:
            end(process)
            server.shutdown()
        with open(report) as text:
            answer = json.load(text)
        if answer.get("error"):
            raise SystemExit("refresh run failed: " + answer["error"])
        points = answer["result"]
        for point, mark in zip(points, marks):
            point.update(mark)
        return points


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--memory-rounds", type=int, default=1)
    parser.add_argument("--memory-seconds", type=float, default=60)
    parser.add_argument("--launcher-env", action="append", default=[], metavar="NAME=VALUE")
    options = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="qb-page-bench-")
    bench = Bench(options.build, scratch, options.launcher_env)
    result = {}
    try:
        # Warm: each program keeps its home, so from the second start on its caches (Mesa's
        # shader cache above all, which a software renderer fills slowly) are there, as on
        # every start of a user's but the first. Cold: a new home for every start.
        # No rounds measure no first frames, for a run that looks at the refreshes alone.
        kinds = (("warm", "launcher"), ("cold", None)) if options.rounds else ()
        result["first_status_ms"] = {}
        if kinds:
            log("warming up")
            bench.launcher_first_status()
            bench.bare_first_frame()
        for kind, home_name in kinds:
            launcher_ms, bare_ms = [], []
            for round_number in range(options.rounds):
                launcher_ms.append(bench.launcher_first_status(home_name))
                bare_ms.append(bench.bare_first_frame(home_name and "bare"))
                log(f"{kind} round {round_number + 1}: launcher status {launcher_ms[-1]:.0f} ms, "
                    f"bare frame {bare_ms[-1]:.0f} ms")
            result["first_status_ms"][kind] = {
                "launcher": [round(ms) for ms in launcher_ms], "bare": [round(ms) for ms in bare_ms],
                "launcher_median": statistics.median(launcher_ms),
                "bare_median": statistics.median(bare_ms),
                "ratio": statistics.median(launcher_ms) / statistics.median(bare_ms)}

        launcher_kib, bare_kib = [], []
        for round_number in range(options.memory_rounds):
            log(f"memory round {round_number + 1}: launcher for {options.memory_seconds:.0f} s")
            total, by_name = bench.memory_after(
                lambda: bench.start_launcher("return null;", quit_after=False),
                options.memory_seconds)
            launcher_kib.append(total)
            result["launcher_tree"] = by_name
            log(f"memory round {round_number + 1}: bare window for {options.memory_seconds:.0f} s")
            total, by_name = bench.memory_after(lambda: bench.start_bare(stay=True),
                                                options.memory_seconds)
            bare_kib.append(total)
            result["bare_tree"] = by_name
        if launcher_kib:
            result["pss_kib"] = {"launcher": launcher_kib, "bare": bare_kib}
            result["pss_ratio"] = statistics.median(launcher_kib) / statistics.median(bare_kib)

        log("1000 refreshes in the window")
        result["window_refreshes"] = bench.refreshes()
    finally:
        bench.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
