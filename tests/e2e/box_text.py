#!/usr/bin/python3
# Prints the text of each window titled TITLE, one label a line, as the accessibility bus
# tells it: a message box's words without reading them off a screenshot. Exits 1 when no
# such window is there. The program needs QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def texts(node, depth=0):
    # Message boxes are shallow; the bound keeps a wrong tree from running on.
    if depth > 8:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        if child.get_role() == Atspi.Role.LABEL and child.get_name():
            yield child.get_name()
        yield from texts(child, depth + 1)


def main():
    title = sys.argv[1]
    found = False
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is None or window.get_name() != title:
                continue
            found = True
            for line in texts(window):
                print(line)
    return 0 if found else 1


sys.exit(main())
