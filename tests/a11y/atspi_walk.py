#!/usr/bin/python3
"""Reads the accessibility tree of a running program through AT-SPI.

  atspi_walk.py PID check        one line per control that a screen reader
                                 could not name (no name, its class's name,
                                 a name said twice), per window without a
                                 window's role, per drop-down that hides its
                                 value; nothing when all is well
  atspi_walk.py PID find NAME    "x y width height" of the showing control
                                 called NAME, in its window's coordinates
  atspi_walk.py PID showing NAME "yes" or "no"
  atspi_walk.py PID focus        role and name of the focused control
  atspi_walk.py PID dump         every showing node: path, role, name, description
  atspi_walk.py PID listen SECS  for SECS seconds, one line per alert or
                                 notification of the program that comes into
                                 view or changes its name: "EVENT ROLE: NAME"
"""
import re
import sys

import pyatspi

# What a user acts on or is told of: each needs a name of its own.
CHECKED = {
    pyatspi.ROLE_PUSH_BUTTON: "button",
    pyatspi.ROLE_TOGGLE_BUTTON: "toggle button",
    pyatspi.ROLE_SLIDER: "slider",
    pyatspi.ROLE_ENTRY: "entry",
    pyatspi.ROLE_PASSWORD_TEXT: "entry",
    pyatspi.ROLE_SPIN_BUTTON: "spin button",
    pyatspi.ROLE_CHECK_BOX: "check box",
    pyatspi.ROLE_RADIO_BUTTON: "radio button",
    pyatspi.ROLE_COMBO_BOX: "drop-down",
    pyatspi.ROLE_PROGRESS_BAR: "progress bar",
    pyatspi.ROLE_LIST: "list",
    pyatspi.ROLE_LIST_BOX: "list",
    pyatspi.ROLE_LIST_ITEM: "list item",
    pyatspi.ROLE_TABLE_CELL: "cell",
    pyatspi.ROLE_PAGE_TAB: "tab",
    pyatspi.ROLE_PAGE_TAB_LIST: "tab list",
    pyatspi.ROLE_MENU_ITEM: "menu item",
    pyatspi.ROLE_CHECK_MENU_ITEM: "menu item",
    pyatspi.ROLE_RADIO_MENU_ITEM: "menu item",
    pyatspi.ROLE_FRAME: "window",
    pyatspi.ROLE_WINDOW: "window",
    pyatspi.ROLE_DIALOG: "dialog",
    pyatspi.ROLE_ALERT: "dialog",
    pyatspi.ROLE_NOTIFICATION: "alert",
}
# The roles of the program's own windows.
WINDOW_ROLES = {pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW, pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT}
# What a screen reader says when a control has no name: its widget class,
# or a name made for the toolkit's own bookkeeping ("_1").
CLASS_NAME = re.compile(r"^((Gtk|Adw|Gdk)[A-Z]\w*|_\d+)$")
# The same words twice ("Main Menu Main Menu").
DOUBLED = re.compile(r"^(.+)\s+\1$")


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


def bad_name(name):
    return not name or CLASS_NAME.match(name) or DOUBLED.match(name)


def check(app):
    for index in range(app.childCount):
        try:
            window = app.getChildAtIndex(index)
            role, name = window.getRole(), (window.name or "").strip()
        except Exception:
            continue
        if role not in WINDOW_ROLES:
            print(f"window {name!r} has the role {window.getRoleName()!r}")
    for node, path in walk(app):
        try:
            role = node.getRole()
            kind = CHECKED.get(role)
            # What is hidden now is met, and checked, in the state that shows it.
            if kind is None or not showing(node):
                continue
            name = (node.name or "").strip()
            description = (node.description or "").strip()
        except Exception:
            continue
        where = "/".join(path)
        if bad_name(name):
            print(f"{kind} named {name!r} at {where}")
        elif description == name:
            print(f"{kind} {name!r} is described by its name again at {where}")
        elif role == pyatspi.ROLE_COMBO_BOX and not description:
            # Its button shows the current entry: a screen reader reads it
            # as the description.
            print(f"drop-down {name!r} does not tell its value at {where}")


def dump(app):
    for node, path in walk(app):
        try:
            if showing(node):
                print(f"{'/'.join(path)} {node.getRoleName()!r} {node.name!r} {node.description!r}")
        except Exception:
            continue


def focus(app):
    for node, _ in walk(app):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED) and showing(node):
                print(f"{node.getRoleName()}: {node.name}")
                return
        except Exception:
            continue


def listen(pid, seconds):
    """Prints, as they come, the events by which a screen reader hears of
    news: an alert or notification that shows or is renamed."""
    from gi.repository import GLib

    def heard(event):
        try:
            source = event.source
            if source.get_process_id() != pid:
                return
            if source.getRole() not in (pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_ALERT):
                return
            if event.type.startswith("object:state-changed") and not event.detail1:
                return
            print(f"{event.type} {source.getRoleName()}: {source.name}", flush=True)
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(
        heard, "object:state-changed:showing", "object:state-changed:visible",
        "object:property-change:accessible-name")
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
    print("listening", flush=True)
    pyatspi.Registry.start()


def find(app, wanted):
    """The showing node called `wanted`; one whose name starts so when
    `wanted` ends in "*"."""
    prefix = wanted[:-1] if wanted.endswith("*") else None
    for node, _ in walk(app):
        try:
            name = node.name or ""
            if (name.startswith(prefix) if prefix is not None else name == wanted) and showing(node):
                return node
        except Exception:
            continue
    return None


def main():
    pid, command = int(sys.argv[1]), sys.argv[2]
    if command == "listen":
        listen(pid, float(sys.argv[3]))
        return
    app = application(pid)
    if command == "check":
        check(app)
    elif command == "dump":
        dump(app)
    elif command == "focus":
        focus(app)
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
