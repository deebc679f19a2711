#!/usr/bin/env python3
"""Fake KWin scripting on the (private) session bus: owns org.kde.KWin and answers org.kde.kwin.Scripting at
/Scripting (isScriptLoaded, unloadScript, loadScript, start). loadScript reads the script file it is given
and keeps its text; from a report script it takes the program's bus name, object path and interface (the
`target`, `path` and `iface` constants), and then calls the program back from this connection, the one that
owns org.kde.KWin, as KWin's callDBus would.

Control (see fakebus.py), interface io.brindlewoxcast.Test:
  Reset()                             nothing loaded, nothing logged, loading allowed
  SetRefuseLoad(refuse)               loadScript answers -1
  Preload(name)                       a script of that name counts as loaded (a leftover)
  Loaded() -> as                      names of the loaded scripts
  Text(name) -> s                     the text of a loaded script ("" when none)
  Calls() -> as                       the scripting calls so far, e.g. "loadScript /run/.../x.js x"
  SendPointer(x, y) -> s              calls Pointer on the last report script's target; the D-Bus error name of
  SendWindows(records) -> s           the answer, "" when it succeeded
  SpoofPointer(x, y) -> s             the same call from a second connection that does not own org.kde.KWin
The calls carry the types KWin's callDBus gives a script's values: every number is a double (even a
Math.round result), a string a string.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gi.repository import Gio, GLib  # noqa: E402

import fakebus  # noqa: E402

SCRIPTING_XML = """
<node>
  <interface name="org.kde.kwin.Scripting">
    <method name="isScriptLoaded"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <method name="unloadScript"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <method name="loadScript">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="i" direction="out"/>
    </method>
    <method name="start"/>
  </interface>
</node>"""
CONTROL_XML = """
<node>
  <interface name="io.brindlewoxcast.Test">
    <method name="Reset"/>
    <method name="SetRefuseLoad"><arg type="b" direction="in"/></method>
    <method name="Preload"><arg type="s" direction="in"/></method>
    <method name="Loaded"><arg type="as" direction="out"/></method>
    <method name="Text"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="Calls"><arg type="as" direction="out"/></method>
    <method name="SendPointer">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="out"/>
    </method>
    <method name="SendWindows"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="SpoofPointer">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>"""

conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
state = {}


def reset(*_):
    state.update(scripts={}, calls=[], refuse=False, next_id=1, target=None)


reset()


def constant(text, name):
    match = re.search(r"^const %s = '([^'\n]*)';$" % name, text, re.M)
    return match.group(1) if match else None


def is_loaded(args, sender):
    state["calls"].append("isScriptLoaded " + args[0])
    return GLib.Variant("(b)", (args[0] in state["scripts"],))


def unload(args, sender):
    state["calls"].append("unloadScript " + args[0])
    return GLib.Variant("(b)", (state["scripts"].pop(args[0], None) is not None,))


def load(args, sender):
    path, name = args
    state["calls"].append("loadScript %s %s" % (path, name))
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return GLib.Variant("(i)", (-1,))
    # KWin refuses a second script under a loaded name.
    if state["refuse"] or name in state["scripts"]:
        return GLib.Variant("(i)", (-1,))
    state["scripts"][name] = text
    target = (constant(text, "target"), constant(text, "path"), constant(text, "iface"))
    if None not in target:
        state["target"] = target
    state["next_id"] += 1
    return GLib.Variant("(i)", (state["next_id"] - 1,))


def start(args, sender):
    state["calls"].append("start")
    return None


def call_program(connection, member, params):
    if state["target"] is None:
        return "no report script"
    target, path, iface = state["target"]
    try:
        connection.call_sync(target, path, iface, member, params, None, Gio.DBusCallFlags.NONE, 2000, None)
    except GLib.Error as e:
        return Gio.DBusError.get_remote_error(e) or e.message
    return ""


def script_numbers(values):
    """What callDBus makes of a script's numbers: doubles, whatever the value."""
    return GLib.Variant("(" + "d" * len(values) + ")", tuple(float(v) for v in values))


def spoof_pointer(args, sender):
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    other = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    result = call_program(other, "Pointer", script_numbers(args))
    other.close_sync(None)
    return GLib.Variant("(s)", (result,))


def preload(args, sender):
    state["scripts"][args[0]] = ""
    return None


fakebus.export(conn, "/Scripting", SCRIPTING_XML, {
    "org.kde.kwin.Scripting.isScriptLoaded": is_loaded,
    "org.kde.kwin.Scripting.unloadScript": unload,
    "org.kde.kwin.Scripting.loadScript": load,
    "org.kde.kwin.Scripting.start": start,
})
fakebus.export(conn, fakebus.CONTROL_PATH, CONTROL_XML, {
    "io.brindlewoxcast.Test.Reset": reset,
    "io.brindlewoxcast.Test.SetRefuseLoad": lambda args, sender: state.update(refuse=args[0]),
    "io.brindlewoxcast.Test.Preload": preload,
    "io.brindlewoxcast.Test.Loaded": lambda args, sender: GLib.Variant("(as)", (sorted(state["scripts"]),)),
    "io.brindlewoxcast.Test.Text": lambda args, sender: GLib.Variant("(s)", (state["scripts"].get(args[0], ""),)),
    "io.brindlewoxcast.Test.Calls": lambda args, sender: GLib.Variant("(as)", (state["calls"],)),
    "io.brindlewoxcast.Test.SendPointer":
        lambda args, sender: GLib.Variant("(s)", (call_program(conn, "Pointer", script_numbers(args)),)),
    "io.brindlewoxcast.Test.SendWindows":
        lambda args, sender: GLib.Variant("(s)", (call_program(conn, "Windows", GLib.Variant("(s)", args)),)),
    "io.brindlewoxcast.Test.SpoofPointer": spoof_pointer,
})
fakebus.run(conn, ["org.kde.KWin"])
