#!/usr/bin/python3
"""Reads and drives a running Qt program through AT-SPI, as a screen reader user would: controls are found
by their role and accessible name among the nodes on screen, never by position. Every wait polls the tree
until a deadline. The program is the one named APP on the session bus in DBUS_SESSION_BUS_ADDRESS (with
--pid, the one with that process id).

Usage: atspi.py [--app NAME] [--pid PID] [--timeout SECONDS] COMMAND ARGS...
  dump                          print the tree on screen, one "role 'name' [states]" line per node
  wait NAME [ROLE]              wait until a node named NAME (of role ROLE) is on screen
  gone NAME [ROLE]              wait until no node named NAME (of role ROLE) is on screen
  press NAME [ROLE]             run the first action of the control NAME (default role: push button)
  menu LINE                     choose the menu line LINE (menu lines need not be on screen)
  checked NAME [ROLE]           print "on" or "off" for the checkable control NAME
  code                          wait for a pairing code on screen; print its digits, without the space
  extents NAME [ROLE]           print "x y width height" of the node NAME on screen, in screen pixels
  unnamed                       print the controls on screen without an accessible name, and the nodes
                                named by a glyph of the icon font (nothing to speak); fail if any
  add-address BUTTON FIELD ADD TEXT
                                press BUTTON, which opens a popup with the field FIELD, type TEXT there
                                and press ADD next to it (a popup is reached through its focused field:
                                popups are not among the program's windows in the tree)
Options: --within NAME limits the search to the nodes under a node named NAME.
Exit status 0 on success, 1 when the deadline passed (the tree on screen is then printed to stderr)."""
import argparse
import re
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

BUTTON_ROLES = ("push button", "toggle button", "check box", "radio button")
# What a user operates: a screen reader must have a name to speak for each.
CONTROL_ROLES = BUTTON_ROLES + ("text", "password text", "combo box", "slider", "spin button", "page tab",
                                "menu item", "check menu item", "radio menu item", "link", "toggle button")
CODE = re.compile(r"^[0-9A-Z]{3} ?[0-9A-Z]{3}$")


def showing(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:  # a node that went away while we looked
        return False


def children(node):
    """Yields the children of node that are still there (nodes may go while we look)."""
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield child


def walk(node, within=None, inside=False, depth=0, require_showing=True):
    """Yields the nodes under node (on screen only, unless require_showing is false), depth first."""
    if node is None or depth > 60:
        return
    for child in children(node):
        if require_showing and depth > 0 and not showing(child):
            continue
        try:
            name = child.name
        except Exception:
            continue
        here = inside or within is None or name == within
        if here:
            yield child
        yield from walk(child, within, here, depth + 1, require_showing)


def applications(args):
    try:
        desktop = pyatspi.Registry.getDesktop(0)
    except Exception:
        return []
    apps = []
    for app in desktop:
        try:
            if app is None:
                continue
            if args.pid is not None and app.get_process_id() != args.pid:
                continue
            if args.pid is None and app.name.lower() != args.app.lower():
                continue
            apps.append(app)
        except Exception:
            continue
    return apps


def find(args, name, roles, require_showing=True):
    for app in applications(args):
        for node in walk(app, args.within, require_showing=require_showing):
            try:
                if node.name == name and (not roles or node.getRoleName() in roles):
                    return node
            except Exception:
                continue
    return None


def dump(args, out):
    for app in applications(args):
        print("application '%s' pid %d" % (app.name, app.get_process_id()), file=out)
        print_tree(app, out, 1)


def print_tree(node, out, depth):
    for child in children(node):
        try:
            if depth > 1 and not showing(child):
                continue
            states = [pyatspi.stateToString(s) for s in child.getState().getStates()]
            kept = [s for s in states if s in ("focused", "checked", "sensitive", "active")]
            print("%s%s '%s' %s" % ("  " * depth, child.getRoleName(), child.name, " ".join(kept)), file=out)
        except Exception:
            continue
        print_tree(child, out, depth + 1)


def until(deadline, attempt, interval=0.25):
    """Calls attempt until it returns something other than None, or the deadline passes."""
    while True:
        result = attempt()
        if result is not None:
            return result
        if time.time() >= deadline:
            return None
        time.sleep(interval)


def press(node):
    action = node.queryAction()
    index = 0
    for i in range(action.nActions):
        if action.getName(i) in ("press", "Press", "click", "toggle", "Toggle"):
            index = i
            break
    # The program answers once the action returns: an action that opens a modal dialog (an alert) keeps
    # the answer until the dialog is closed. Past the call timeout (main) the action counts as done.
    try:
        action.doAction(index)
    except GLib.GError as error:
        if "reply" not in str(error).lower():
            raise


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def read_code(args):
    for app in applications(args):
        for node in walk(app, args.within):
            try:
                if CODE.match(node.name or ""):
                    return node.name.replace(" ", "")
            except Exception:
                continue
    return None


def focused_field_after(deadline, button, field_name):
    """Presses button until the node named field_name takes the keyboard focus; returns that node."""
    found = []

    def on_focus(event):
        try:
            if event.source is not None and event.source.name == field_name and event.detail1 == 1:
                found.append(event.source)
                pyatspi.Registry.stop()
        except Exception:
            pass

    def pressed():
        # A press that brought no focus may have closed a popup opened before we listened: the next one
        # opens it again, so every other press shows it while we listen.
        if time.time() >= deadline:
            pyatspi.Registry.stop()
            return False
        press(button)
        return True

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    try:
        # The program hears of a new listener through the registry, a moment after we register it.
        GLib.timeout_add(300, lambda: pressed() and False)
        GLib.timeout_add(2000, pressed)
        pyatspi.Registry.start()
    finally:
        pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
    return found[0] if found else None


def add_address(args, button_name, field_name, add_name, text):
    deadline = time.time() + args.timeout
    button = until(deadline, lambda: find(args, button_name, BUTTON_ROLES))
    if button is None:
        print("no control '%s' on screen" % button_name, file=sys.stderr)
        return 1
    field = focused_field_after(deadline, button, field_name)
    if field is None:
        print("the field '%s' never took the focus after '%s'" % (field_name, button_name), file=sys.stderr)
        return 1
    field.queryEditableText().setTextContents(text)
    add = None
    for node in walk(field.parent, require_showing=False):
        if node.name == add_name and node.getRoleName() in BUTTON_ROLES:
            add = node
            break
    if add is None:
        print("no '%s' beside the field '%s'" % (add_name, field_name), file=sys.stderr)
        return 1
    if not until(deadline, lambda: True if add.getState().contains(pyatspi.STATE_SENSITIVE) else None):
        print("'%s' stayed off after typing '%s'" % (add_name, text), file=sys.stderr)
        return 1
    press(add)
    print("added: " + text)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", default="lumitravex")
    parser.add_argument("--pid", type=int)
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--within")
    parser.add_argument("command")
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args()
    # Each call waits up to 5 s for the program (milliseconds; the second figure: for a starting program).
    Atspi.set_timeout(5000, 15000)
    deadline = time.time() + args.timeout
    rest = args.rest

    def failed(message):
        print(message, file=sys.stderr)
        dump(args, sys.stderr)
        return 1

    if args.command == "dump":
        dump(args, sys.stdout)
        return 0
    if args.command == "wait":
        roles = rest[1:2]
        if until(deadline, lambda: find(args, rest[0], roles)) is None:
            return failed("no '%s' on screen" % rest[0])
        return 0
    if args.command == "gone":
        roles = rest[1:2]
        if until(deadline, lambda: True if find(args, rest[0], roles) is None else None) is None:
            return failed("'%s' is still on screen" % rest[0])
        return 0
    if args.command == "press":
        roles = rest[1:2] or BUTTON_ROLES
        node = until(deadline, lambda: find(args, rest[0], roles))
        if node is None:
            return failed("no control '%s' on screen" % rest[0])
        press(node)
        print("pressed: " + rest[0])
        return 0
    if args.command == "menu":
        node = until(deadline, lambda: find(args, rest[0], ("menu item",), require_showing=False), 0.5)
        if node is None:
            return failed("no menu line '%s'" % rest[0])
        press(node)
        print("pressed: " + rest[0])
        return 0
    if args.command == "checked":
        roles = rest[1:2] or BUTTON_ROLES
        node = until(deadline, lambda: find(args, rest[0], roles))
        if node is None:
            return failed("no control '%s' on screen" % rest[0])
        print("on" if checked(node) else "off")
        return 0
    if args.command == "extents":
        node = until(deadline, lambda: find(args, rest[0], rest[1:2]))
        if node is None:
            return failed("no '%s' on screen" % rest[0])
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("%d %d %d %d" % (box.x, box.y, box.width, box.height))
        return 0
    if args.command == "code":
        code = until(deadline, lambda: read_code(args))
        if code is None:
            return failed("no pairing code on screen")
        print(code)
        return 0
    if args.command == "unnamed":
        nameless = []
        for app in applications(args):
            for node in walk(app, args.within):
                try:
                    name = node.name or ""
                    if node.getRoleName() in CONTROL_ROLES and not name.strip():
                        nameless.append("%s under '%s'" % (node.getRoleName(), node.parent.name))
                    elif any(0xE000 <= ord(c) <= 0xF8FF for c in name):
                        nameless.append("%s named by an icon glyph %r" % (node.getRoleName(), name))
                except Exception:
                    continue
        for line in nameless:
            print(line)
        if nameless or not applications(args):
            return failed("controls without a name on screen" if nameless else "no program")
        return 0
    if args.command == "add-address":
        if add_address(args, *rest[:4]) != 0:
            return failed("could not add the address")
        return 0
    parser.error("unknown command " + args.command)
    return 2


sys.exit(main())
