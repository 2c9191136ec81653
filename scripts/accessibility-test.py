#!/usr/bin/python3
# Reads the running application's window through AT-SPI, as a screen reader does, and checks
# what it hears: every slider and dial gives its value (current, minimum, maximum) and its
# value text; the adjustable ones move by a step and announce the change; the strips' and the
# footer's texts are named texts in reading order; every control is there once and every
# button has a name; the rack's switches read as check boxes or radio buttons with their state
# and tell a press. Prints what it read, and exits 1 when anything falls short.
#   accessibility-test.py <application name>
import re
import sys
import time

import pyatspi

from atspi_common import find_app, listen_for_value_changes, pump, read_tree

APP = sys.argv[1] if len(sys.argv) > 1 else "vessik"
problems = []


def problem(text):
    problems.append(text)
    print("FAIL: " + text)


CONTROLS = (pyatspi.ROLE_SLIDER, pyatspi.ROLE_DIAL)
BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON,
           pyatspi.ROLE_RADIO_BUTTON)
TEXTS = (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC)

# What each value text says as a number: the value interface must say the same.
VALUE_TEXTS = [
    (r"^(\d+) percent of travel$", lambda m: int(m.group(1))),
    (r"^(\d+) percent$", lambda m: int(m.group(1))),
    (r"^centre$", lambda m: 0),
    (r"^left (\d+) percent$", lambda m: -int(m.group(1))),
    (r"^right (\d+) percent$", lambda m: int(m.group(1))),
]


def spoken_number(text):
    for pattern, number in VALUE_TEXTS:
        m = re.match(pattern, text)
        if m:
            return number(m)
    return None


app = find_app(APP)
if app is None:
    print("FAIL: no application named %r on the accessibility bus" % APP)
    sys.exit(1)

# Listen before reading, so the application has long learnt of the listener when it acts.
value_events = []
listen_for_value_changes(lambda event: value_events.append(event.source))
checked_events = []
pyatspi.Registry.registerEventListener(lambda event: checked_events.append(event.source),
                                       "object:state-changed:checked")


def strips_of(nodes):
    return [n for n in nodes if n.role == pyatspi.ROLE_PANEL and
            any(c.role == pyatspi.ROLE_SLIDER and c.name == "Fader" for c in n.children)]


# The window is read once it is built: its strips and its footer are there.
nodes = []
end = time.time() + 30
while time.time() < end:
    nodes = read_tree(app)
    if len(strips_of(nodes)) >= 3 and any(n.name in ("RUNNING", "IDLE") for n in nodes):
        break
    time.sleep(0.5)

controls = [n for n in nodes if n.role in CONTROLS]
with_value = [n for n in controls if n.value is not None]
fillers = [n for n in nodes if n.role == pyatspi.ROLE_FILLER and not n.name]
print("sliders and dials: %d, exposing a value: %d" % (len(controls), len(with_value)))
print("unnamed fillers in the window: %d" % len(fillers))
for n in controls[:3]:
    print("reads: %s, value %s, %r" % (n.label(), n.value and n.value[0], n.description))

# 1. Every slider and dial: a value within its range, and the value text saying the same.
if not controls:
    problem("no sliders or dials at all")
for n in controls:
    if n.value is None:
        problem("%s exposes no value" % n.label())
        continue
    current, minimum, maximum, step = n.value
    if not (minimum < maximum and minimum <= current <= maximum):
        problem("%s reads %g outside %g...%g" % (n.label(), current, minimum, maximum))
    said = spoken_number(n.description)
    if said is None:
        problem("%s carries no value text (description %r)" % (n.label(), n.description))
    elif said != current:
        problem("%s reads %g but its text says %r" % (n.label(), current, n.description))

# 2. Strips: a named group of named items, the header's texts first, the readout after the
# fader, STEREO in place of the pan slider of a two-channel source; no unnamed fillers.
strips = strips_of(nodes)
print("strips: %s" % ", ".join(s.name for s in strips))
if len(strips) < 3:
    problem("only %d strips were found" % len(strips))
strip_fillers = 0
for s in strips:
    kids = [c for c in s.children if c.showing]
    for c in kids:
        if c.role == pyatspi.ROLE_FILLER or not c.name:
            strip_fillers += 1
            problem("strip %r holds an unnamed %s" % (s.name, c.obj.getRoleName()))
    if len(kids) < 2 or any(c.role not in TEXTS for c in kids[:2]):
        problem("strip %r does not start with its two header texts" % s.name)
        continue
    header = [kids[0].name, kids[1].name]
    if s.name not in header:
        problem("strip %r's header reads %r" % (s.name, header))
    names = [c.name for c in kids]
    fader = names.index("Fader")
    gain = [c for c in kids if c.role in TEXTS and c.name == "Gain"]
    if not gain:
        problem("strip %r has no gain readout text" % s.name)
    elif kids.index(gain[0]) < fader or not gain[0].description:
        problem("strip %r's gain readout is out of order or empty (%r)" % (s.name, gain[0].description))
    is_output = "SPEC" in names
    if not is_output and "Pan" not in names and "STEREO" not in names:
        problem("strip %r has neither a pan slider nor STEREO" % s.name)
print("unnamed fillers in the strips: %d" % strip_fillers)

# 3. The footer: its texts in the order drawn, before the fit button.
fit = [n for n in nodes if n.role == pyatspi.ROLE_PUSH_BUTTON and
       "Fit the window" in (n.name + n.description)]
if len(fit) != 1:
    problem("%d fit buttons found" % len(fit))
else:
    row = fit[0].parent.children
    texts = [c.name for c in row[:row.index(fit[0])] if c.role in TEXTS]
    print("footer reads: %s" % " | ".join(texts))
    expected = [r"^(RUNNING|IDLE)$", r"^\d+\.\d kHz$", "^\u00b7$", r"^\d+ frames$", "^\u00b7$",
                r"^\d+\.\d ms$", "^\u00b7$", r"^\d+ sources$"]
    if len(texts) != len(expected) or not all(re.match(p, t) for p, t in zip(expected, texts)):
        problem("the footer reads %r" % texts)

# 4. Every control once: none kept out of sight in the tree, no two in one place.
clickable = [n for n in nodes if n.role in CONTROLS + BUTTONS]
hidden = [n for n in clickable if not n.showing]
seen = {}
duplicates = 0
for n in clickable:
    key = (n.role, n.name, n.extents)
    if n.showing and key in seen:
        duplicates += 1
        problem("%s is there twice" % n.label())
    seen[key] = n
print("controls not showing: %d, shown twice: %d" % (len(hidden), duplicates))
for n in hidden:
    problem("%s is in the tree but not showing" % n.label())

# 5. Every control and every button has a name.
for n in controls:
    if not n.name:
        problem("a %s has no name (it reads %r)" % (n.obj.getRoleName(), n.description))
unnamed = [n for n in nodes if n.role in BUTTONS and not n.name]
print("buttons without a name: %d" % len(unnamed))
for n in unnamed:
    problem("a %s has no name (description %r)" % (n.obj.getRoleName(), n.description))


# 6. The adjustable controls keep their actions: a step up and back, each told to listeners.
def act(node, action):
    a = node.obj.queryAction()
    names = [a.getName(i) for i in range(a.nActions)]
    if action not in names:
        problem("%s offers no %s action (%s)" % (node.label(), action, names))
        return False
    before = value_events.count(node.obj)
    a.doAction(names.index(action))
    if not pump(5, lambda: value_events.count(node.obj) > before):
        problem("%s: %s told no listener of the change" % (node.label(), action))
    node.refresh_value()
    return True


def first(predicate):
    return next((n for n in nodes if predicate(n)), None)


targets = [
    ("a source's fader", first(lambda n: n.role == pyatspi.ROLE_SLIDER and n.name == "Fader" and
                               n.parent is not None and n.parent.name != "System" and
                               n.value is not None and n.value[0] < 90)),
    ("a rack knob", first(lambda n: n.role == pyatspi.ROLE_DIAL and n.value is not None and
                          n.value[0] < 90 and n.parent is not None and n.parent.role != pyatspi.ROLE_PANEL)),
]
for what, node in targets:
    if node is None:
        problem("no %s with a value to adjust" % what)
        continue
    start = node.value[0]
    if not act(node, "Increase"):
        continue
    up = node.value[0]
    print("%s after Increase: value %g, %r" % (node.label(), up, node.description))
    if not (up > start and spoken_number(node.description) == up):
        problem("%s went from %g to %g (%r) on Increase" % (node.label(), start, up, node.description))
    act(node, "Decrease")
    if node.value[0] != start:
        problem("%s did not come back to %g on Decrease (%g)" % (node.label(), start, node.value[0]))

# 7. The rack's switches: each a check box, or a radio button where it is one of a choice, with
# its state; a press tells listeners the new state, and a second press the old one again.
CHECK, RADIO = pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON
SWITCHES = [("Power", CHECK), ("Bypass", CHECK), ("On", CHECK), ("Off", CHECK),
            ("Reverb", RADIO), ("Eq", RADIO), ("Gate", RADIO), ("Ping Pong", CHECK),
            ("LOW", CHECK), ("LO-MID", CHECK), ("MID", CHECK), ("HI-MID", CHECK), ("HIGH", CHECK),
            ("GRID", CHECK), ("LABELS", CHECK), ("PEAKS", CHECK)]


def is_checked(node):
    return node.obj.getState().contains(pyatspi.STATE_CHECKED)


for name, role in SWITCHES:
    found = [n for n in nodes if n.name == name and n.role in BUTTONS]
    if not found:
        problem("no button named %r" % name)
        continue
    for n in found:
        if n.role != role:
            problem("%s reads as a %s" % (n.label(), n.obj.getRoleName()))
    print("reads: %s, %s" % (found[0].label(), "checked" if is_checked(found[0]) else "not checked"))


def press_switch(node):
    before, told = is_checked(node), checked_events.count(node.obj)
    node.obj.queryAction().doAction(0)
    heard = pump(5, lambda: checked_events.count(node.obj) > told)
    now = is_checked(node)
    print("pressed: %s, now %s%s" % (node.label(), "checked" if now else "not checked",
                                     ", told" if heard else ", nothing told"))
    if not heard:
        problem("%s: a press told no listener of its state" % node.label())
    if now == before:
        problem("%s: a press left it %s" % (node.label(), "checked" if now else "not checked"))


for name in ("Ping Pong", "GRID"):
    node = first(lambda n: n.name == name and n.role in BUTTONS)
    if node is not None and node.actions:
        press_switch(node)
        press_switch(node)

if problems:
    print("%d problems" % len(problems))
    sys.exit(1)
print("the window reads as it should")
