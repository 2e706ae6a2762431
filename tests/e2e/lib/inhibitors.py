#!/usr/bin/python3
"""Stands in for the desktop's two inhibitor services on one bus, so a test can tell whether a program
gives back what it takes: org.freedesktop.ScreenSaver (Inhibit hands out a cookie, UnInhibit returns it)
and org.freedesktop.login1 (Inhibit hands out the write end of a pipe: the lock lasts until every copy of
it is closed, which the read end sees as a hang-up). Unlike a real desktop, nothing is given back for a
client that leaves the bus: a program that quits holding one shows here.

Usage: inhibitors.py BUS_ADDRESS STATE_FILE
STATE_FILE is rewritten on every change as one line: "held N taken M" (N held now, M ever taken), then
one "APPLICATION: REASON" line per inhibitor held."""
import os
import sys

from gi.repository import Gio, GLib

SCREENSAVER = """<node><interface name="org.freedesktop.ScreenSaver">
  <method name="Inhibit"><arg direction="in" type="s"/><arg direction="in" type="s"/>
    <arg direction="out" type="u"/></method>
  <method name="UnInhibit"><arg direction="in" type="u"/></method>
  <method name="SimulateUserActivity"/>
</interface></node>"""
LOGIND = """<node><interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit"><arg direction="in" type="s"/><arg direction="in" type="s"/>
    <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="h"/></method>
</interface></node>"""

held = {}  # key → "who: why"
taken = 0


def write_state(path):
    text = "held %d taken %d\n" % (len(held), taken) + "".join(v + "\n" for v in held.values())
    with open(path + ".new", "w") as out:
        out.write(text)
    os.replace(path + ".new", path)


def main():
    address, state = sys.argv[1], sys.argv[2]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    cookies = iter(range(1, 1 << 31))

    def screensaver(connection, sender, path, interface, method, params, invocation):
        global taken
        if method == "Inhibit":
            cookie = next(cookies)
            held[("screensaver", cookie)] = "%s: %s" % tuple(params.unpack())
            taken += 1
            write_state(state)
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
        elif method == "UnInhibit":
            held.pop(("screensaver", params.unpack()[0]), None)
            write_state(state)
            invocation.return_value(None)
        else:
            invocation.return_value(None)

    def logind(connection, sender, path, interface, method, params, invocation):
        global taken
        what, who, why, mode = params.unpack()
        read_end, write_end = os.pipe()
        key = ("logind", read_end)
        held[key] = "%s: %s (%s, %s)" % (who, why, what, mode)
        taken += 1
        write_state(state)

        def hung_up(fd, condition):
            held.pop(key, None)
            os.close(fd)
            write_state(state)
            return False

        GLib.io_add_watch(read_end, GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_ERR, hung_up)
        fds = Gio.UnixFDList.new()
        fds.append(write_end)
        os.close(write_end)  # the list keeps its own copy until the answer is sent
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

    for xml, path, name, handler in (
        (SCREENSAVER, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", screensaver),
        (LOGIND, "/org/freedesktop/login1", "org.freedesktop.login1", logind),
    ):
        info = Gio.DBusNodeInfo.new_for_xml(xml)
        bus.register_object(path, info.interfaces[0], handler, None, None)
        # Owned before the state file appears: the test starts its program once it sees the file.
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", (name, 4)), None, Gio.DBusCallFlags.NONE, -1, None)
    write_state(state)
    GLib.MainLoop().run()


main()
