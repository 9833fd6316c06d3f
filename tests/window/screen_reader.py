"""The program's window as a screen reader finds it, through AT-SPI: for the accessible names
test and for the device lab's window reader (tests/devices/guest/window.py)."""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402,F401  (the callers' Atspi, initialised by them)

# GTK names the application by its program name, which the program sets to its desktop id
# (SENSOR433_APP_ID in CMakeLists.txt; docs/desktop-and-install.md).
PROGRAM_NAME = "arpa.home.sensor433"


def find_application():
    """The program's application on the accessibility bus, or None while it has none."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == PROGRAM_NAME:
            return app
    return None


def walk(node):
    """`node` and everything under it."""
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def text_of(node):
    """The text that `node` shows, or None when it shows none."""
    if "Text" not in node.get_interfaces():
        return None
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
