#!/usr/bin/python3
"""The client's windows as a screen reader reads them, through pyatspi.

  atspi_probe.py APP tree              the application's tree as JSON
  atspi_probe.py APP do ROLE NAME      the first ROLE named NAME does its action
  atspi_probe.py APP listen SECONDS    prints the name changes and focus
                                       events that come, one JSON line each
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == name:
            return app
    return None


def states_of(acc):
    return sorted(Atspi.StateType(s).value_nick for s in acc.getState().getStates())


def describe(acc):
    node = {
        "role": acc.getRoleName(),
        "name": acc.name,
        "description": acc.description,
        "states": states_of(acc),
        "children": [describe(child) for child in acc if child is not None],
    }
    try:
        node["id"] = acc.get_accessible_id()
    except Exception:  # older libatspi
        pass
    try:
        node["text"] = acc.queryText().getText(0, -1)
    except NotImplementedError:
        pass
    try:
        extents = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        node["extents"] = [extents.x, extents.y, extents.width, extents.height]
    except NotImplementedError:
        pass
    return node


def find(acc, role, name):
    if acc.getRoleName() == role and acc.name == name:
        return acc
    for child in acc:
        if child is None:
            continue
        found = find(child, role, name)
        if found is not None:
            return found
    return None


def main():
    app = find_app(sys.argv[1])
    if app is None:
        print(json.dumps({"error": "no application named " + sys.argv[1]}))
        return 2
    command = sys.argv[2]
    if command == "tree":
        print(json.dumps(describe(app), ensure_ascii=False))
        return 0
    if command == "do":
        target = find(app, sys.argv[3], sys.argv[4])
        if target is None:
            print(json.dumps({"error": "nothing to act on"}))
            return 2
        print(json.dumps({"done": target.queryAction().doAction(0)}))
        return 0
    if command == "listen":
        def heard(event):
            print(json.dumps({"type": event.type, "source": event.source.name,
                              "role": event.source.getRoleName(), "detail1": event.detail1,
                              "data": event.any_data if isinstance(event.any_data, str) else None},
                             ensure_ascii=False), flush=True)
        pyatspi.Registry.registerEventListener(
            heard, "object:property-change:accessible-name", "object:state-changed:focused")
        print(json.dumps({"listening": True}), flush=True)
        GLib.timeout_add_seconds(int(sys.argv[3]), pyatspi.Registry.stop)
        pyatspi.Registry.start()
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
