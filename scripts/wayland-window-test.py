#!/usr/bin/python3
# Presses a button of the running application through AT-SPI, as a screen reader does, and
# prints where the button is in its window: "x y width height".
#   wayland-window-test.py <application name> <button name>
import sys
import time

import pyatspi

APP, BUTTON = sys.argv[1], sys.argv[2]


def find(obj, depth=0):
    if obj is None or depth > 40:
        return None
    if obj.getRole() == pyatspi.ROLE_PUSH_BUTTON and obj.name == BUTTON:
        return obj
    for i in range(obj.childCount):
        found = find(obj.getChildAtIndex(i), depth + 1)
        if found is not None:
            return found
    return None


button = None
end = time.time() + 30
while button is None and time.time() < end:
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP:
            button = find(app)
    if button is None:
        time.sleep(0.3)
if button is None:
    print("no button %r in %r on the accessibility bus" % (BUTTON, APP), file=sys.stderr)
    sys.exit(1)
e = button.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
button.queryAction().doAction(0)
print(e.x, e.y, e.width, e.height)
