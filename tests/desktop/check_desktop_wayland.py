#!/usr/bin/env python3
"""The real program on a real Wayland compositor: weston, with Xwayland for the
game, and Qt's Wayland platform plugin chosen the way a Wayland session chooses it
(WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland, QT_QPA_PLATFORM unset).

Real key presses: weston's headless back end has no input devices, and Debian's
weston ships neither its test plug-in nor the virtual-keyboard protocol (so wtype
cannot type into it). Weston's X11 back end can: it runs as one window on an
X server of the test's own (Xvfb) and turns the key events that window receives
into Wayland keyboard events for the focused Wayland window. Keys are pressed
with XTest (xdotool) on that X server; the launcher itself has no X connection
of its own but Xwayland's, which is only for the game.

Walked here: the window is a native Wayland window; Tab, Shift+Tab, Return,
Space, Escape and Ctrl+Q, and weston's Super+Tab to come back from the game; a second start hands over (with an activation token)
and exits; Play starts the windowed Godot through Xwayland, and Ctrl+Q asks
before it ends the game.

Usage: check_desktop_wayland.py PROGRAM REPO
Exit 77 (skip) only when a tool it needs is not installed.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import desktop_kit as desktop  # noqa: E402
from desktop_kit import DEADLINE, App, Failure, Suite, TITLE, run, wait_for  # noqa: E402

SKIP = 77
QT_WAYLAND = Path("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so")
TOOLS = ["Xvfb", "weston", "Xwayland", "xdotool", "xwininfo", desktop.ENGINE]
SIZE = (1600, 1000)


class Compositor:
    """Xvfb, and weston on it as one window, with Xwayland."""

    def __init__(self, scratch):
        self.scratch = scratch
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SIZE[0] + 100}x{SIZE[1] + 100}x24",
                                      "-nolisten", "tcp"], pass_fds=[write], stdout=subprocess.DEVNULL,
                                     stderr=open(scratch / "xvfb.log", "wb"))
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.seat_display = ":" + number
        self.runtime = scratch / "runtime"
        self.runtime.mkdir(mode=0o700)
        self.socket = f"lv-wayland-{os.getpid()}"
        self.log = scratch / "weston.log"
        config = scratch / "weston.ini"
        # No screen lock and no on-screen keyboard: nothing may take the keys.
        config.write_text("[core]\nidle-time=0\n[shell]\nlocking=false\n[input-method]\npath=\n")
        env = dict(os.environ, DISPLAY=self.seat_display, XDG_RUNTIME_DIR=str(self.runtime))
        env.pop("WAYLAND_DISPLAY", None)
        self.weston = subprocess.Popen(["weston", "--backend=x11-backend.so", "--xwayland", f"--socket={self.socket}",
                                        f"--width={SIZE[0]}", f"--height={SIZE[1]}", f"--config={config}", f"--log={self.log}"],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)

        def ready():
            text = self.log.read_text(errors="replace") if self.log.exists() else ""
            x = re.search(r"xserver listening on display (:\d+)", text)
            window = re.search(r"x11 output \d+x\d+, window id (\d+)", text)
            if self.weston.poll() is not None:
                raise Failure(f"weston ended: {text[-2000:]}")
            return (x.group(1), int(window.group(1))) if x and window and (self.runtime / self.socket).exists() else None
        self.xwayland_display, self.output_window = wait_for(ready, "weston and Xwayland")

    def focus(self):
        """Gives weston's window the X keyboard focus, so that the keys reach the compositor."""
        self.seat(["xdotool", "windowfocus", "--sync", str(self.output_window)], check=False)

    def seat(self, command, check=True):
        result = subprocess.run(command, env=dict(os.environ, DISPLAY=self.seat_display), capture_output=True, timeout=DEADLINE)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def xwayland(self, command):
        return subprocess.run(command, env=dict(os.environ, DISPLAY=self.xwayland_display), capture_output=True,
                              timeout=DEADLINE).stdout.decode(errors="replace")

    def session_environment(self):
        env = dict(os.environ, WAYLAND_DISPLAY=self.socket, XDG_RUNTIME_DIR=str(self.runtime), XDG_SESSION_TYPE="wayland",
                   DISPLAY=self.xwayland_display)
        env.pop("QT_QPA_PLATFORM", None)
        return env

    def close(self):
        for process in (self.weston, self.xvfb):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()


class WaylandApp(App):
    """The program on the Wayland session; its window is found through its probe."""

    def __init__(self, suite, compositor, name):
        self.suite = suite
        self.compositor = compositor
        self.name = name
        self.probe = suite.scratch / f"probe-{name}.json"
        self.output = suite.scratch / f"app-{name}.log"
        env = dict(compositor.session_environment(), LANTERNVALE_UI_PROBE=str(self.probe))
        self.process = subprocess.Popen([suite.program], env=env, stdin=subprocess.DEVNULL,
                                        stdout=open(self.output, "wb"), stderr=subprocess.STDOUT)
        suite.apps.append(self)
        self.window = wait_for(lambda: self.find_window(TITLE), "the launcher's window")
        self.widget("statusTitle")

    def platform(self):
        try:
            return json.loads(self.probe.read_text(encoding="utf-8")).get("platform")
        except (OSError, ValueError):
            return None

    def find_window(self, title):
        return any(w["title"] == title and w["class"] == "MainWindow" for w in self.snapshot()) or None

    def key(self, *keys, window=None):
        self.compositor.focus()
        self.come_back()
        self.compositor.seat(["xdotool", "key", "--clearmodifiers", *keys])

    def come_back(self):
        """Makes a window of ours the focused one, as the user does with weston's window
        switcher (Super+Tab) when the game's window has the focus."""
        ours = lambda: any(w["active"] for w in self.snapshot())  # noqa: E731
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            try:
                return wait_for(ours, "a window of ours to be active", timeout=3)
            except Failure:
                self.compositor.seat(["xdotool", "key", "super+Tab"])
        raise Failure("timed out waiting for a window of ours to be active (Super+Tab did not bring one back)")

    def focused(self):
        return [w["name"] for window in self.snapshot() for w in window["widgets"] if w["focus"]]


def press_until(app, key, condition, what):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        app.key(key)
        try:
            return wait_for(condition, what, timeout=6)
        except Failure:
            pass
    raise Failure(f"timed out waiting for {what} (the focus is on {app.focused()})")


def native_window_and_keys(suite, compositor):
    app = WaylandApp(suite, compositor, "keys")
    app.wait_text("statusTitle", "Not downloaded")
    if app.platform() != "wayland":
        raise Failure(f"the launcher runs on {app.platform()!r}, not natively on Wayland")
    xwindows = compositor.xwayland(["xdotool", "search", "--pid", str(app.process.pid)]).split()
    if xwindows:
        raise Failure(f"the launcher made X11 windows on Xwayland: {xwindows}")
    wait_for(lambda: app.focused() == ["playButton"], f"Play to have the focus (it is on {app.focused()})")

    # On a loaded machine weston may hand the keyboard to the window only after
    # a first key went elsewhere: a key that changed nothing is pressed again.
    press_until(app, "Tab", lambda: app.focused() and app.focused() != ["playButton"], "Tab to move the focus on")
    press_until(app, "shift+Tab", lambda: app.focused() == ["playButton"], "Shift+Tab to come back to Play")

    # The Settings sheet by keys: Tab to "Settings…", Space opens it, Escape closes it.
    for _ in range(20):
        if app.focused() == ["settingsButton"]:
            break
        app.focus_step("Tab")
    else:
        raise Failure("Tab never reached Settings\u2026")
    app.key("space")
    app.widget("settingsTitle")
    app.key("Escape")
    wait_for(lambda: not app.windows(title="Settings"), "Escape to close Settings")

    # Return presses the focused button: "Settings…" opens the sheet and nothing downloads.
    suite.host.mode = "broken"
    wait_for(lambda: app.focused() == ["settingsButton"], f"the focus to come back to Settings… ({app.focused()})",
             timeout=30)
    app.key("Return")
    app.widget("settingsTitle")
    if app.find("failureText") or app.text("statusTitle") != "Not downloaded":
        raise Failure("Return on Settings… started a download")
    app.key("Escape")
    wait_for(lambda: not app.windows(title="Settings"), "Escape to close Settings")

    # Elsewhere Return is Play: with the code host answering 404, the setup fails at once,
    # and the failure report takes the focus.
    press_until(app, "shift+Tab", lambda: app.focused() == ["playButton"], "Shift+Tab to come back to Play")
    app.key("Return")
    app.widget("failureText")
    wait_for(lambda: "failureText" in app.focused(), f"the failure report to take the focus ({app.focused()})", timeout=30)
    suite.host.mode = "ok"

    app.key("ctrl+q")
    if app.wait_exit() != 0:
        raise Failure("Ctrl+Q: the launcher did not end cleanly")


def second_start_hands_over(suite, compositor):
    app = WaylandApp(suite, compositor, "hand-over")
    app.wait_text("statusTitle", "Not downloaded")
    env = dict(compositor.session_environment(), XDG_ACTIVATION_TOKEN="lv-test-token")
    second = subprocess.run([suite.program], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
    if second.returncode != 0:
        raise Failure(f"the second start exited {second.returncode}: {second.stderr.decode(errors='replace')}")
    time.sleep(1)
    if not app.running():
        raise Failure("the running launcher is gone after the hand-over")
    if len(app.windows(kind="MainWindow")) != 1:
        raise Failure(f"{len(app.windows(kind='MainWindow'))} main windows after the hand-over")
    wait_for(lambda: any(w["active"] for w in app.windows(kind="MainWindow")), "the window to be active")
    app.key("ctrl+q")
    app.wait_exit()


def play_through_xwayland(suite, compositor):
    app = WaylandApp(suite, compositor, "play")
    app.wait_text("statusTitle", "Not downloaded")
    app.key("Return")
    app.wait_text("statusTitle", "Playing")

    def game_window():
        for pid in suite.games():
            ids = compositor.xwayland(["xdotool", "search", "--onlyvisible", "--pid", str(pid)]).split()
            if ids:
                return ids[0]
        return None
    window = wait_for(game_window, f"the game's window on Xwayland (games: {suite.games()})")
    info = compositor.xwayland(["xwininfo", "-id", window])
    if "IsViewable" not in info:
        raise Failure(f"the game's window is not shown: {info}")

    app.key("ctrl+q")
    if app.alert()["text"] != "Quit and close the game?":
        raise Failure(f"Ctrl+Q while playing asked {app.alert()['text']!r}")
    app.key("Escape")
    app.no_alert()
    time.sleep(1)
    if not app.running() or not suite.games():
        raise Failure("declining the question ended the launcher or the game")
    app.key("ctrl+q")
    app.alert()
    app.key("Return")
    app.wait_exit()
    wait_for(lambda: not suite.games(), "the game to end with the launcher")


# A settings portal that answers "dark" for the colour scheme, on a private session bus.
DARK_PORTAL = r"""
from gi.repository import Gio, GLib
XML = ('<node><interface name="org.freedesktop.portal.Settings">'
       '<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>'
       '<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>'
       '</interface></node>')
interface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
def call(connection, sender, path, name, method, arguments, invocation):
    if tuple(arguments.unpack()) != ("org.freedesktop.appearance", "color-scheme"):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such key")
        return
    value = GLib.Variant("u", 1)
    invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", value) if method == "Read" else value,)))
def bus_acquired(connection, name):
    connection.register_object("/org/freedesktop/portal/desktop", interface, call, None, None)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", 0, bus_acquired,
                 lambda *_: print("ready", flush=True), None)
GLib.MainLoop().run()
"""
LIGHT_WINDOW = bytes((0xEF, 0xEF, 0xEF))
DARK_WINDOW = bytes((0x2A, 0x2E, 0x32))


def dark_title_bar(suite, compositor):
    """The desktop prefers dark: the title bar Qt draws itself turns dark with the window."""
    scratch = suite.scratch
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    address = bus.stdout.readline().decode().strip()
    saved = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    portal = None
    try:
        (scratch / "dark_portal.py").write_text(DARK_PORTAL)
        portal = subprocess.Popen(["/usr/bin/python3", str(scratch / "dark_portal.py")], stdout=subprocess.PIPE,
                                  env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address))
        if portal.stdout.readline().strip() != b"ready":
            raise Failure("the settings portal did not start")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        app = WaylandApp(suite, compositor, "dark")

        def pixels(colour):
            result = subprocess.run(["import", "-window", str(compositor.output_window), "-depth", "8", "rgb:-"],
                                    env=dict(os.environ, DISPLAY=compositor.seat_display), capture_output=True, timeout=60)
            data = result.stdout
            return sum(1 for i in range(0, len(data) - 2, 3) if data[i:i + 3] == colour)
        wait_for(lambda: pixels(DARK_WINDOW) > 50000, "the window to turn dark", timeout=60, step=1)
        # Qt's light window colour is nowhere in the dark palette: what is left of it is a light title bar.
        wait_for(lambda: pixels(LIGHT_WINDOW) < 500, "the title bar to turn dark", timeout=30, step=1)
        app.key("ctrl+q")
        app.wait_exit()
    finally:
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = saved
        for process in (portal, bus):
            if process:
                process.terminate()
                process.wait(10)


def report(app):
    print("  windows: " + json.dumps([{k: w[k] for k in ("title", "class", "active")} for w in app.snapshot()]))


def main(argv):
    program, repo = argv[1], argv[2]
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if not QT_WAYLAND.exists():
        missing.append("qt6-wayland")
    if missing:
        print("missing: " + " ".join(missing))
        return SKIP
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    scratch = Path(tempfile.mkdtemp(prefix="lv-wayland-"))
    compositor = suite = None
    failures = []
    try:
        suite = Suite(program, repo, scratch)
        compositor = Compositor(scratch)
        failures = desktop.run_paths(suite, (native_window_and_keys, second_start_hands_over, play_through_xwayland, dark_title_bar),
                                     lambda path: path(suite, compositor), report)
    finally:
        if suite:
            suite.close()
        if compositor:
            compositor.close()
        if os.environ.get("LV_DESKTOP_KEEP"):
            print(f"kept {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    print("every path works on Wayland")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
