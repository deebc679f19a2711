#!/usr/bin/env python3
"""Fake screen-cast portal on the (private) session bus: owns org.freedesktop.portal.Desktop and answers
org.freedesktop.portal.ScreenCast at /org/freedesktop/portal/desktop the way xdg-desktop-portal does: each
request method returns the request object path and later emits the Response signal on the path predicted from
the caller's unique name and its handle_token. OpenPipeWireRemote hands over one end of a socket pair.

Control (io.brindlewoxcast.Test at /io/brindlewoxcast/Test, see fakebus.py):
  Reset()                                 defaults: cursor modes 7, every step answers code 0 at once
  SetCursorModes(u)
  SetStep(method s, code u, delay_ms u, silent b)   how a request method answers (silent: never)
  SetSpoof(method s, broadcast b, code u, results a{sv})
                                          before the real answer, a connection that owns no name sends a
                                          Response on the same path (to the caller, or to everyone)
  SetStreams(a(uiiii))                    node, x, y, width, height of each stream Start reports
  SetStartToken(s)                        restore_token in Start's results ("" leaves it out)
  SetSessionHandle(s)                     session_handle in CreateSession's results ("" the usual one,
                                          "-" none)
  SetRemote(b)                            whether OpenPipeWireRemote succeeds
  Calls() -> a(sssa{sv})                  method, session handle, parent window ("-" when none), options
"""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gi.repository import Gio, GLib  # noqa: E402

import fakebus  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.ScreenCast"

SCREENCAST_XML = """
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/>
    </method>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""

CONTROL_XML = """
<node>
  <interface name="io.brindlewoxcast.Test">
    <method name="Reset"/>
    <method name="SetCursorModes"><arg type="u" direction="in"/></method>
    <method name="SetStep">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="in"/>
      <arg type="b" direction="in"/>
    </method>
    <method name="SetSpoof">
      <arg type="s" direction="in"/><arg type="b" direction="in"/><arg type="u" direction="in"/>
      <arg type="a{sv}" direction="in"/>
    </method>
    <method name="SetStreams"><arg type="a(uiiii)" direction="in"/></method>
    <method name="SetStartToken"><arg type="s" direction="in"/></method>
    <method name="SetSessionHandle"><arg type="s" direction="in"/></method>
    <method name="SetRemote"><arg type="b" direction="in"/></method>
    <method name="Calls"><arg type="a(sssa{sv})" direction="out"/></method>
  </interface>
</node>"""

conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
state = {}
kept_sockets = []


def reset(*_):
    state.clear()
    state.update({
        "modes": 7,
        "steps": {},
        "spoofs": {},
        "streams": [(41, 0, 0, 1920, 1080)],
        "token": "restore-1",
        "handle": "",
        "remote": True,
        "calls": [],
    })
    return None


def request_path(sender, token):
    return "/org/freedesktop/portal/desktop/request/" + sender[1:].replace(".", "_") + "/" + token


def results_for(method, sender):
    if method == "CreateSession":
        if state["handle"] == "-":
            return {}
        handle = state["handle"] or (
            "/org/freedesktop/portal/desktop/session/" + sender[1:].replace(".", "_") + "/bwcsession")
        return {"session_handle": GLib.Variant("s", handle)}
    if method == "Start":
        streams = [(node, {"position": GLib.Variant("(ii)", (x, y)), "size": GLib.Variant("(ii)", (w, h)),
                           "source_type": GLib.Variant("u", 1)})
                   for (node, x, y, w, h) in state["streams"]]
        out = {"streams": GLib.Variant("a(ua{sv})", streams)}
        if state["token"]:
            out["restore_token"] = GLib.Variant("s", state["token"])
        return out
    return {}


def respond(method, sender, options):
    token = options.get("handle_token", "")
    path = request_path(sender, token)
    code, delay, silent = state["steps"].get(method, (0, 0, False))
    spoof = state["spoofs"].get(method)
    if spoof is not None:
        broadcast, spoof_code, spoof_results = spoof
        fakebus.spoof(Gio.BusType.SESSION, path, "org.freedesktop.portal.Request", "Response",
                      GLib.Variant("(ua{sv})", (spoof_code, spoof_results)), None if broadcast else sender)
    if silent:
        return path

    def send():
        conn.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (code, results_for(method, sender) if code == 0 else {})))
        return False

    # The reply to the method call goes out first, as the portal's does; the signal follows.
    GLib.timeout_add(max(delay, 1), send)
    return path


def on_call(connection, sender, object_path, iface, member, params, invocation):
    args = params.unpack()
    if member == "CreateSession":
        handle, parent, options = "", "-", params.get_child_value(0)
    elif member == "SelectSources":
        handle, parent, options = args[0], "-", params.get_child_value(1)
    elif member == "Start":
        handle, parent, options = args[0], args[1], params.get_child_value(2)
    else:
        handle, parent, options = args[0], "-", params.get_child_value(1)
    state["calls"].append((member, handle, parent, options))
    if member == "OpenPipeWireRemote":
        if not state["remote"]:
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "no remote")
            return
        ours, theirs = socket.socketpair()
        kept_sockets.append(ours)
        fds = Gio.UnixFDList.new()
        index = fds.append(theirs.fileno())
        theirs.close()
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (index,)), fds)
        return
    path = respond(member, sender, options.unpack())
    invocation.return_value(GLib.Variant("(o)", (path,)))


def on_get(connection, sender, object_path, iface, prop):
    if prop == "AvailableCursorModes":
        return GLib.Variant("u", state["modes"])
    if prop == "AvailableSourceTypes":
        return GLib.Variant("u", 3)
    return GLib.Variant("u", 4)


def set_cursor_modes(args, sender):
    state["modes"] = args[0]


def set_step(args, sender):
    method, code, delay, silent = args
    state["steps"][method] = (code, delay, silent)


def set_spoof(args, sender):
    method, broadcast, code, results = args
    state["spoofs"][method] = (broadcast, code, {k: GLib.Variant("s", v) if isinstance(v, str) else v
                                                 for k, v in results.items()})


def set_streams(args, sender):
    state["streams"] = list(args[0])


def set_start_token(args, sender):
    state["token"] = args[0]


def set_session_handle(args, sender):
    state["handle"] = args[0]


def set_remote(args, sender):
    state["remote"] = args[0]


def calls(args, sender):
    return GLib.Variant.new_tuple(GLib.Variant.new_array(
        GLib.VariantType.new("(sssa{sv})"),
        [GLib.Variant.new_tuple(GLib.Variant("s", m), GLib.Variant("s", h), GLib.Variant("s", p), o)
         for (m, h, p, o) in state["calls"]]))


reset()
node = Gio.DBusNodeInfo.new_for_xml(SCREENCAST_XML)
conn.register_object(PATH, node.interfaces[0], on_call, on_get, None)
fakebus.export(conn, fakebus.CONTROL_PATH, CONTROL_XML, {
    "io.brindlewoxcast.Test.Reset": reset,
    "io.brindlewoxcast.Test.SetCursorModes": set_cursor_modes,
    "io.brindlewoxcast.Test.SetStep": set_step,
    "io.brindlewoxcast.Test.SetSpoof": set_spoof,
    "io.brindlewoxcast.Test.SetStreams": set_streams,
    "io.brindlewoxcast.Test.SetStartToken": set_start_token,
    "io.brindlewoxcast.Test.SetSessionHandle": set_session_handle,
    "io.brindlewoxcast.Test.SetRemote": set_remote,
    "io.brindlewoxcast.Test.Calls": calls,
})
fakebus.run(conn, [NAME])
