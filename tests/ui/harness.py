#!/usr/bin/python3
"""Loads a UI page into a real WebKitGTK view the way the program does, drives it with a JavaScript test
file and real X input, and keeps screenshots.

The page is prepared like the window side prepares it: the boot page gets its mode put in place of its
marker and "System Settings" renamed, the main page gets its plain vendor script tags replaced by the
script text, and both are shown as HTML without a base address. The bindings stub and a stand-in for the
program's user script are added at document start.

The test file defines cases with bwcTest(name, async (t) => ...); the harness runs them in order and
serves their requests for screenshots, window sizes and X input (xdotool) from outside the page.
Exit code 0 when every case passed.
"""
import argparse
import base64
import json
import os
import resource
import subprocess
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GdkX11, GLib, Gtk, WebKit2  # noqa: E402,F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from time_scale import SCALE, scaled  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
INLINED = ["vendor/Sortable.min.js", "timeline.js"]
PAGE_LIMIT = 2097152

RUNNER_JS = r"""
(function () {
  const cases = [];
  window.bwcTest = (name, fn) => cases.push({ name, fn });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let seq = 0;
  // A request the harness serves from outside the page; resolves when it is done.
  function outside(req) {
    req.id = ++seq;
    window.__harnessRequest = req;
    return new Promise((resolve) => {
      (function wait() {
        if (window.__harnessDone === req.id) resolve(window.__harnessReply);
        else setTimeout(wait, 20);
      })();
    });
  }
  function fail(msg) { throw new Error(msg); }
  const t = {
    sleep,
    $: (sel) => document.querySelector(sel) || fail("no element " + sel),
    eq(actual, expected, what) {
      const a = JSON.stringify(actual), e = JSON.stringify(expected);
      if (a !== e) fail((what || "value") + ": expected " + e + ", got " + a);
    },
    ok(cond, what) { if (!cond) fail(what || "condition failed"); },
    // A case's limit is stretched by the tests' time scale (tests/support/time_scale.py).
    async until(fn, what, ms) {
      const end = Date.now() + (ms || 15000) * TIME_SCALE;
      for (;;) {
        let v;
        try { v = fn(); } catch (e) { v = false; }
        if (v) return v;
        if (Date.now() > end) fail("timed out waiting for " + (what || "condition"));
        await sleep(25);
      }
    },
    click(sel) { const el = t.$(sel); if (el.disabled) fail(sel + " is disabled"); el.click(); return el; },
    set(sel, value) {
      const el = t.$(sel);
      el.focus();
      el.value = String(value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
      el.blur();
      return el;
    },
    check(sel, on) {
      const el = t.$(sel);
      if (el.checked !== on) el.click();
      return el;
    },
    shot: (name) => outside({ kind: "shot", name }),
    resize: (w, h) => outside({ kind: "resize", w, h }),
    xclick(sel) {
      const r = t.$(sel).getBoundingClientRect();
      return outside({ kind: "xclick", x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
    },
    // The real pointer to the middle of the element, without a click; "outside" to the screen's far corner.
    xmove(sel) {
      if (sel === "outside") return outside({ kind: "xmove", x: -1, y: -1 });
      const r = t.$(sel).getBoundingClientRect();
      return outside({ kind: "xmove", x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
    },
    xkey: (...keys) => outside({ kind: "xkey", keys }),
    xtype: (text) => outside({ kind: "xtype", text }),
    stub: () => window.__bwcStub,
    // Waits for a status poll that starts after this call, and for the page to take its answer in.
    async pollNow() {
      const calls = window.__bwcStub.calls;
      const from = calls.length;
      window.bwcPage.pollSoon();
      await t.until(() => calls.slice(from).some((c) => c.name === "getTrackerStatus"), "a status poll", 15000);
      await t.answered();
    },
    // Waits until every binding call the page made has had its answer (and so the page's reaction to it).
    async answered() {
      await t.until(() => window.__bwcStub.calls.every((c) => c.answered), "the page's calls answered", 15000);
    },
    // Waits until the element lies within the view and stays put between two looks (a scroll has ended).
    async inView(sel) {
      let last = null;
      await t.until(() => {
        const r = t.$(sel).getBoundingClientRect();
        const inside = r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
        const still = last !== null && last.top === r.top && last.left === r.left;
        last = r;
        return inside && still;
      }, sel + " shown and still");
    },
  };
  let note = "";
  t.note = (text) => { note = String(text); };
  window.__runUiTests = async function (only) {
    const results = [];
    for (const c of cases) {
      if (only && c.name.indexOf(only) < 0) continue;
      const started = Date.now();
      note = "";
      try {
        await c.fn(t);
        results.push(Object.assign({ name: c.name, ok: true, ms: Date.now() - started }, note ? { note } : {}));
      } catch (e) {
        results.push({ name: c.name, ok: false, error: String(e && e.message || e), ms: Date.now() - started });
      }
    }
    window.__uiResults = results;
  };
})();
"""


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def prepare_main(page_path, vendor_dir):
    """The main page with its vendor scripts inlined exactly as the window side does it."""
    html = read(page_path)
    for name in INLINED:
        tag = '<script src="' + name + '"></script>'
        at = html.find(tag)
        if at < 0:
            continue
        path = os.path.join(vendor_dir, name)
        content = read(path) if os.path.exists(path) else ""
        if not content or "</script>" in content:
            continue
        if len(content.encode()) + len(html.encode()) - len(tag) + 17 > PAGE_LIMIT:
            continue
        html = html[:at] + "<script>" + content + "</script>" + html[at + len(tag):]
    return html


def prepare_boot(page_path, mode):
    html = read(page_path)
    marker = "__BWC_BOOT_MODE__"
    if html.count(marker) != 1:
        raise SystemExit("the boot page must hold its mode marker exactly once")
    html = html.replace(marker, mode, 1)
    return html.replace("System Settings", "Settings")


class Harness:
    def __init__(self, args):
        self.args = args
        self.failed = False
        self.results = None
        w, h = (int(v) for v in args.size.split("x"))
        self.window = Gtk.Window(title="bwc-ui-test")
        self.window.set_decorated(False)
        self.window.set_default_size(w, h)
        self.window.move(0, 0)
        ucm = WebKit2.UserContentManager()
        preset = json.loads(args.preset or "{}")
        # The page's own time-outs that a test shortens are stretched like every other limit of the tests.
        for name, ms in (preset.get("timeouts") or {}).items():
            preset["timeouts"][name] = int(scaled(ms))
        preset = "window.__bwcStubPreset = " + json.dumps(preset) + ";\n"
        # A real font for the skin cases (Debian's fonts-dejavu-core), handed to the tests as base64.
        font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
        if os.path.exists(font_path):
            with open(font_path, "rb") as f:
                preset += "window.__bwcFixtureFont = \"" + base64.b64encode(f.read()).decode() + "\";\n"
        stub = args.stub or ("timeline-stub.js" if args.page == "timeline" else "bindings-stub.js")
        for src in [preset, read(os.path.join(HERE, stub)), read(os.path.join(HERE, "user-script-standin.js"))]:
            ucm.add_script(WebKit2.UserScript.new(src, WebKit2.UserContentInjectedFrames.ALL_FRAMES,
                                                  WebKit2.UserScriptInjectionTime.START, None, None))
        self.view = WebKit2.WebView.new_with_user_content_manager(ucm)
        # Xvfb has no GPU: draw in software so that screenshots of the window show the page.
        self.view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
        self.view.connect("load-changed", self.on_load)
        # The program refuses navigation away from its page; so does the harness, and counts it.
        self.navigations = 0
        self.view.connect("decide-policy", self.on_policy)
        self.window.add(self.view)
        self.window.show_all()
        self.window.present()
        if args.page == "boot":
            html = prepare_boot(args.file, args.mode)
        else:
            html = prepare_main(args.file, args.vendor)
        self.loaded = False
        self.view.load_html(html, None)
        GLib.timeout_add_seconds(int(scaled(args.timeout)), self.on_timeout)

    def on_policy(self, view, decision, kind):
        if kind == WebKit2.PolicyDecisionType.NAVIGATION_ACTION:
            uri = decision.get_navigation_action().get_request().get_uri()
            if self.loaded and uri not in ("about:blank", ""):
                self.navigations += 1
                print("refused navigation to", uri, file=sys.stderr)
                decision.ignore()
                return True
        return False

    def on_timeout(self):
        print("harness: timed out", file=sys.stderr)
        self.failed = True
        Gtk.main_quit()
        return False

    def js(self, script, done=None):
        def finish(view, res):
            try:
                value = view.evaluate_javascript_finish(res)
                text = value.to_string() if value is not None else None
            except GLib.Error as e:
                text = None
                print("harness: script error:", e.message, file=sys.stderr)
            if done:
                done(text)
        self.view.evaluate_javascript(script, -1, None, None, None, finish)

    def on_load(self, view, event):
        if event != WebKit2.LoadEvent.FINISHED or self.loaded:
            return
        self.loaded = True
        if self.args.idle_cpu:
            GLib.timeout_add(1500, self.start_idle_measure)
            return
        tests = read(self.args.tests)
        only = json.dumps(self.args.only or "")
        runner = RUNNER_JS.replace("TIME_SCALE", repr(SCALE))
        GLib.timeout_add(300, lambda: self.js(runner + "\n" + tests + "\n;window.__runUiTests(" + only + ");0", self.watch) and False)

    # ---- Test requests ----
    def watch(self, _=None):
        self.js("JSON.stringify({r: window.__harnessRequest || null, done: window.__uiResults || null})", self.on_watch)

    def on_watch(self, text):
        state = json.loads(text) if text else {"r": None, "done": None}
        if state["done"] is not None:
            self.results = state["done"]
            self.finish()
            return
        req = state["r"]
        if req:
            self.js("window.__harnessRequest = null;0")
            self.serve(req)
        else:
            GLib.timeout_add(30, lambda: self.watch() and False)

    def reply(self, req, value=None):
        self.js("window.__harnessReply = %s; window.__harnessDone = %d;0" % (json.dumps(value), req["id"]))
        GLib.timeout_add(30, lambda: self.watch() and False)

    def xid(self):
        return self.window.get_window().get_xid()

    def serve(self, req):
        kind = req["kind"]
        if kind == "shot":
            path = os.path.join(self.args.shots, req["name"] + ".png")
            os.makedirs(self.args.shots, exist_ok=True)
            # Let the page paint its last change first.
            GLib.timeout_add(250, lambda: (subprocess.run(["import", "-window", str(self.xid()), path], check=False),
                                           self.reply(req, path)) and False)
        elif kind == "resize":
            self.window.resize(req["w"], req["h"])
            GLib.timeout_add(400, lambda: self.reply(req) and False)
        elif kind == "xclick":
            ox, oy = self.view.get_window().get_origin()[1:]
            subprocess.run(["xdotool", "mousemove", str(ox + req["x"]), str(oy + req["y"]), "click", "1"], check=False)
            GLib.timeout_add(150, lambda: self.reply(req) and False)
        elif kind == "xmove":
            ox, oy = self.view.get_window().get_origin()[1:]
            at = ["3000", "3000"] if req["x"] < 0 else [str(ox + req["x"]), str(oy + req["y"])]
            subprocess.run(["xdotool", "mousemove", "--sync"] + at, check=False)
            GLib.timeout_add(150, lambda: self.reply(req) and False)
        elif kind == "xkey":
            subprocess.run(["xdotool", "key", "--delay", "40"] + req["keys"], check=False)
            GLib.timeout_add(150, lambda: self.reply(req) and False)
        elif kind == "xtype":
            subprocess.run(["xdotool", "type", "--delay", "20", req["text"]], check=False)
            GLib.timeout_add(150, lambda: self.reply(req) and False)
        else:
            self.reply(req, "unknown request")

    # ---- Idle cost ----
    def cpu_seconds(self):
        """CPU time of this process and of the web processes it started."""
        total = 0.0
        me = os.getpid()
        for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
            try:
                with open("/proc/%s/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            ppid = int(fields[1])
            if int(pid) == me or ppid == me:
                total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return total

    def start_idle_measure(self):
        self.idle_start = (time.monotonic(), self.cpu_seconds())
        GLib.timeout_add(int(self.args.idle_cpu * 1000), self.end_idle_measure)
        return False

    def end_idle_measure(self):
        t0, c0 = self.idle_start
        wall = time.monotonic() - t0
        cpu = self.cpu_seconds() - c0

        def done(text):
            polls = int(text or "0")
            self.results = [{"name": "idle cpu", "ok": True, "cpuPercent": round(100 * cpu / wall, 2),
                             "seconds": round(wall, 1), "polls": polls}]
            self.finish()
        self.js("String(window.__bwcStub.count('getTrackerStatus'))", done)
        return False

    def finish(self):
        failed = [r for r in self.results if not r["ok"]]
        for r in self.results:
            line = ("PASS " if r["ok"] else "FAIL ") + r["name"]
            if not r["ok"]:
                line += ": " + r["error"]
            if r.get("note"):
                line += ": " + r["note"]
            if "cpuPercent" in r:
                line += ": %.2f %% of one core over %.1f s, %d status polls" % (r["cpuPercent"], r["seconds"], r["polls"])
            print(line)
        if self.navigations:
            print("FAIL the page tried to navigate %d time(s)" % self.navigations)
        if self.args.results:
            with open(self.args.results, "w") as f:
                json.dump(self.results, f, indent=1)
        if not self.results:
            print("FAIL no test ran")
        self.failed = self.failed or bool(failed) or self.navigations > 0 or not self.results
        Gtk.main_quit()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--page", choices=["main", "boot", "timeline"], required=True)
    p.add_argument("--stub", help="the native side's stand-in (default: the page's own)")
    p.add_argument("--file", help="the page file (default: ui/index.html or linux-ui/boot.html)")
    p.add_argument("--mode", default="permissions", help="boot mode put in place of the marker")
    p.add_argument("--vendor", default=os.path.join(TOP, "node_modules", "sortablejs"),
                   help="folder that holds vendor/Sortable.min.js (or Sortable.min.js directly)")
    p.add_argument("--tests", help="JavaScript test file")
    p.add_argument("--only", help="run only the cases whose name contains this text")
    p.add_argument("--preset", help="JSON object merged into the stub's starting state")
    p.add_argument("--size", default="420x560")
    p.add_argument("--shots", default=os.path.join(os.getcwd(), "ui-shots"))
    p.add_argument("--results", help="write the results as JSON here")
    p.add_argument("--idle-cpu", type=float, default=0, help="measure the idle page's CPU use for this many seconds")
    p.add_argument("--timeout", type=int, default=120)
    args = p.parse_args()
    if not args.file:
        args.file = {"main": os.path.join(TOP, "ui", "index.html"), "timeline": os.path.join(TOP, "ui", "timeline.html"),
                     "boot": os.path.join(TOP, "linux-ui", "boot.html")}[args.page]
    # The page names its script vendor/Sortable.min.js; accept the package folder as well.
    if not os.path.exists(os.path.join(args.vendor, "vendor", "Sortable.min.js")) and \
            os.path.exists(os.path.join(args.vendor, "Sortable.min.js")):
        link_dir = os.path.join(args.shots, ".vendor")
        os.makedirs(os.path.join(link_dir, "vendor"), exist_ok=True)
        target = os.path.join(link_dir, "vendor", "Sortable.min.js")
        with open(os.path.join(args.vendor, "Sortable.min.js"), "rb") as src, open(target, "wb") as dst:
            dst.write(src.read())
        args.vendor = link_dir
    if not args.tests and not args.idle_cpu:
        p.error("--tests or --idle-cpu is needed")
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    h = Harness(args)
    Gtk.main()
    sys.exit(1 if h.failed else 0)


if __name__ == "__main__":
    main()
