#!/usr/bin/python3
"""Chooses a menu line of a running Qt program through AT-SPI, as a screen reader user would.
Usage: press_menu_item.py APPLICATION "Menu line" [SECONDS]
Exit status 0 once the line's action ran, 1 when no such line showed up in time."""
import sys
import time

import pyatspi


def find(node, name, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.getRoleName() == "menu item" and node.name == name:
            return node
        for i in range(node.childCount):
            found = find(node.getChildAtIndex(i), name, depth + 1)
            if found is not None:
                return found
    except Exception:  # a node that went away while we walked
        return None
    return None


def main():
    application, line = sys.argv[1], sys.argv[2]
    deadline = time.time() + (float(sys.argv[3]) if len(sys.argv) > 3 else 20)
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name.lower() == application.lower():
                item = find(app, line)
                if item is not None:
                    item.queryAction().doAction(0)
                    print("pressed: " + line)
                    return 0
        time.sleep(0.5)
    print("no menu line '%s' in %s" % (line, application), file=sys.stderr)
    return 1


sys.exit(main())
