# Shared by the scripts that read the running application through AT-SPI as a screen reader
# does; imported, not run.
import time

import pyatspi
from gi.repository import GLib


def pump(seconds, until=lambda: False):
    """Lets AT-SPI events arrive for up to `seconds`, or until `until()` holds."""
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if until():
            return True
        if time.time() >= end:
            return False
        time.sleep(0.02)


def find_app(name, seconds=30):
    """The application named `name` on the accessibility bus, or None."""
    end = time.time() + seconds
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == name:
                return a
        time.sleep(0.3)
    return None


# One element of the tree as read once: its role, name, texts, value, actions and place.
class Node:
    def __init__(self, obj, parent):
        self.obj = obj
        self.parent = parent
        self.role = obj.getRole()
        self.name = obj.name or ""
        self.description = obj.description or ""
        state = obj.getState()
        self.showing = state.contains(pyatspi.STATE_SHOWING)
        interfaces = obj.get_interfaces()
        self.value = None
        if "Value" in interfaces:
            v = obj.queryValue()
            self.value = (v.currentValue, v.minimumValue, v.maximumValue, v.minimumIncrement)
        self.actions = []
        if "Action" in interfaces:
            a = obj.queryAction()
            self.actions = [a.getName(i) for i in range(a.nActions)]
        self.extents = None
        if "Component" in interfaces:
            e = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            self.extents = (e.x, e.y, e.width, e.height)
        self.children = []

    def refresh_value(self):
        v = self.obj.queryValue()
        self.value = (v.currentValue, v.minimumValue, v.maximumValue, v.minimumIncrement)
        self.description = self.obj.description or ""

    def label(self):
        where = self.parent.name if self.parent is not None and self.parent.name else "?"
        return "%s %r in %r" % (self.obj.getRoleName(), self.name, where)


def walk(obj, parent=None, into=None):
    """Reads `obj` and everything below it into the list `into`, parents first."""
    node = Node(obj, parent)
    into.append(node)
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            node.children.append(walk(child, node, into))
    return node


def read_tree(app):
    """Every element of the application's tree, parents first."""
    nodes = []
    walk(app, None, nodes)
    return nodes


def listen_for_value_changes(on_value):
    """Calls `on_value(event)` for every value change an element tells its listeners of."""
    for kind in ("object:property-change:accessible-value", "object:value-changed"):
        pyatspi.Registry.registerEventListener(on_value, kind)
