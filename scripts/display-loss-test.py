#!/usr/bin/python3
# Acts on the running application through AT-SPI, as a screen reader does, with no input
# device of the display, so the same steps serve X11 and Wayland:
#   display-loss-test.py <application name> route     presses "Route here"
#   display-loss-test.py <application name> increase  steps the first input strip's fader up
# Prints what it did; exits non-zero when it could not.
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyatspi  # noqa: E402

from atspi_common import find_app, read_tree  # noqa: E402

APP, WHAT = sys.argv[1], sys.argv[2]


def target(nodes):
    if WHAT == "route":
        return next((n for n in nodes if n.role == pyatspi.ROLE_PUSH_BUTTON and n.name == "Route here"), None)
    return next((n for n in nodes if n.role == pyatspi.ROLE_SLIDER and n.name == "Fader" and
                 n.parent is not None and n.parent.role == pyatspi.ROLE_PANEL and
                 n.parent.name not in ("System", "MAIN OUT", "LINE OUT")), None)


app = find_app(APP)
if app is None:
    print("no application named %r on the accessibility bus" % APP, file=sys.stderr)
    sys.exit(1)
node = None
end = time.time() + 30
while node is None and time.time() < end:
    node = target(read_tree(app))
    if node is None:
        time.sleep(0.3)
if node is None:
    print("nothing to %s in %r" % (WHAT, APP), file=sys.stderr)
    sys.exit(1)
action = node.obj.queryAction()
names = [action.getName(i) for i in range(action.nActions)]
wanted = "Increase" if WHAT == "increase" else names[0]
if wanted not in names:
    print("%s offers no %s (%s)" % (node.label(), wanted, names), file=sys.stderr)
    sys.exit(1)
action.doAction(names.index(wanted))
print("%s: %s" % (node.label(), wanted))
