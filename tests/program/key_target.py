#!/usr/bin/python3
"""Another program's window for the whole-program tests: the window a person gives the keyboard focus to so that
the tools' keys go there. It writes each key and button it receives to the file named by its argument, one line
each ("key <name> press|release <modifiers>", "button <n> press|release"), and "ready <window id>" once it is
shown. <modifiers> are the modifiers held as the key came, as the X server says ("shift+ctrl", "-" for none).

Usage: key_target.py <log file>
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, Gtk  # noqa: E402,F401  (GdkX11 gives the window its X id)

LOG = open(sys.argv[1], "a", buffering=1, encoding="utf-8")


def note(line):
    LOG.write(line + "\n")


MODIFIERS = (("shift", Gdk.ModifierType.SHIFT_MASK), ("ctrl", Gdk.ModifierType.CONTROL_MASK),
             ("alt", Gdk.ModifierType.MOD1_MASK), ("super", Gdk.ModifierType.MOD4_MASK))


def on_key(_widget, event):
    name = Gdk.keyval_name(event.keyval) or str(event.keyval)
    held = "+".join(word for word, mask in MODIFIERS if event.state & mask) or "-"
    note("key %s %s %s" % (name, "press" if event.type == Gdk.EventType.KEY_PRESS else "release", held))
    return True


def on_button(_widget, event):
    if event.type in (Gdk.EventType.BUTTON_PRESS, Gdk.EventType.BUTTON_RELEASE):
        note("button %d %s" % (event.button, "press" if event.type == Gdk.EventType.BUTTON_PRESS else "release"))
    return False


def on_map(window, _event):
    note("ready %d" % window.get_window().get_xid())
    return False


window = Gtk.Window(title="BWC test target")
window.set_default_size(300, 200)
window.add(Gtk.Label(label="Keys and clicks meant for another program land here."))
window.add_events(Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.KEY_RELEASE_MASK | Gdk.EventMask.BUTTON_PRESS_MASK
                  | Gdk.EventMask.BUTTON_RELEASE_MASK)
window.connect("key-press-event", on_key)
window.connect("key-release-event", on_key)
window.connect("button-press-event", on_button)
window.connect("button-release-event", on_button)
window.connect("map-event", on_map)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
