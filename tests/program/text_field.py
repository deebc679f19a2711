#!/usr/bin/python3
"""A GTK 3 text field of the test's own, for the whole-program tests of what a played macro does to a person's
text: a window with one entry holding the text given. It writes to the log file named by its argument, one line
each: "ready <window id> <x> <y> <width> <height>" once shown (the entry's place on the screen), "text <JSON>" at
every change of the entry's text, "sent <JSON>" when Enter activates it, and "screenshot" when it takes one.

The private desktop has no screenshot tool, so this window stands in for the desktops' binding: Shift+Print here
copies a picture of the screen to the clipboard as GNOME's does, the picture being the text SCREEN-PICTURE (an
entry pastes text, not images).

Usage: text_field.py <log file> <text>
"""
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401  (GdkX11 gives the window its X id)

LOG = open(sys.argv[1], "a", buffering=1, encoding="utf-8")
PICTURE = "SCREEN-PICTURE"


def note(line):
    LOG.write(line + "\n")


def on_key(_widget, event):
    if event.keyval == Gdk.KEY_Print and (event.state & Gdk.ModifierType.SHIFT_MASK):
        Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(PICTURE, -1)
        note("screenshot")
        return True
    return False


def on_map(window, _event):
    def placed():
        x, y = entry.get_window().get_origin()[1:]
        a = entry.get_allocation()
        note("ready %d %d %d %d %d" % (window.get_window().get_xid(), x + a.x, y + a.y, a.width, a.height))
        return False
    # Once the entry has its place: the allocation comes with the first draw.
    GLib.idle_add(placed)
    return False


window = Gtk.Window(title="BWC test field")
window.set_default_size(400, 80)
entry = Gtk.Entry()
entry.set_text(sys.argv[2])
entry.connect("changed", lambda e: note("text " + json.dumps(e.get_text())))
entry.connect("activate", lambda e: note("sent " + json.dumps(e.get_text())))
window.add(entry)
window.connect("key-press-event", on_key)
window.connect("map-event", on_map)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
