#!/usr/bin/python3
"""Theme figures of the whole program, measured on the test build inside the private desktop of
tests/harness/run_desktop.sh; prints figures and asserts nothing. Each figure is taken idle and again with one
busy process per core, beside this machine's floor from the same run (a page probe round trip: evaluating an
empty script in the main page and reading the answer).

  skin painted   from window.applyTheme of an installed skinned theme (24 pieces and a font) to the second
                 animation frame after the skin's rules are in (the skin painted): the first time (the skin
                 cache filled from the file) and from the cache
  page notice    from a theme file landing in the themes folder (a rename into place) to the main page's
                 onThemeFolderChanged (the folder watch waits 300 + 200 + 200 ms by design before it)
  panel notice   with a pop-out panel open: the time a themes-changed signal (SIGUSR1) holds the panel, as the
                 panel's probe round trip right after the signal, with no theme installed (the floor) and with
                 four themes of 11.2 MB; and a theme file copied into that folder to the panel page's notice

Run: build/bench/themes_program_bench  (a script that starts this under run_desktop.sh --wm --dbus)
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
import program_test as pt  # noqa: E402
from busy_load import BusyCores  # noqa: E402
import pages_test  # noqa: E402
import themes_pages_test as tt  # noqa: E402

SKIN_KEY = "Bench Skin"


def ms(values):
    return "p50 %.0f ms (min %.0f, max %.0f, n=%d)" % (statistics.median(values), min(values), max(values), len(values))


def round_trips(page, n=20):
    out = []
    for _ in range(n):
        t = time.monotonic()
        page.js("0")
        out.append((time.monotonic() - t) * 1000)
    return out


def figures(page, data, tag, runs):
    print("[%s] floor: page probe round trip %s" % (tag, ms(round_trips(page))))

    painted = []
    for i in range(runs):
        page.js("window.applyTheme('brindlewoxcast'), 0")
        page.wait_js("the skin cleared", "!document.body.classList.contains('skinned')")
        if i == 0:
            # A rescan empties the skin cache, so the first run reads the file again.
            page.js("window.onThemeFolderChanged(), 0")
            time.sleep(0.5)
        page.js("(function () { window.__skinMs = null; const t0 = performance.now(); window.applyTheme(%r);"
                " const check = () => document.body.classList.contains('skinned') ?"
                " requestAnimationFrame(() => requestAnimationFrame(() => { window.__skinMs = performance.now() - t0; }))"
                " : setTimeout(check, 1); check(); })(), 0" % SKIN_KEY)
        painted.append(page.wait_js("the skin painted", "window.__skinMs", 60))
    print("[%s] choosing a skinned theme to skin painted: first %.0f ms; from the cache %s" %
          (tag, painted[0], ms(painted[1:])))

    notices = []
    page.js("(function () { const o = window.onThemeFolderChanged; window.__noticeAt = 0;"
            " window.onThemeFolderChanged = function () { window.__noticeAt = Date.now(); return o.apply(this, arguments); };"
            " })(), 0")
    staging = tempfile.mkdtemp(prefix="stage-", dir=data)
    for i in range(runs):
        page.js("window.__noticeAt = 0, 0")
        name = "Landed %s %d.bwctheme" % (tag, i)
        with open(os.path.join(staging, name), "w") as f:
            f.write(tt.plain_theme("Landed %d" % i))
        t = time.time() * 1000
        os.rename(os.path.join(staging, name), os.path.join(data, "themes", name))
        at = page.wait_js("the page notice", "window.__noticeAt", 30)
        notices.append(at - t)
        time.sleep(1.2)  # the run's later events are over before the next file lands
    print("[%s] a file landing in the folder to the page notice: %s" % (tag, ms(notices)))


def big_theme(name):
    """A valid skinned theme of about 11.2 MB: 24 pieces of PNG headers followed by filler bytes."""
    import base64
    import json
    import struct
    pieces = {}
    for piece, (w, h) in list(tt.SIZES.items()) + [(n + ".on", tt.SIZES[n]) for n in tt.ON_PIECES]:
        head = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", w, h)
        pieces[piece] = base64.b64encode(head + os.urandom(350000 - len(head))).decode()
    doc = dict(name=name, font="'Segoe UI', Tahoma, Geneva, Verdana, sans-serif", format=2, **tt.COLOURS)
    doc["skin"] = {"template": 1, "pieces": pieces}
    return json.dumps(doc)


def panel_figures(p, page, panel, panel_pid, data, tag, runs, big):
    import signal
    def held():
        out = []
        for _ in range(runs):
            time.sleep(0.8)
            t = time.monotonic()
            os.kill(panel_pid, signal.SIGUSR1)
            panel.js("0")
            out.append((time.monotonic() - t) * 1000)
        return out
    print("[%s] floor: panel probe round trip %s" % (tag, ms(round_trips(panel))))
    themes = os.path.join(data, "themes")
    for name in os.listdir(themes):
        os.remove(os.path.join(themes, name))
    time.sleep(1.5)
    print("[%s] a themes notice in the panel, no theme installed: %s" % (tag, ms(held())))
    staging = tempfile.mkdtemp(prefix="stage-", dir=data)
    for i, text in enumerate(big):
        with open(os.path.join(staging, "Big %d.bwctheme" % i), "w") as f:
            f.write(text)
        os.rename(os.path.join(staging, "Big %d.bwctheme" % i), os.path.join(themes, "Big %d.bwctheme" % i))
    panel.wait_js("the four themes in the panel", "window.bwcPage.state.customThemes.length === 4", 120)
    time.sleep(1.5)
    print("[%s] a themes notice in the panel, four themes of %.1f MB: %s" %
          (tag, len(big[0]) / 1e6, ms(held())))
    panel.js("(function () { const o = window.onThemeFolderChanged; window.__noticeAt = 0;"
             " window.onThemeFolderChanged = function () { window.__noticeAt = Date.now(); return o.apply(this, arguments); };"
             " })(), 0")
    copied = []
    for i in range(runs):
        panel.js("window.__noticeAt = 0, 0")
        name = "Copied %s %d.bwctheme" % (tag, i)
        src = os.path.join(staging, name)
        with open(src, "w") as f:
            f.write(tt.plain_theme("Copied %d" % i))
        t = time.time() * 1000
        shutil.copy(src, os.path.join(themes, name))
        at = panel.wait_js("the panel's notice", "window.__noticeAt", 60)
        copied.append(at - t)
        time.sleep(1.2)
    print("[%s] a theme file copied into the folder (four large themes there) to the panel's notice: %s" %
          (tag, ms(copied)))
    for name in os.listdir(themes):
        os.remove(os.path.join(themes, name))
    time.sleep(1.5)


def pop_out_settings(p, page):
    import panels_test
    page.click("#panel-ui .popout")
    window = pt.wait_for("the Settings panel", lambda: panels_test.find_windows(panels_test.panel_title("Settings")), 30)[0]
    pid = panels_test.window_pid(window)
    panel = panels_test.PanelPage(p, window, pid)
    panel.wait_js("the panel page", "document.body.style.visibility === 'visible'", 30)
    return panel, pid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    pt.ARGS = argparse.Namespace(exe=args.exe, shots=tempfile.mkdtemp(prefix="bwc-bench-shots-"))
    pages_test.ARGS = pt.ARGS
    pt.WORK = tempfile.mkdtemp(prefix="bwc-bench-", dir=os.environ.get("BWC_HARNESS_TMP"))
    pt.ARGS.app = pt.make_app_copy(args.exe, os.path.join(pt.WORK, "app"))
    print("machine: %d CPUs, load average %.2f" % (os.cpu_count(), os.getloadavg()[0]))

    home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
    data = os.path.join(home, ".local", "share", "Brindlewoxcast")
    os.makedirs(os.path.join(data, "themes"), mode=0o700)
    with open(os.path.join(data, "themes", SKIN_KEY + ".bwctheme"), "w") as f:
        f.write(tt.skinned_theme(SKIN_KEY))
    import panels_test
    p = panels_test.ProbeProgram("bench-themes", home=home)
    p.start()
    p.wait_main_page(60)
    page = pages_test.Page(p)
    big = [big_theme("Big %d" % i) for i in range(4)]
    try:
        figures(page, data, "idle", args.runs)
        panel, panel_pid = pop_out_settings(p, page)
        panel_figures(p, page, panel, panel_pid, data, "idle", args.runs, big)
        with BusyCores():
            with open(os.path.join(data, "themes", SKIN_KEY + ".bwctheme"), "w") as f:
                f.write(tt.skinned_theme(SKIN_KEY))
            time.sleep(1.5)
            figures(page, data, "busy", args.runs)
            panel_figures(p, page, panel, panel_pid, data, "busy", args.runs, big)
    finally:
        p.stop()


if __name__ == "__main__":
    main()
