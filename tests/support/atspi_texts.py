#!/usr/bin/python3
"""Reads what a running program shows through the accessibility tree.

    atspi_texts.py PID TEXT

Waits for the application of process PID to show a window with buttons,
prints every button's name ("button<TAB>name") and every label's text
("label<TAB>text"), then "ready". From then on it watches the window for
new labels (toasts) and prints each as "shown<TAB>text", until one ends
with TEXT (exit 0) or a minute has passed (exit 1). Needs the session bus of
the program in DBUS_SESSION_BUS_ADDRESS.
"""
import sys
import time

import pyatspi

BUTTONS = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON}
TIMEOUT = 60.0


def say(kind, text=""):
    print(f"{kind}\t{text}" if text else kind, flush=True)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that went away meanwhile
            continue
    return None


def nodes(acc):
    """Every node below `acc` with its role, depth first; gone nodes are skipped."""
    try:
        role = acc.getRole()
        count = acc.childCount
    except Exception:
        return
    yield acc, role
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from nodes(child)


def texts(acc):
    buttons, labels = [], []
    for node, role in nodes(acc):
        try:
            name = node.name
        except Exception:
            continue
        if role in BUTTONS and name:
            buttons.append(name)
        elif role == pyatspi.ROLE_LABEL and name:
            labels.append(name)
    return buttons, labels


def main():
    pid, wanted = int(sys.argv[1]), sys.argv[2]
    deadline = time.monotonic() + TIMEOUT
    buttons, labels = [], []
    app = None
    while time.monotonic() < deadline:
        app = application(pid)
        if app is not None:
            buttons, labels = texts(app)
            if buttons:
                break
        time.sleep(0.2)
    if not buttons:
        say("no window")
        return 1
    for name in buttons:
        say("button", name)
    for text in labels:
        say("label", text)
    say("ready")

    seen = set(labels)
    while time.monotonic() < deadline:
        _, now = texts(app)
        for text in now:
            if text not in seen:
                seen.add(text)
                say("shown", text)
        if any(text.endswith(wanted) for text in seen):
            return 0
        time.sleep(0.05)
    return 1


if __name__ == "__main__":
    sys.exit(main())
