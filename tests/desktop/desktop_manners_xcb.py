"""The launcher's desktop manners on X11, as paths for desktop_kit.main: the
hand-over finishes the desktop's startup sequence and raises the window, the
window comes back where it was, it carries its own icon, and the keyboard focus
starts on Play and follows the button that acts on what runs.

Startup-notification messages are client messages to the root window, which
xprop cannot show; they are read here through Xlib (ctypes), as a desktop's
launch feedback reads them. What xprop can show (the active window, the
window's startup id and icon) is read with xprop.
"""

import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import time

from desktop_kit import DEADLINE, App, Failure, SCREEN, geometry, run, wait_for

PROPERTY_CHANGE_MASK = 1 << 22
CLIENT_MESSAGE = 33


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class StartupMessages:
    """Everything sent to the root window as _NET_STARTUP_INFO(_BEGIN), joined into messages."""

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure(f"cannot open {display} with Xlib")
        self.begin = x.XInternAtom(self.display, b"_NET_STARTUP_INFO_BEGIN", 0)
        self.more = x.XInternAtom(self.display, b"_NET_STARTUP_INFO", 0)
        x.XSelectInput(self.display, x.XDefaultRootWindow(self.display), PROPERTY_CHANGE_MASK)
        x.XFlush(self.display)
        self.messages = []
        self.partial = {}

    def poll(self):
        event = _Event()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))
            if event.type != CLIENT_MESSAGE or event.xclient.message_type not in (self.begin, self.more):
                continue
            window = event.xclient.window
            if event.xclient.message_type == self.begin:
                self.partial[window] = b""
            piece = ctypes.string_at(ctypes.addressof(event.xclient.data), 20)
            self.partial[window] = self.partial.get(window, b"") + piece
            if b"\0" in self.partial[window]:
                self.messages.append(self.partial.pop(window).split(b"\0", 1)[0].decode(errors="replace"))
        return self.messages

    def close(self):
        self.x.XCloseDisplay(self.display)


def active_window():
    out = run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False)
    match = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(match.group(1), 16) if match else None


def window_icons(window):
    """The pictures in the window's _NET_WM_ICON: {(width, height): [ARGB, ...]}."""
    out = run(["xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON"], check=False)
    if "=" not in out:
        return {}
    numbers = [int(n) for n in re.findall(r"\d+", out.split("=", 1)[1])]
    icons, at = {}, 0
    while at + 2 <= len(numbers):
        width, height = numbers[at], numbers[at + 1]
        icons[(width, height)] = numbers[at + 2:at + 2 + width * height]
        at += 2 + width * height
    return icons


def png_pixels(path):
    """A PNG's pixels as ARGB numbers, through ImageMagick."""
    data = run(["convert", str(path), "-depth", "8", "rgba:-"], binary=True)
    return [(data[i + 3] << 24) | (data[i] << 16) | (data[i + 1] << 8) | data[i + 2] for i in range(0, len(data), 4)]


def same_opaque(shown, wanted):
    """Equal where the picture is opaque (edges may round differently through premultiplying)."""
    pairs = [(a, b) for a, b in zip(shown, wanted) if (b >> 24) == 0xFF]
    return len(shown) == len(wanted) and pairs and all(a == b for a, b in pairs)


def startup_finished_on_hand_over(suite):
    """A second start with the desktop's startup id: the running window comes to the
    front, carries the id, and the startup sequence ends. Once from a second start on
    X11, and once from one that has no X connection, so that only the running launcher
    can end it."""
    os.environ.pop("DESKTOP_STARTUP_ID", None)
    app = App(suite, "startup")
    messages = StartupMessages(os.environ["DISPLAY"])
    try:
        for platform in ("xcb", "offscreen"):
            ident = f"lv-desktop-{platform}-{os.getpid()}_TIME{int(time.monotonic() * 1000) & 0xFFFFFFF}"
            run(["xdotool", "windowminimize", "--sync", str(app.window)], check=False)
            wait_for(lambda: active_window() != app.window, "the window to lose the focus")
            env = dict(os.environ, DESKTOP_STARTUP_ID=ident, QT_QPA_PLATFORM=platform)
            second = subprocess.run([suite.program], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
            if second.returncode != 0:
                raise Failure(f"the second start ({platform}) exited {second.returncode}: {second.stderr.decode(errors='replace')}")
            wait_for(lambda: f"remove: ID={ident}" in messages.poll(),
                     f"the startup sequence {ident} to be finished (heard: {messages.messages})")
            wait_for(lambda: active_window() == app.window, f"the window to be active after a hand-over from {platform}")
            if ident not in run(["xprop", "-id", str(app.window), "_NET_STARTUP_ID"], check=False):
                raise Failure("the raised window does not carry the start's startup id")
        if not app.running():
            raise Failure("the running launcher is gone")
    finally:
        messages.close()
    app.key("ctrl+q")
    app.wait_exit()


def window_comes_back_where_it_was(suite):
    try:
        remembered_and_clamped(suite)
    finally:
        forget_window_place(suite)


def remembered_and_clamped(suite):
    app = App(suite, "memory-first")
    wanted = (260, 140, 700, 840)
    run(["xdotool", "windowsize", "--sync", str(app.window), str(wanted[2]), str(wanted[3])], check=False)
    run(["xdotool", "windowmove", "--sync", str(app.window), str(wanted[0]), str(wanted[1])], check=False)
    wait_for(lambda: geometry(app.window)[2:] == wanted[2:], f"the window to take the size {wanted[2:]}")
    placed = geometry(app.window)
    app.key("ctrl+q")
    app.wait_exit()

    again = App(suite, "memory-again")
    wait_for(lambda: geometry(again.window) == placed,
             f"the window to come back at {placed} (it is at {geometry(again.window)})")

    # Mostly off the right edge: the next start puts it back on the screen, whole.
    run(["xdotool", "windowmove", "--sync", str(again.window), str(SCREEN[0] - 120), "300"], check=False)
    wait_for(lambda: geometry(again.window)[0] > SCREEN[0] - 200, "the window to move off the edge")
    again.key("ctrl+q")
    again.wait_exit()
    third = App(suite, "memory-clamped")

    def inside():
        x, y, width, height = geometry(third.window)
        return x >= 0 and y >= 0 and x + width <= SCREEN[0] and y + height <= SCREEN[1]
    wait_for(inside, f"the window to come back inside the screen (it is at {geometry(third.window)})")
    third.key("ctrl+q")
    third.wait_exit()


def forget_window_place(suite):
    """The paths after this one start with the window at its default place again."""
    settings = suite.scratch / "config/Lanternvale/Lanternvale Platformer.conf"
    if settings.exists():
        lines = settings.read_text().splitlines()
        settings.write_text("".join(line + "\n" for line in lines if not line.startswith("windowGeometry=")))


def window_icon_from_theme_or_built_in(suite):
    shipped = suite.repo / "data/icons/64/lanternvale-platformer.png"
    app = App(suite, "icon-built-in")
    icons = wait_for(lambda: window_icons(app.window), "the window to carry an icon")
    if (64, 64) not in icons or not same_opaque(icons[(64, 64)], png_pixels(shipped)):
        raise Failure(f"the window's icon is not the launcher's own (sizes {sorted(icons)})")
    app.key("ctrl+q")
    app.wait_exit()

    # An icon theme that has the launcher's icon: the installed one is used.
    theme = suite.data / "icons/hicolor/48x48/apps"
    theme.mkdir(parents=True)
    installed = theme / "lanternvale-platformer.png"
    run(["convert", "-size", "48x48", "xc:#00C000", str(installed)])
    try:
        app = App(suite, "icon-theme")
        icons = wait_for(lambda: window_icons(app.window), "the window to carry an icon")
        if (48, 48) not in icons or not same_opaque(icons[(48, 48)], png_pixels(installed)):
            raise Failure(f"the window's icon is not the installed theme's (sizes {sorted(icons)})")
        app.key("ctrl+q")
        app.wait_exit()
    finally:
        installed.unlink()


def focus_follows_the_acting_button(suite):
    """Real keys only: Play has the focus at once, Tab never stops on the scroll area,
    and after Play the focus is on Cancel, then on Stop, then on Play again."""
    # From nothing installed, whatever the paths before left, so that Play sets up first.
    shutil.rmtree(suite.data / "Lanternvale Platformer", ignore_errors=True)
    app = App(suite, "focus")
    app.wait_text("statusTitle", "Not downloaded")
    wait_for(lambda: app.focused() == ["playButton"], f"Play to have the focus (it is on {app.focused()})")
    seen = []
    for _ in range(12):
        app.focus_step("Tab")
        seen.append(tuple(app.focused()))
    if any("contentView" in names or not names for names in seen):
        raise Failure(f"Tab stopped on the scroll area or on nothing: {seen}")
    wait_for(lambda: _tab_until(app, "playButton"), "Tab to come back to Play", step=0)

    suite.host.mode = "slow"
    app.key("Return")
    wait_for(lambda: app.focused() == ["cancelButton"], f"the focus to move to Cancel (it is on {app.focused()})")
    app.key("space")
    wait_for(lambda: (app.find("playButton") or {}).get("enabled") and app.focused() == ["playButton"],
             f"Cancel by Space to give the focus back to Play (it is on {app.focused()})")
    suite.host.mode = "ok"
    app.key("Return")
    app.wait_text("statusTitle", "Playing")
    # The game's window has the focus now; the launcher's keeps Stop as its focus for
    # when the user comes back to it (app.key activates it first, as Alt+Tab does).
    focus_widget = lambda: (app.windows(kind="MainWindow") or [{}])[0].get("focusWidget")
    wait_for(lambda: focus_widget() == "stopButton", f"the focus to move to Stop (it is on {focus_widget()})")
    app.key("space")
    wait_for(lambda: not suite.games(), "Stop by Space to end the game")
    app.wait_text("statusTitle", "Ready")
    wait_for(lambda: app.focused() == ["playButton"], f"the focus to come back to Play (it is on {app.focused()})")
    app.key("ctrl+q")
    app.wait_exit()


def _tab_until(app, name):
    app.focus_step("Tab")
    return app.focused() == [name]


def paths(suite):
    def bound(case):
        path = lambda: case(suite)  # noqa: E731
        path.__name__ = case.__name__
        return path
    return [bound(case) for case in (startup_finished_on_hand_over, window_comes_back_where_it_was,
                                     window_icon_from_theme_or_built_in, focus_follows_the_acting_button)]
