#!/usr/bin/python3
"""Finds a control by its accessible name through AT-SPI and acts on it, as a screen reader would.

  atspi_press.py [--pid PID] [--timeout S] press NAME    call the control's Press action
  atspi_press.py [--pid PID] [--timeout S] find NAME     succeed once a showing control has NAME
  atspi_press.py [--pid PID] [--timeout S] gone NAME     succeed once no showing control has NAME
  atspi_press.py [--pid PID] [--timeout S] describe NAME print the control's accessible description
  atspi_press.py [--pid PID] [--timeout S] extents NAME  print the control's "x y width height" on the screen
  atspi_press.py [--pid PID] names                       print the names of the showing controls

--window WNAME looks only inside the showing window named WNAME, for controls whose captions
other windows share ("关闭", "清屏").

Only showing controls count, so hidden duplicates (menu items, closed panels) never match.
Exit status 0 on success, 1 when the control was not found in time, 2 on bad usage.
"""
import argparse
import sys
import time

import pyatspi

PRESS_ACTIONS = ("press", "click", "activate", "toggle")


def applications(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        try:
            if pid and app.get_process_id() != pid:
                continue
        except Exception:
            continue
        yield app


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(acc, depth=0):
    if acc is None or depth > 40:
        return
    yield acc
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        # A window that goes while the tree is walked leaves objects that no longer answer.
        try:
            wanted = child is not None and (child.getRole() == pyatspi.ROLE_APPLICATION or showing(child))
        except Exception:
            continue
        if wanted:
            yield from walk(child, depth + 1)


def roots(pid, window):
    for app in applications(pid):
        if not window:
            yield app
            continue
        for acc in walk(app):
            try:
                # Qt reports plain top-level widgets as fillers, not frames: any role will do.
                if acc.name == window and showing(acc) and acc.childCount > 0:
                    yield acc
            except Exception:
                continue


def find(name, pid, window=""):
    for root in roots(pid, window):
        for i, acc in enumerate(walk(root)):
            if window and i == 0:
                continue
            try:
                if acc.name == name and showing(acc):
                    return acc
            except Exception:
                continue
    return None


def press(acc):
    action = acc.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    for wanted in PRESS_ACTIONS:
        if wanted in names:
            return action.doAction(names.index(wanted))
    return action.nActions > 0 and action.doAction(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--window", default="")
    parser.add_argument("command", choices=["press", "find", "gone", "describe", "extents", "names"])
    parser.add_argument("name", nargs="?", default="")
    args = parser.parse_args()
    if args.command != "names" and not args.name:
        parser.print_usage(sys.stderr)
        return 2
    if args.command == "names":
        for app in applications(args.pid):
            for acc in walk(app):
                if acc.name:
                    print("%s\t%s" % (acc.getRoleName(), acc.name))
        return 0
    deadline = time.monotonic() + args.timeout
    while True:
        acc = find(args.name, args.pid, args.window)
        if args.command == "describe" and acc is not None:
            print(acc.description)
            return 0
        if args.command == "extents" and acc is not None:
            e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            print("%d %d %d %d" % (e.x, e.y, e.width, e.height))
            return 0
        if args.command == "gone" and acc is None:
            return 0
        if args.command == "find" and acc is not None:
            return 0
        if args.command == "press" and acc is not None:
            # Pressed once at most: a retry after a lost reply could press twice.
            try:
                press(acc)
                return 0
            except Exception as e:
                print("press failed: %s" % e, file=sys.stderr)
                return 1
        if time.monotonic() > deadline:
            print("%s: no showing control named %r" % (args.command, args.name), file=sys.stderr)
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
