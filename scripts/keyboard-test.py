#!/usr/bin/python3
# Drives the running application by keys alone (xdotool) and listens on the accessibility bus
# as a screen reader does: Tab and Shift+Tab reach every control of the window once, in
# reading order, each with a focus event; the arrow, page, Home and End keys move faders, knobs
# and the pan, each move heard as a value change; Space and Return press chips, switches and
# buttons; Escape closes a menu and the analyser settings and gives the focus back to their
# button. The settings file shows every result. A focus ring shows after Tab and not after a click.
# Prints what it heard, and exits 1 when anything falls short.
#   keyboard-test.py <window id> <settings file> <vessik_windowshot> <folder for screenshots>
import json
import os
import subprocess
import sys
import time

import pyatspi

from atspi_common import find_app, listen_for_value_changes, pump, read_tree

WID, SETTINGS, SHOT, OUT = sys.argv[1:5]
problems = []


def problem(text):
    problems.append(text)
    print("FAIL: " + text)


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "15" if len(names) > 1 else "0"] + list(names), check=True)


def ident(obj):
    return obj.path  # one application: its object path names the element


def extents(obj):
    e = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def label(obj):
    return "%s %r in %s" % (obj.getRoleName(), obj.name or "", part_of(obj) or "no part")


def value(obj):
    return obj.queryValue().currentValue


def settings():
    try:
        with open(SETTINGS) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


app = find_app("vessik")
if app is None:
    print("FAIL: no application named 'vessik' on the accessibility bus")
    sys.exit(1)

focus_events = []
value_events = []


def on_focus(event):
    if event.detail1 == 1:
        focus_events.append(event.source)


pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
listen_for_value_changes(lambda event: value_events.append(ident(event.source)))


# --- The window as read once built: the parts whose controls Tab must visit in turn.
def named(nodes, role, name):
    return [n for n in nodes if n.role == role and n.name == name]


nodes = []
end = time.time() + 30
while time.time() < end:
    nodes = read_tree(app)
    if named(nodes, pyatspi.ROLE_PUSH_BUTTON, "Fit the window to its contents") and \
            len(named(nodes, pyatspi.ROLE_SLIDER, "Fader")) >= 7:
        break
    time.sleep(0.5)

CONTROLS = (pyatspi.ROLE_SLIDER, pyatspi.ROLE_DIAL, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX,
            pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX,
            pyatspi.ROLE_SPIN_BUTTON)
parts = {}  # ident of a container -> the part's name, in reading order below
order = []


def part(name, node):
    if node is None:
        problem("the window has no %s" % name)
        return
    parts[ident(node.obj)] = name
    order.append(name)


def parent_of(role, name):
    found = named(nodes, role, name)
    return found[0].parent if found else None


part("top bar", parent_of(pyatspi.ROLE_PUSH_BUTTON, "Route here"))
part("spectrum panel", parent_of(pyatspi.ROLE_PUSH_BUTTON, "Analyser settings"))
strips = [n for n in nodes if n.role == pyatspi.ROLE_PANEL and
          any(c.role == pyatspi.ROLE_SLIDER and c.name == "Fader" for c in n.children)]
strips.sort(key=lambda n: extents(n.obj)[0])
for s in strips:
    part("strip " + s.name, s)
# The add-device menu takes clicks only while the rack has room; a full one has no stop there.
rack_full = len(settings().get("fxChain", [])) >= 4
if not rack_full:
    part("rack header", parent_of(pyatspi.ROLE_PUSH_BUTTON, "Add device"))
# Each rack device is the largest part of the rack that holds only its own panel's control.
DEVICES = [("RV4", pyatspi.ROLE_DIAL, "Decay"), ("DL1", pyatspi.ROLE_DIAL, "Time"),
           ("EQ5", pyatspi.ROLE_PUSH_BUTTON, "Flat"), ("SA1", pyatspi.ROLE_DIAL, "Floor")]
markers = {ident(named(nodes, role, name)[0].obj): device for device, role, name in DEVICES
           if named(nodes, role, name)}


def markers_in(node):
    found = {markers[ident(node.obj)]} if ident(node.obj) in markers else set()
    for c in node.children:
        found |= markers_in(c)
    return found


frames = {}
for device, role, name in DEVICES:
    hits = named(nodes, role, name)
    if not hits:
        part("device " + device, None)
        continue
    frame = hits[0]
    while frame.parent is not None and markers_in(frame.parent) == {device}:
        frame = frame.parent
    frames[device] = frame
    part("device " + device, frame)
part("footer", parent_of(pyatspi.ROLE_PUSH_BUTTON, "Fit the window to its contents"))


def part_of(obj):
    while obj is not None:
        if ident(obj) in parts:
            return parts[ident(obj)]
        obj = obj.parent
    return None


# A device's hover controls lie in the small pill at its frame's top right corner.
def in_hover_pill(obj):
    parent = obj.parent
    if parent is None or parent.parent is None:
        return False
    frame = parent.parent
    if part_of(frame) is None or not part_of(frame).startswith("device ") or ident(frame) not in parts:
        return False
    fx, fy, fw, fh = extents(frame)
    px, py, pw, ph = extents(parent)
    return abs((px + pw) - (fx + fw)) <= 4 and abs(py - fy) <= 4 and pw < fw / 3


# --- The pointer out of the way, and the picture before any control has the focus.
subprocess.run(["xdotool", "mousemove", "5", "5"], check=True)
pump(0.8)
geometry = subprocess.run(["xwininfo", "-id", WID], capture_output=True, text=True).stdout
origin = [int(l.split(":")[1]) for l in geometry.splitlines()
          if "Absolute upper-left X" in l or "Absolute upper-left Y" in l]
size = [int(l.split(":")[1]) for l in geometry.splitlines() if l.strip().startswith(("Width:", "Height:"))]


def in_view(box):
    x, y, w, h = box
    return origin[0] <= x and x + w <= origin[0] + size[0] and origin[1] <= y and y + h <= origin[1] + size[1]


def shot(name):
    path = os.path.join(OUT, name + ".png")
    subprocess.run([SHOT, "grab", WID, path], check=True, capture_output=True)
    return path


def changed(a, box_a, b, box_b, margin=4):
    """How many pixels of a control (and a margin round it) differ between two shots; the
    boxes are where it was in each, since the content scrolls to show the focus."""
    x, y, w, h = box_a
    x, y = x - origin[0], y - origin[1]
    out = subprocess.run([SHOT, "changed", a, b, str(x - margin), str(y - margin), str(x + w + margin),
                          str(y + h + margin), str(box_b[0] - box_a[0]), str(box_b[1] - box_a[1])],
                         capture_output=True, text=True, check=True)
    return int(out.stdout)


unfocused = shot("keyboard-none-focused")
unfocused_at = {}

# --- One round of Tab through the whole window: a focus event at every stop, each scrolled
# into view.
RING_TARGETS = {("strip MAIN OUT", "Fader"): "fader", ("top bar", "Held silent"): "button"}
ring_shots = {}
for n in nodes:
    target = RING_TARGETS.get((part_of(n.obj), n.name))
    if target:
        unfocused_at[target] = extents(n.obj)


def tab(keyname="Tab", seconds=3):
    before = len(focus_events)
    key(keyname)
    if not pump(seconds, lambda: len(focus_events) > before):
        return None
    pump(0.03)  # the events of one key arrive together; the last is where the focus is
    return focus_events[-1]


# The window manager may have given the window the focus, and the window its first control.
stops = [n.obj for n in nodes if n.obj.getState().contains(pyatspi.STATE_FOCUSED) and n.role in CONTROLS][:1]
seen = {ident(s) for s in stops}
started = time.time()
for _ in range(300):
    obj = tab()
    if obj is None:
        problem("Tab after %s brought no focus event" % (label(stops[-1]) if stops else "the start"))
        break
    if stops and ident(obj) == ident(stops[0]):
        break
    if ident(obj) in seen:
        problem("Tab reached %s a second time before the round ended" % label(obj))
        break
    seen.add(ident(obj))
    stops.append(obj)
    if not in_view(extents(obj)):
        problem("Tab brought the focus to %s out of view (%s)" % (label(obj), extents(obj)))
    where = part_of(obj)
    target = RING_TARGETS.get((where, obj.name))
    if target:
        pump(0.3)  # its repaint
        ring_shots[target] = (shot("keyboard-%s-focused" % target), extents(obj))

rows = [(part_of(s) or "?", s.getRoleName(), s.name or "") for s in stops]
print("Tab order (%d stops, %.1f s):" % (len(stops), time.time() - started))
for where, role, name in rows:
    print("  %-18s %-12s %s" % (where, role, name))

# Every stop a named control inside a part of the window, the parts in reading order, each
# visited in one run.
for s, (where, role, name) in zip(stops, rows):
    if s.getRole() not in CONTROLS or not name:
        problem("Tab stops on %s, not a named control" % label(s))
    if where == "?":
        problem("Tab stops on %s outside every part of the window" % label(s))
# The round as read from the top bar's first stop, wherever the window's first focus was.
first = next((i for i, r in enumerate(rows) if r[0] == order[0] and rows[i - 1][0] != order[0]), 0)
visited = []
for where, _, _ in rows[first:] + rows[:first]:
    if where != "?" and (not visited or visited[-1] != where):
        visited.append(where)
if visited != order:
    problem("Tab visits the parts as %s, not %s" % (visited, order))

# Inside a strip, top to bottom (and left to right along a row).
for s in strips:
    inside = [o for o in stops if part_of(o) == "strip " + s.name]
    sx, sy = extents(s.obj)[:2]
    places = [(extents(o)[1] - sy, extents(o)[0] - sx) for o in inside]
    if places != sorted(places):
        problem("strip %s is tabbed as %s, not top to bottom" % (s.name, [o.name for o in inside]))

# Every control that shows is a stop; each device's hover controls too.
reached = {ident(s) for s in stops}
for n in nodes:
    if rack_full and n.name == "Add device":
        continue
    if n.role in CONTROLS and n.showing and n.obj.getState().contains(pyatspi.STATE_ENABLED) and \
            extents(n.obj)[2] > 0 and ident(n.obj) not in reached:
        problem("Tab never reaches %s" % label(n.obj))
for device in frames:
    pill = [s for s in stops if part_of(s) == "device " + device and in_hover_pill(s)]
    if len(pill) != 4:
        problem("device %s's hover controls take %d Tab stops, not its 4 (power, up, down, remove)"
                % (device, len(pill)))

# Shift+Tab walks the same round backwards: from the first stop round to the footer and
# through the last devices.
if stops and len(focus_events) and ident(focus_events[-1]) == ident(stops[0]):
    back = []
    for _ in range(min(20, len(stops))):
        obj = tab("shift+Tab")
        if obj is None:
            problem("Shift+Tab after %s brought no focus event" % (label(back[-1]) if back else label(stops[0])))
            break
        back.append(obj)
    expected = ([ident(s) for s in reversed(stops[1:])] + [ident(stops[0])])[:len(back)]
    if [ident(b) for b in back] != expected:
        first = next((i for i, (b, e) in enumerate(zip(back, expected)) if ident(b) != e), len(back))
        problem("Shift+Tab does not walk the round backwards: step %d reached %s" %
                (first + 1, label(back[first]) if first < len(back) else "nothing"))
current = ident(focus_events[-1]) if focus_events else None


# --- The focus ring: there after Tab, gone after a click (the pointer moved away again).
for target in ("fader", "button"):
    if target not in ring_shots:
        problem("Tab never reached the %s whose focus ring is checked" % target)
        continue
    path, box = ring_shots[target]
    n = changed(unfocused, unfocused_at[target], path, box)
    print("focus ring of the %s after Tab: %d pixels changed" % (target, n))
    if n < 20:
        problem("the %s shows no focus ring after Tab (%d pixels changed)" % (target, n))
if "fader" in ring_shots:
    fader = next(s for s in stops if part_of(s) == "strip MAIN OUT" and s.name == "Fader")
    x, y, w, h = extents(fader)
    before = len(focus_events)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1",
                    "mousemove", "5", "5"], check=True)
    clicked = pump(2, lambda: len(focus_events) > before)
    pump(0.5)
    n = changed(unfocused, unfocused_at["fader"], shot("keyboard-fader-clicked"), extents(fader))
    print("fader after a click (%s): %d pixels changed" %
          ("it took the focus" if clicked else "it took no focus", n))
    if n > 4:
        problem("the fader shows a focus ring after a click (%d pixels changed)" % n)
    if clicked:
        current = ident(focus_events[-1])


# --- Keys on each kind of control, the settings file showing the result.
def focus_on(where, name):
    """Tabs to the control named `name` in part `where`; the control, or None."""
    target = next((s for s in stops if part_of(s) == where and s.name == name), None)
    if target is None:
        problem("no Tab stop %r in %s to try keys on" % (name, where))
        return None
    return tab_to(target)


def tab_to(target):
    """Tabs forwards or backwards, whichever is shorter, to a stop of the round."""
    global current
    place = next(i for i, s in enumerate(stops) if ident(s) == ident(target))
    here = next((i for i, s in enumerate(stops) if ident(s) == current), -1)
    forward = (place - here) % len(stops) if here >= 0 else place + 1
    if forward <= len(stops) - forward:
        keys = ["Tab"] * forward
    else:
        keys = ["shift+Tab"] * (len(stops) - forward)
    if keys:
        key(*keys)
    if not pump(5, lambda: focus_events and ident(focus_events[-1]) == ident(target)):
        problem("Tab did not bring the focus to %s" % label(target))
        return None
    current = ident(target)
    return target


def press(obj, keyname, expected, within=0):
    """Presses a key on an adjustable control: its value must become `expected` (give or take
    `within`: it reads in whole percent) and a listener must hear of the change."""
    before = value_events.count(ident(obj))
    key(keyname)
    heard = pump(3, lambda: value_events.count(ident(obj)) > before and abs(value(obj) - expected) <= within)
    got = value(obj)
    print("  %s on %s: %g%s" % (keyname, label(obj), got, "" if heard else " (no value change heard)"))
    if abs(got - expected) > within:
        problem("%s on %s gave %g, not %g" % (keyname, label(obj), got, expected))
    elif not heard:
        problem("%s on %s told no listener of the new value %g" % (keyname, label(obj), got))


# What the settings file must show once the edit delay's save has run; checked together, so
# the keys on many controls wait for one save.
expected_file = []


def expect(what, read, expected):
    expected_file.append((what, read, expected))


def check_file(seconds=5):
    def holds(read, expected):
        try:
            got = read(settings())
        except (KeyError, IndexError, TypeError):
            return False
        if callable(expected):
            return expected(got)
        if isinstance(expected, float):
            return isinstance(got, (int, float)) and abs(got - expected) < 1e-4
        return got == expected
    pump(seconds, lambda: all(holds(r, e) for _, r, e in expected_file))
    for what, read, expected in expected_file:
        if not holds(read, expected):
            try:
                got = read(settings())
            except (KeyError, IndexError, TypeError):
                got = "nothing"
            problem("%s: the settings file shows %r" % (what, got))
        else:
            print("  saved: %s" % what)
    expected_file.clear()


def another_window():
    listing = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "vessik"],
                             capture_output=True, text=True).stdout.split()
    return [w for w in listing if w != WID]


def escape_returns_to(button, what):
    """Escape closes what `button` opened and gives the focus back to it."""
    global current
    before = len(focus_events)
    key("Escape")
    if not pump(3, lambda: not another_window()):
        problem("Escape did not close %s" % what)
    if not pump(3, lambda: button.getState().contains(pyatspi.STATE_FOCUSED)):
        problem("after Escape closed %s the focus is on %s, not its button" %
                (what, label(focus_events[-1]) if len(focus_events) > before else "what had it before"))
    current = ident(button)


def source(n):
    ids = sorted(k for k in settings().get("sources", {}) if k != "system")
    return ids[n]


print("keys tried:")
# A menu button: Return opens its menu, Escape closes it.
menu = focus_on("top bar", "Desk Speakers")
if menu is not None:
    key("Return")
    if not pump(3, another_window):
        problem("Return on the Desk Speakers menu button opened no menu")
    else:
        print("  Return on the Desk Speakers menu button opened its menu")
        escape_returns_to(menu, "the Desk Speakers menu")

# The analyser settings: Return opens them, a key changes one, Escape closes them.
button = focus_on("spectrum panel", "Analyser settings")
if button is not None:
    spectrum = settings().get("spectrum")
    before = len(focus_events)
    key("Return")
    if not pump(3, another_window):
        problem("Return on the analyser settings button opened nothing")
    else:
        if not pump(2, lambda: len(focus_events) > before and part_of(focus_events[-1]) is None):
            tab()
        inside = focus_events[-1] if len(focus_events) > before else None
        # The band count and its smoothing: a key moves each, and a screen reader hears it.
        for _ in range(40):
            if inside is None or part_of(inside) is not None:
                problem("the focus did not go into the analyser settings")
                break
            if inside.getRole() == pyatspi.ROLE_SLIDER and inside.name in ("Bands", "Band smoothing"):
                heard = len(value_events)
                key("Up")
                told = pump(3, lambda: ident(inside) in value_events[heard:])
                print("  in the analyser settings: Up on %s, %s" %
                      (label(inside), "told, now %g" % value(inside) if told else "nothing told"))
                if not told:
                    problem("Up on %s in the analyser settings told no listener" % label(inside))
                if inside.name == "Band smoothing":
                    break
            inside = tab()
        expect("the analyser settings changed by a key", lambda s: s["spectrum"] != spectrum, True)
        escape_returns_to(button, "the analyser settings")

# A knob: 2 percent a step, 10 a page.
knob = focus_on("strip System", "FX")
if knob is not None:
    for k, v in (("Up", 2), ("Prior", 12), ("Down", 10)):
        press(knob, k, v, within=1)
    expect("the System source's FX send at 0.10", lambda s: s["sources"]["system"]["fxSend"], 0.10)

# The pan: 2 percent of its range a step, 10 a page.
pan = focus_on("strip In 1", "Pan")
if pan is not None:
    for k, v in (("Right", 4), ("Right", 8), ("Next", -12)):
        press(pan, k, v)
    expect("In 1's pan at -0.12", lambda s: s["sources"][source(0)]["pan"], -0.12)

# A chip and a send: Space toggles them. The interface's inputs start muted.
mute = focus_on("strip In 1", "MUTE")
muted = mute is not None and mute.getState().contains(pyatspi.STATE_CHECKED)
if mute is not None:
    key("space")
    expect("In 1's MUTE %s after Space" % ("off" if muted else "on"),
           lambda s: s["sources"][source(0)]["muted"], not muted)
if focus_on("strip In 1", "1\u20132") is not None:
    key("space")
    expect("In 1's send to 1\u20132 off after Space", lambda s: s["sources"][source(0)]["sends"], [False, True])

# A fader: 2 percent of travel a step, five steps a page, the ends; clamped at the top.
fader = focus_on("strip MAIN OUT", "Fader")
if fader is not None:
    start = value(fader)
    for k, v, within in (("Up", start + 2, 1), ("Prior", start + 12, 1), ("Down", start + 10, 1),
                         ("Home", 0, 0), ("End", 100, 0)):
        press(fader, k, v, within)
    key("Up")
    pump(0.5)
    if value(fader) != 100:
        problem("Up at the top moved MAIN OUT's fader to %g" % value(fader))
    expect("MAIN OUT's gain above 0 dB at the fader's top", lambda s: s["pairs"][0]["gainDB"],
           lambda g: isinstance(g, (int, float)) and g > 0)

if focus_on("strip LINE OUT", "SPEC") is not None:
    key("space")
    expect("LINE OUT's SPEC on after Space", lambda s: s["pairs"][1]["toSpectrum"], True)
check_file()

# Return presses a chip and a rack device's power (the first of its hover controls).
if focus_on("strip In 1", "MUTE") is not None:
    key("Return")
    expect("In 1's MUTE %s again after Return" % ("on" if muted else "off"),
           lambda s: s["sources"][source(0)]["muted"], muted)
power = next((s for s in stops if part_of(s) == "device RV4" and in_hover_pill(s)), None)
if power is None:
    problem("no power control of the RV4 device to try keys on")
elif tab_to(power) is not None:
    key("space")
    expect("the RV4 bypassed after Space on its power", lambda s: s["fxChain"][0]["enabled"], False)
    check_file()
    key("Return")
    expect("the RV4 on again after Return on its power", lambda s: s["fxChain"][0]["enabled"], True)

# An open device's fold chip.
if focus_on("device EQ5", "Close") is not None:
    key("space")
    expect("the EQ5 folded after Space on its chip", lambda s: s["fxChain"][2]["expanded"], False)
    check_file()
    key("Return")
    expect("the EQ5 open again after Return on its chip", lambda s: s["fxChain"][2]["expanded"], True)
check_file()

print("keys done after %.1f s" % (time.time() - started))
if problems:
    print("%d problems" % len(problems))
    sys.exit(1)
print("the window works from the keyboard")
