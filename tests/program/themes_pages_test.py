#!/usr/bin/python3
"""Themes in the real program (the test build, started inside the private desktop of run_desktop.sh): a skinned
theme handed over by a second start is installed, applied and saved in theme.txt; a theme copied into the themes
folder appears in the page's list; one imported through GTK's own file chooser becomes current; the page's
Delete falls back to the built-in look. Screenshots of the main page under the skin go to --shots as
themes-*.png.

Usage: themes_pages_test.py --exe <brindlewoxcast-testinput> --shots <folder> [test names]
"""
import argparse
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import types
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages_test  # noqa: E402
import program_test as pt  # noqa: E402
from program_test import wait_for  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SIZES = {"window": (1024, 768), "panel": (256, 256), "panel-header": (256, 78), "modal": (256, 256),
         "modal-header": (256, 78), "button": (192, 64), "button-accent": (192, 64), "button-danger": (192, 64),
         "button-small": (48, 48), "field": (128, 64), "switch": (68, 40), "switch-knob": (28, 28), "radio": (52, 52),
         "scroll-track": (16, 256), "scroll-thumb": (16, 128)}
ON_PIECES = ["button", "button-accent", "button-danger", "button-small", "field", "switch", "switch-knob", "radio",
             "scroll-thumb"]
COLOURS = {"bgMain": "#0b1722", "bgPanel": "#10202e", "bgHeader": "#16293a", "accent": "#1f8fff",
           "accentHover": "#4aa8ff", "text": "#eaf3fb"}


def png(w, h, base, edge, border):
    """An RGB PNG: a vertical blend of base, framed by `border` pixels of edge."""
    edge = bytes(edge)
    rows = []
    for y in range(h):
        t = y / max(1, h - 1)
        mid = bytes(int(b * (1 - 0.35 * t)) for b in base)
        inner = mid * (w - 2 * border) if w > 2 * border else b""
        if y < border or y >= h - border:
            row = edge * w
        else:
            row = edge * border + inner + edge * border
        rows.append(b"\x00" + row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def skinned_theme(name):
    pieces = {}
    for piece, (w, h) in SIZES.items():
        border = max(2, min(w, h) // 8)
        pieces[piece] = png(w, h, (24, 56, 92), (60, 150, 230), border if piece != "window" else 0)
        if piece in ON_PIECES:
            pieces[piece + ".on"] = png(w, h, (30, 90, 150), (150, 210, 255), border)
    doc = dict(name=name, font="'Segoe UI', Tahoma, Geneva, Verdana, sans-serif", format=2, **COLOURS)
    doc["skin"] = {"template": 1, "pieces": {k: base64.b64encode(v).decode() for k, v in pieces.items()}}
    with open(FONT, "rb") as f:
        doc["skin"]["font"] = base64.b64encode(f.read()).decode()
    return json.dumps(doc)


def plain_theme(name, accent="#e0a030"):
    return json.dumps(dict(name=name, font="'Consolas', 'Courier New', monospace", **dict(COLOURS, accent=accent)))


class Themes(pages_test.PagesTest):
    def shot_at(self, p, page, w, h, name):
        subprocess.run(["xdotool", "windowsize", "--sync", str(p.main_window()), str(w), str(h)], check=True, timeout=pt.scaled(10))
        page.wait_js("the page at %dx%d" % (w, h), "Math.abs(window.innerWidth - %d) < 40" % w)
        return self.shot(p, name)

    def skinned(self, page):
        return page.js("document.body.classList.contains('skinned')")

    def test_installed_skinned_theme_across_the_program(self):
        p, page = self.start("themes", env={"GTK_USE_PORTAL": "0"})
        src = tempfile.mkdtemp(prefix="themes-src-", dir=pt.WORK)
        skin_path = os.path.join(src, "Ocean Skin.bwctheme")
        with open(skin_path, "w") as f:
            f.write(skinned_theme("Ocean Skin"))

        # Handed over by a second start: installed, current, saved, and the page wears the skin.
        second = self.program("themes-second", home=p.home, control=False, args=[skin_path])
        code, out = second.run(timeout=30)
        self.assertEqual(code, 0, out)
        wait_for("theme.txt naming the skinned theme", lambda: (p.read("theme.txt") or "") == "Ocean Skin")
        self.assertTrue(os.path.exists(os.path.join(p.data, "themes", "Ocean Skin.bwctheme")))
        page.wait_js("the skin on the page", "document.body.classList.contains('skinned')", 30)
        self.assertEqual(page.js("window.currentThemeKey"), "Ocean Skin")
        page.wait_js("the skin font first", "/^\"?bwc-skin-font\"?,/.test(getComputedStyle(document.body).fontFamily)")
        self.assertIn("data:image/png;base64,", page.js("getComputedStyle(document.querySelector('#s-start')).borderImageSource"))
        self.shot_at(p, page, 420, 560, "skinned-420x560")
        self.shot_at(p, page, 980, 720, "skinned-980x720")
        # A dialog of the page under the skin.
        page.js("window.onPendingMacroImport({outcome: 'pending', pendingId: 'shot', level: 'caution', matches:"
                " [{severity: 'CAUTION', message: 'Presses Alt+F4', atSec: 1.5}]}), 0")
        page.wait_js("the dialog", "!document.getElementById('modal').classList.contains('hidden')")
        self.shot(p, "skinned-dialog")
        page.js("document.getElementById('modal').classList.add('hidden'), 0")
        self.shot_at(p, page, 420, 560, "skinned-back-420x560")

        # Copied into the folder by hand: the folder watch lists it.
        with open(os.path.join(src, "Copied.bwctheme"), "w") as f:
            f.write(plain_theme("Copied by hand"))
        shutil.copy(os.path.join(src, "Copied.bwctheme"), os.path.join(p.data, "themes", "Copied.bwctheme"))
        page.wait_js("the copied theme in the list",
                     "[...document.getElementById('theme-select').options].some((o) => o.value === 'Copied')")
        self.assertTrue(self.skinned(page), "a rescan keeps the current skin on")

        # Imported through GTK's own chooser: typed path, Return.
        picked = os.path.join(src, "Picked.bwctheme")
        with open(picked, "w") as f:
            f.write(plain_theme("Picked", accent="#30c080"))
        main = p.main_window()
        page.click("#u-theme-import")
        chooser = wait_for("the file chooser", lambda: [w for w in p.windows() if w != main], 20)[0]
        wait_for("the chooser to have the focus", lambda: pt.active_window() == chooser, 20)
        page.type_into_chooser(picked, lambda: chooser not in p.windows())
        wait_for("theme.txt naming the picked theme", lambda: (p.read("theme.txt") or "") == "Picked", 30)
        page.wait_js("the picked theme applied", "window.currentThemeKey === 'Picked'")
        page.wait_js("the skin gone with a theme that has none", "!document.body.classList.contains('skinned')")
        self.assertEqual(page.js("document.documentElement.style.getPropertyValue('--accent')"), "#30c080")

        # Back to the skin, then the page's Delete: the built-in look comes back.
        page.choose("#theme-select", "Ocean Skin")
        page.wait_js("the skin again", "document.body.classList.contains('skinned')", 30)
        wait_for("theme.txt back on the skin", lambda: (p.read("theme.txt") or "") == "Ocean Skin")
        page.click_to_confirm("#u-theme-delete", "Delete this theme?")
        wait_for("theme.txt back on the built-in look", lambda: (p.read("theme.txt") or "") == "brindlewoxcast")
        page.wait_js("the built-in look", "window.currentThemeKey === 'brindlewoxcast' && "
                     "!document.body.classList.contains('skinned') && !document.getElementById('bwc-skin-style')")
        self.assertFalse(os.path.exists(os.path.join(p.data, "themes", "Ocean Skin.bwctheme")))
        self.assertNotIn("bwc-skin-font", page.js("getComputedStyle(document.body).fontFamily"))
        self.shot(p, "after-fallback")
        self.assertEqual(p.stop(), 0, p.output())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("theme page tests need the private desktop: run them through tests/harness/run_desktop.sh --wm --dbus")
        return 2
    pages_test.ARGS = args
    pt.WORK = tempfile.mkdtemp(prefix="bwc-themes-", dir=os.environ.get("BWC_HARNESS_TMP"))
    pt.ARGS = types.SimpleNamespace(shots=args.shots, app=None)
    try:
        pt.ARGS.app = pt.make_app_copy(args.exe, os.path.join(pt.WORK, "app"))
        return pt.run_test_class(Themes, args.tests)
    finally:
        shutil.rmtree(pt.WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
