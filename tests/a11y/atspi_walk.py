#!/usr/bin/python3
"""Reads the accessibility tree of a running program through AT-SPI.

  atspi_walk.py PID check        one line per control that a screen reader
                                 could not name; nothing when all are named
  atspi_walk.py PID find NAME    "x y width height" of the showing control
                                 called NAME, in its window's coordinates
  atspi_walk.py PID showing NAME "yes" or "no"
"""
import re
import sys

import pyatspi

# Controls a user acts on: each needs a name of its own.
CHECKED = {
    pyatspi.ROLE_PUSH_BUTTON: "button",
    pyatspi.ROLE_TOGGLE_BUTTON: "toggle button",
    pyatspi.ROLE_SLIDER: "slider",
    pyatspi.ROLE_ENTRY: "entry",
    pyatspi.ROLE_PASSWORD_TEXT: "entry",
    pyatspi.ROLE_SPIN_BUTTON: "spin button",
}
# What a screen reader says when a control has no name: its widget class.
CLASS_NAME = re.compile(r"^(Gtk|Adw|Gdk)[A-Z]\w*$")


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            return app
    raise SystemExit(f"no application with pid {pid} on the accessibility bus")


def walk(node, path=()):
    """Every node below `node` with its path; nodes gone meanwhile (a toast
    sliding away) are left out."""
    try:
        count = node.childCount
    except Exception:
        return
    yield node, path
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
            step = f"{child.getRoleName()}[{index}]" if child is not None else None
        except Exception:
            continue
        if step is not None:
            yield from walk(child, path + (step,))


def showing(node):
    # GTK 4.8 marks only windows as showing; a widget is on screen when it
    # and everything it sits in are visible.
    while node is not None and node.getRole() != pyatspi.ROLE_APPLICATION:
        if not node.getState().contains(pyatspi.STATE_VISIBLE):
            return False
        node = node.parent
    return True


def check(app):
    for node, path in walk(app):
        try:
            kind = CHECKED.get(node.getRole())
            # What is hidden now is met, and checked, in the state that shows it.
            if kind is None or not showing(node):
                continue
            name = (node.name or "").strip()
        except Exception:
            continue
        if not name or CLASS_NAME.match(name):
            print(f"{kind} named {name!r} at {'/'.join(path)}")


def find(app, wanted):
    for node, _ in walk(app):
        try:
            if node.name == wanted and showing(node):
                return node
        except Exception:
            continue
    return None


def main():
    pid, command = int(sys.argv[1]), sys.argv[2]
    app = application(pid)
    if command == "check":
        check(app)
    elif command == "find":
        node = find(app, sys.argv[3])
        if node is None:
            raise SystemExit(f"nothing showing is called {sys.argv[3]!r}")
        box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        print(box.x, box.y, box.width, box.height)
    elif command == "showing":
        print("yes" if find(app, sys.argv[3]) else "no")
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
