#!/usr/bin/env python3
"""Fake GNOME Shell on the (private) session bus: owns org.gnome.Shell, answers its ShellVersion property at
/org/gnome/Shell and, while the helper is "loaded", the program's helper object at /io/brindlewoxcast/Shell
(interface io.brindlewoxcast.Shell1) with scripted answers. It logs every helper call.

Control (see fakebus.py), interface io.brindlewoxcast.Test:
  Reset()                             no helper, no ShellVersion, pointer 0,0,0, nothing logged, no delay
  SetShellVersion(text)               the ShellVersion property of /org/gnome/Shell
  NoShellVersion()                    /org/gnome/Shell is gone: the property read fails
  SetHelper(loaded, version)          loaded false: the helper object is gone; version: its Version property
  SetPointer(x, y, mask)
  SetPidAt(pid)                       what WindowPidAt answers
  SetFrame(x, y, w, h, ok)            what GetFrame answers; ok false: an error (the caller has no window)
  SetDelay(ms)                        every helper method answers only after this many milliseconds
  Calls() -> as                       the helper calls so far, e.g. "WindowPidAt 10 20"
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gi.repository import Gio, GLib  # noqa: E402

import fakebus  # noqa: E402

HELPER_PATH = "/io/brindlewoxcast/Shell"
HELPER_IFACE = "io.brindlewoxcast.Shell1"
HELPER_XML = """
<node>
  <interface name="io.brindlewoxcast.Shell1">
    <method name="GetPointer">
      <arg type="i" direction="out"/><arg type="i" direction="out"/><arg type="u" direction="out"/>
    </method>
    <method name="WindowPidAt">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="out"/>
    </method>
    <method name="SetAbove"><arg type="b" direction="in"/></method>
    <method name="MoveFrame"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="GetFrame">
      <arg type="i" direction="out"/><arg type="i" direction="out"/>
      <arg type="i" direction="out"/><arg type="i" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>"""
SHELL_XML = """
<node>
  <interface name="org.gnome.Shell">
    <property name="ShellVersion" type="s" access="read"/>
  </interface>
</node>"""
CONTROL_XML = """
<node>
  <interface name="io.brindlewoxcast.Test">
    <method name="Reset"/>
    <method name="SetShellVersion"><arg type="s" direction="in"/></method>
    <method name="NoShellVersion"/>
    <method name="SetHelper"><arg type="b" direction="in"/><arg type="u" direction="in"/></method>
    <method name="SetPointer">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="SetPidAt"><arg type="i" direction="in"/></method>
    <method name="SetFrame">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="in"/>
      <arg type="i" direction="in"/><arg type="b" direction="in"/>
    </method>
    <method name="SetDelay"><arg type="u" direction="in"/></method>
    <method name="Calls"><arg type="as" direction="out"/></method>
  </interface>
</node>"""

conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
state = {}


def reset(*_):
    state.update(shell_version=None, loaded=False, version=0, pointer=(0, 0, 0), pid_at=0,
                 frame=(0, 0, 0, 0), frame_ok=True, delay=0, calls=[])


reset()


def helper_reply(member, args):
    if member == "GetPointer":
        return GLib.Variant("(iiu)", state["pointer"])
    if member == "WindowPidAt":
        return GLib.Variant("(i)", (state["pid_at"],))
    if member == "GetFrame":
        if not state["frame_ok"]:
            raise fakebus.DBusFailure("org.freedesktop.DBus.Error.Failed", "The caller has no window.")
        return GLib.Variant("(iiii)", state["frame"])
    return None


def on_helper_call(connection, sender, path, iface, member, params, invocation):
    # Logged on arrival: a delayed answer must not land in the log of the test that comes next.
    state["calls"].append(" ".join([member] + [str(int(a)) for a in params.unpack()]))

    def answer():
        try:
            invocation.return_value(helper_reply(member, params.unpack()))
        except fakebus.DBusFailure as failure:
            invocation.return_dbus_error(failure.name, failure.message)
        return False

    if state["delay"]:
        GLib.timeout_add(state["delay"], answer)
    else:
        answer()


def on_get(connection, sender, path, iface, prop):
    if prop == "ShellVersion":
        return GLib.Variant("s", state["shell_version"] or "")
    return GLib.Variant("u", state["version"])


helper_info = Gio.DBusNodeInfo.new_for_xml(HELPER_XML).interfaces[0]
shell_info = Gio.DBusNodeInfo.new_for_xml(SHELL_XML).interfaces[0]
# The objects exist only while their state says so: a missing object makes every call and property read fail.
registered = {"helper": None, "shell": None}


def place(key, wanted, path, info, on_call):
    if registered[key] is not None and not wanted:
        conn.unregister_object(registered[key])
        registered[key] = None
    elif registered[key] is None and wanted:
        registered[key] = conn.register_object(path, info, on_call, on_get, None)


def set_helper(args, sender):
    loaded, version = args
    state.update(loaded=loaded, version=version)
    place("helper", loaded, HELPER_PATH, helper_info, on_helper_call)


def set_shell_version(args, sender):
    state["shell_version"] = args[0]
    place("shell", True, "/org/gnome/Shell", shell_info, None)


def no_shell_version(args, sender):
    state["shell_version"] = None
    place("shell", False, "/org/gnome/Shell", shell_info, None)


def do_reset(args, sender):
    set_helper((False, 0), sender)
    no_shell_version(args, sender)
    reset()


def set_field(name, convert=lambda a: a):
    def setter(args, sender):
        state[name] = convert(args)
    return setter


def set_frame(args, sender):
    state.update(frame=tuple(args[:4]), frame_ok=args[4])


fakebus.export(conn, fakebus.CONTROL_PATH, CONTROL_XML, {
    "io.brindlewoxcast.Test.Reset": do_reset,
    "io.brindlewoxcast.Test.SetShellVersion": set_shell_version,
    "io.brindlewoxcast.Test.NoShellVersion": no_shell_version,
    "io.brindlewoxcast.Test.SetHelper": set_helper,
    "io.brindlewoxcast.Test.SetPointer": set_field("pointer", tuple),
    "io.brindlewoxcast.Test.SetPidAt": set_field("pid_at", lambda a: a[0]),
    "io.brindlewoxcast.Test.SetFrame": set_frame,
    "io.brindlewoxcast.Test.SetDelay": set_field("delay", lambda a: a[0]),
    "io.brindlewoxcast.Test.Calls": lambda args, sender: GLib.Variant("(as)", (state["calls"],)),
})
fakebus.run(conn, ["org.gnome.Shell"])
