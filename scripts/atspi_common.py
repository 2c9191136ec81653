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
