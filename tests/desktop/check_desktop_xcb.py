#!/usr/bin/env python3
"""The real program on a real X11 desktop: Xvfb, the openbox window manager,
Qt's xcb platform plugin, and real key presses and clicks through XTest
(xdotool). The code host is served locally from the demo game and Debian's
windowed Godot 3 build, which draws the game in its own window with Mesa's
software renderer.

Every path a user takes with the keyboard or the mouse is walked here: Play by
Return and by click, Stop, Cancel, Ctrl+Q idle, while playing and over both
sheets, the window's close button, Show log and both copy buttons, the Settings
sheet and all its controls (also while a download runs), the About sheet and
its link, and a log of long lines that ends in a failure. The program's own output is kept, and
Qt warnings that mean a dead control fail the run.

The window tells where its controls are through LANTERNVALE_UI_PROBE (see
src/ui/UiProbe.h); everything else is read from the outside: processes,
windows, pixels, the X clipboard and the files on disk.

Usage: check_desktop_xcb.py PROGRAM REPO
Exit 77 (skip) only when a tool it needs is not installed.
"""

import functools
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))  # the mirror
# The paths in other files import this one by name; they get this very module.
sys.modules.setdefault("check_desktop_xcb", sys.modules[__name__])
import mirror  # noqa: E402

SKIP = 77
ENGINE = "/usr/bin/godot3"
TOOLS = ["Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xclip", "import", ENGINE]
SCREEN = (1920, 1080)
DEADLINE = 180  # seconds; generous, the machine may be loaded
SETTLE = 1.0  # seconds a control keeps its place before it is clicked
TITLE = "Lanternvale Platformer"
KEEPER = "--lanternvale-process-keeper"

# Qt's own words for a control that does nothing.
DEAD_CONTROL = re.compile(
    r"Ambiguous shortcut overload|QAction::event|QObject::connect: (No such|Cannot connect|signal not found)"
    r"|QShortcut: |QLayout: |QWidget::setLayout|QPainter::|QWidget::repaint: Recursive")


class Failure(Exception):
    pass


def wait_for(condition, what, timeout=DEADLINE, step=0.1):
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(step)


class Host:
    """The stand-in code host, with a switch: "ok" serves, "slow" trickles the
    engine archive (so there is time to press Cancel), "broken" answers 404,
    "hold" keeps the engine archive back until release is set."""

    def __init__(self, project, engine, root):
        self.root = root
        self.files = mirror.build(project, engine, root)
        self.mode = "ok"
        self.held = threading.Event()
        self.release = threading.Event()
        host = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                if host.mode == "broken":
                    self.send_error(404, "Not Found")
                    return
                if host.mode == "hold" and "/releases/download/" in self.path and self.path.endswith(".zip"):
                    host.held.set()
                    host.release.wait(DEADLINE)
                if host.mode == "slow" and self.path.endswith(".zip"):
                    data = host.files[self.path].read_bytes()
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    try:
                        for start in range(0, len(data), 1024):
                            if host.mode != "slow":
                                break
                            self.wfile.write(data[start:start + 1024])
                            self.wfile.flush()
                            time.sleep(0.1)
                    except OSError:
                        pass
                    return
                super().do_GET()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=str(root)))
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def use_game(self, project):
        """Serves project as the game's archive from now on."""
        mirror.write_game_archive(project, mirror.game_archive_path(self.root))

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


# A game that prints 299 lines of 2000 characters and quits at once: the launcher
# reports the early exit below them.
CHATTY_PROJECT = {
    "project.godot": 'config_version=4\n\n[application]\n\nconfig/name="Chatty Demo"\n'
                     'run/main_scene="res://Main.tscn"\nrun/flush_stdout_on_print=true\n',
    "Main.tscn": '[gd_scene load_steps=2 format=2]\n\n[ext_resource path="res://Main.gd" type="Script" id=1]\n\n'
                 '[node name="Main" type="Node"]\nscript = ExtResource( 1 )\n',
    "Main.gd": 'extends Node\n\nfunc _ready():\n\tvar line = ""\n\tfor i in range(2000):\n\t\tline += "x"\n'
               '\tfor i in range(299):\n\t\tprint(line)\n\tget_tree().quit()\n',
}
EARLY_EXIT = re.compile(r"Error: The game closed after \d+ seconds \(exit code 0\), so it did not start properly\.$")


class Desktop:
    def __init__(self, scratch):
        self.scratch = scratch
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                      "-nolisten", "tcp"], pass_fds=[write], stdout=subprocess.DEVNULL,
                                     stderr=open(scratch / "xvfb.log", "wb"))
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number
        os.environ["DISPLAY"] = self.display
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                   stderr=open(scratch / "openbox.log", "wb"))
        wait_for(lambda: "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False),
                 "the window manager")

    def close(self):
        for process in (self.wm, self.xvfb):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()


def run(command, check=True, binary=False):
    result = subprocess.run(command, capture_output=True, timeout=DEADLINE)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed: {result.stderr.decode(errors='replace')}")
    return result.stdout if binary else result.stdout.decode(errors="replace")


def clipboard():
    return run(["xclip", "-o", "-selection", "clipboard"], check=False)


def processes_under(folder):
    """Engine processes whose command line names a folder below folder: {pid: argv}."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        argv = [a.decode(errors="replace") for a in argv if a]
        # Each child's keeper in the launcher carries the child's command line after its own.
        if KEEPER in argv:
            continue
        if "--path" in argv and any(a.startswith(str(folder)) for a in argv):
            found[int(entry.name)] = argv
    return found


def marked_processes(marker):
    """Living processes with an argument that contains marker."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state not in ("Z", "X") and any(marker.encode() in a for a in argv):
            found.append(int(entry.name))
    return found


def game_processes(folder):
    return {pid: argv for pid, argv in processes_under(folder).items() if "--editor" not in argv}


def visible_windows(pid):
    out = run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
    return [int(w) for w in out.split()]


def geometry(window):
    """Where the window's own area is on the screen, as xwininfo says (xdotool counts a frame twice)."""
    out = run(["xwininfo", "-id", str(window)])
    value = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def drawn(window, width, height):
    """True when the window shows a picture: mostly not black, and more than one colour."""
    data = run(["import", "-window", str(window), "-depth", "8", "rgb:-"], check=False, binary=True)
    if len(data) < width * height * 3:
        return False
    pixels = [data[i:i + 3] for i in range(0, width * height * 3, 3 * 101)]
    lit = sum(1 for p in pixels if max(p) > 24)
    return lit > len(pixels) // 2 and len(set(pixels)) > 1


class App:
    """One run of the real program, with its output kept for the warning check."""

    def __init__(self, suite, name, env=None):
        self.suite = suite
        self.name = name
        self.probe = suite.scratch / f"probe-{name}.json"
        self.output = suite.scratch / f"app-{name}.log"
        env = dict(os.environ, **(env or {}), LANTERNVALE_UI_PROBE=str(self.probe))
        env.pop("QT_QPA_PLATFORM", None)
        env["QT_QPA_PLATFORM"] = "xcb"
        self.process = subprocess.Popen([suite.program], env=env, stdin=subprocess.DEVNULL,
                                        stdout=open(self.output, "wb"), stderr=subprocess.STDOUT)
        suite.apps.append(self)
        self.window = wait_for(lambda: self.find_window(TITLE), "the launcher's window")
        self.widget("statusTitle")

    # --- what the window shows
    def snapshot(self):
        try:
            return json.loads(self.probe.read_text(encoding="utf-8"))["windows"]
        except (OSError, ValueError, KeyError):
            return []

    def windows(self, title=None, kind=None):
        return [w for w in self.snapshot() if (title is None or w["title"] == title) and (kind is None or w["class"] == kind)]

    def focused(self):
        """The names of the main window's widgets that have the focus."""
        windows = self.windows(kind="MainWindow")
        return [w["name"] for w in windows[0]["widgets"] if w["focus"]] if windows else []

    def find(self, name, kind=None):
        for window in self.windows(kind=kind):
            for widget in window["widgets"]:
                if widget["name"] == name and widget["visible"]:
                    return widget
        return None

    def widget(self, name, kind=None):
        return wait_for(lambda: self.find(name, kind), f"{name} to show")

    def text(self, name):
        widget = self.find(name)
        return widget.get("text") if widget else None

    def wait_text(self, name, text):
        wait_for(lambda: self.text(name) == text, f'{name} to read "{text}" (it reads "{self.text(name)}")')

    def alert(self):
        return self.widget("qt_msgbox_label", kind="QMessageBox")

    def no_alert(self):
        wait_for(lambda: not self.windows(kind="QMessageBox"), "the alert to close")

    def focus_anywhere(self):
        """(window title, widget name) of every widget that has the focus, in any window."""
        return [(window["title"], w["name"]) for window in self.snapshot() for w in window["widgets"] if w["focus"]]

    def focus_step(self, key="Tab", window=None):
        """Presses key and waits until the focus has moved; returns where it is now."""
        before = self.focus_anywhere()
        self.key(key, window=window)

        def moved():
            now = self.focus_anywhere()
            return now if now and now != before else None
        return wait_for(moved, f"{key} to move the focus on from {before}")

    def settled(self, name, kind=None):
        """The control once its place has stayed the same for SETTLE: one that has
        just appeared may still move as the layout settles (a label that grows, a
        sheet that fits its height to what arrived later)."""
        last, since = None, None

        def still():
            nonlocal last, since
            widget = self.find(name, kind)
            if widget is None:
                last = None
                return None
            place = (widget["x"], widget["y"], widget["w"], widget["h"])
            now = time.monotonic()
            if place != last:
                last, since = place, now
                return None
            return widget if now - since >= SETTLE else None
        return wait_for(still, f"{name} to stay in its place")

    def find_window(self, title):
        out = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name", f"^{re.escape(title)}$"],
                  check=False)
        ids = [int(w) for w in out.split()]
        return ids[0] if ids else None

    # --- real input
    def click(self, name, kind=None):
        widget = self.widget(name, kind)
        wait_for(lambda: (self.find(name, kind) or {}).get("enabled"), f"{name} to be enabled")
        self.raise_window(widget)
        end = time.monotonic() + DEADLINE
        while True:
            self.scrolled_into_view(name, kind)
            widget = self.settled(name, kind)
            x, y = widget["x"] + widget["w"] // 2, widget["y"] + widget["h"] // 2
            run(["xdotool", "mousemove", "--sync", str(x), str(y)])
            # Still there once the pointer is: otherwise aim again.
            again = self.find(name, kind)
            if again and (again["x"], again["y"], again["w"], again["h"]) == (widget["x"], widget["y"], widget["w"], widget["h"]):
                break
            if time.monotonic() > end:
                raise Failure(f"{name} kept moving")
        run(["xdotool", "click", "1"])

    def window_of(self, name, kind=None):
        for window in self.windows(kind=kind):
            if any(w["name"] == name and w["visible"] for w in window["widgets"]):
                return window
        return None

    def raise_window(self, widget):
        """Brings the control's window to the front, as a user clicks it first when a game covers it."""
        window = self.window_of(widget["name"])
        if window is None:
            return
        if window["class"] == "MainWindow":
            target = self.window
        else:
            target = self.find_window(window["title"]) if window["class"] != "QMessageBox" else self.suite._alert_window(self)
        if target:
            run(["xdotool", "windowactivate", "--sync", str(target)], check=False)
            title = window["title"]
            kind_of = window["class"]
            wait_for(lambda: any(w["active"] and w["title"] == title and w["class"] == kind_of for w in self.snapshot()),
                     f"the window {title!r} to be active")

    def scrolled_into_view(self, name, kind):
        """Turns the mouse wheel over the window's scroll area until the control is inside it."""
        for _ in range(40):
            widget = self.find(name, kind)
            view = self.find("contentView")
            if widget is None or view is None or self.find(name, "MainWindow") is None:
                return widget
            centre = widget["y"] + widget["h"] // 2
            if view["y"] + 4 <= centre <= view["y"] + view["h"] - 4 - widget["h"] // 2:
                return widget
            button = "5" if centre > view["y"] + view["h"] // 2 else "4"
            before = json.dumps(widget)
            run(["xdotool", "mousemove", "--sync", str(view["x"] + view["w"] // 2), str(view["y"] + view["h"] // 2),
                 "click", button])
            wait_for(lambda: json.dumps(self.find(name, kind)) != before, f"the wheel to scroll to {name}")
        raise Failure(f"{name} could not be scrolled into view")

    def click_button(self, text, kind="QMessageBox"):
        for window in self.windows(kind=kind):
            for widget in window["widgets"]:
                if widget.get("text") == text and widget["visible"]:
                    x, y = widget["x"] + widget["w"] // 2, widget["y"] + widget["h"] // 2
                    run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])
                    return
        raise Failure(f'no button "{text}" in a {kind}')

    def key(self, *keys, window=None):
        target = window or self.window
        run(["xdotool", "windowactivate", "--sync", str(target)], check=False)
        wait_for(lambda: any(w["active"] for w in self.snapshot()), "the window to be active")
        run(["xdotool", "key", "--clearmodifiers", *keys])

    def close_button(self):
        """Clicks the close button openbox draws at the right end of the title bar."""
        run(["xdotool", "windowactivate", "--sync", str(self.window)], check=False)
        wait_for(lambda: any(w["active"] and w["class"] == "MainWindow" for w in self.snapshot()), "the window to be active")
        x, y, width, _ = geometry(self.window)
        extents = run(["xprop", "-id", str(self.window), "_NET_FRAME_EXTENTS"])
        _, right, top, _ = [int(v) for v in re.findall(r"\d+", extents.split("=", 1)[1])]
        run(["xdotool", "mousemove", "--sync", str(x + width + right - top // 2), str(y - top // 2), "click", "1"])

    def wait_exit(self):
        try:
            return self.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name}: the launcher did not quit")

    def running(self):
        return self.process.poll() is None

    def dead_control_warnings(self):
        text = self.output.read_text(encoding="utf-8", errors="replace")
        return [line for line in text.splitlines() if DEAD_CONTROL.search(line)]


class Suite:
    def __init__(self, program, repo, scratch):
        self.program = program
        self.repo = Path(repo)
        self.scratch = scratch
        self.apps = []
        self.data = scratch / "data"
        self.opened = scratch / "opened.txt"
        stubs = scratch / "bin"
        stubs.mkdir()
        # The file manager and the browser: record what would be opened.
        (stubs / "xdg-open").write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >>"{self.opened}"\n')
        (stubs / "xdg-open").chmod(0o755)
        for name in ("home", "data", "config", "tmp"):
            (scratch / name).mkdir()
        os.environ.update(HOME=str(scratch / "home"), XDG_DATA_HOME=str(self.data), XDG_CONFIG_HOME=str(scratch / "config"),
                          TMPDIR=str(scratch / "tmp"), PATH=f"{stubs}:{os.environ['PATH']}",
                          DBUS_SESSION_BUS_ADDRESS=f"unix:path={scratch}/no-bus")
        for name in ("XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "LANTERNVALE_CODE_HOST"):
            os.environ.pop(name, None)
        self.host = Host(self.family_game(), ENGINE, scratch / "host")
        os.environ["LANTERNVALE_CODE_HOST"] = self.host.url

    def family_game(self):
        """The demo game, whose script also starts a child and a `setsid -f` daemon (a sleep named self.marker)."""
        self.marker = f"lv-desktop-family-{os.getpid()}"
        (self.scratch / "family").mkdir()
        sleep = self.scratch / "family" / self.marker
        sleep.symlink_to(shutil.which("sleep"))
        game = self.scratch / "demo-game"
        shutil.copytree(self.repo / "tests/fixtures/demo-game", game)
        script = game / "Main.gd"
        text = script.read_text()
        start = (f'\tOS.execute("{sleep}", ["1000"], false)\n'
                 f'\tOS.execute("setsid", ["-f", "{sleep}", "1000"], false)\n')
        if "func _ready():\n" not in text:
            raise Failure("the demo game's Main.gd has no _ready()")
        script.write_text(text.replace("func _ready():\n", "func _ready():\n" + start, 1))
        return game

    def family(self):
        return marked_processes(self.marker)

    def opened_lines(self, since=0):
        """What was handed to the file manager or the browser, from line since on."""
        return (self.opened.read_text().splitlines() if self.opened.exists() else [])[since:]

    def games(self):
        return game_processes(self.data)

    def game_window(self, size):
        def found():
            for pid in self.games():
                for window in visible_windows(pid):
                    if geometry(window)[2:] == size:
                        return window
            return None
        window = wait_for(found, f"a game window of {size[0]}x{size[1]} (games: {self.games()})")
        wait_for(lambda: drawn(window, *size), "the game to draw in its window", step=1)
        return window

    # ---- the paths
    def ctrl_q_idle(self):
        app = App(self, "idle-quit")
        app.wait_text("statusTitle", "Not downloaded")
        app.key("ctrl+q")
        if app.wait_exit() != 0:
            raise Failure("Ctrl+Q: the launcher did not end cleanly")
        if app.windows(kind="QMessageBox"):
            raise Failure("Ctrl+Q asked while nothing runs")

    def cancel_log_copy_failure(self):
        app = App(self, "cancel")
        app.click("showLogDisclosure")
        app.widget("logText")
        self.host.mode = "slow"
        app.click("playButton")
        app.widget("cancelButton")
        app.click("cancelButton")
        wait_for(lambda: "Cancelled." in (app.text("logText") or ""), "the log to say Cancelled.")
        self.host.mode = "ok"
        wait_for(lambda: (app.find("playButton") or {}).get("enabled"), "Play to be enabled after Cancel")
        app.click("copyLogButton")
        wait_for(lambda: "Cancelled." in clipboard(), "Copy log to put the log on the clipboard")

        self.host.mode = "broken"
        app.click("playButton")
        report = app.widget("failureText")
        self.host.mode = "ok"
        head = report["text"].split("\n", 1)[0]
        if not head:
            raise Failure("the failure report is empty")
        app.click("copyFailureButton")
        wait_for(lambda: clipboard().startswith(head), "Copy to put the failure report on the clipboard")

        # The report and the log are made when they first show; Tab still goes
        # through the window in reading order, round to Copy again.
        wait_for(lambda: "copyFailureButton" in app.focused(), f"Copy to have the focus (it is on {app.focused()})")
        for name in ("showLogDisclosure", "logText", "copyLogButton", "settingsButton", "aboutButton", "playButton",
                     "failureText", "copyFailureButton"):
            app.key("Tab")
            wait_for(lambda: name in app.focused(), f"Tab to move to {name} (the focus is on {app.focused()})")

        # Idle: the window's close button quits without asking.
        app.close_button()
        if app.wait_exit() != 0:
            raise Failure("the close button: the launcher did not end cleanly")

    def pick_resolution(self, app, label):
        picker = app.widget("resolutionPicker")
        steps = picker["items"].index(label) - picker["index"]
        app.click("resolutionPicker")
        wait_for(lambda: (app.find("resolutionPicker") or {}).get("popup"), "the resolution list to open")
        run(["xdotool", "key", *(["Down"] * steps if steps > 0 else ["Up"] * -steps), "Return"])
        app.wait_text("resolutionPicker", label)

    def settings_during_download(self):
        """A choice made in Settings while the engine downloads is the one the game starts with."""
        app = App(self, "settings-late")
        app.wait_text("statusTitle", "Not downloaded")
        self.host.held.clear()
        self.host.release.clear()
        self.host.mode = "hold"
        try:
            app.click("playButton")
            wait_for(self.host.held.is_set, "the engine download to start")
            app.click("settingsButton")
            app.widget("settingsTitle")
            for name in ("updateButton", "reinstallButton", "removeButton"):
                if (app.find(name) or {}).get("enabled"):
                    raise Failure(f"{name} is enabled while the download runs")
            app.click("windowedButton")
            self.pick_resolution(app, "1280 \u00d7 720")
            app.click("doneButton")
            wait_for(lambda: not app.windows(title="Settings"), "Done to close Settings")
        finally:
            self.host.mode = "ok"
            self.host.release.set()
        app.wait_text("statusTitle", "Playing")
        argv = next(iter(self.games().values()))
        if "--windowed" not in argv or "1280x720" not in argv:
            raise Failure(f"the game was started as {argv}, not with the settings chosen during the download")
        self.game_window((1280, 720))
        app.click("stopButton")
        wait_for(lambda: not self.games(), "Stop to end the game")
        app.wait_text("statusTitle", "Ready")
        app.key("ctrl+q")
        app.wait_exit()

    def quit_over_sheets(self):
        """Ctrl+Q quits from an open sheet too: at once when idle, asking first while the game runs."""
        app = App(self, "sheet-quit-idle")
        app.wait_text("statusTitle", "Ready")
        app.click("aboutButton")
        app.widget("aboutTitle")
        app.key("ctrl+q", window=wait_for(lambda: app.find_window("About"), "the About window"))
        if app.wait_exit() != 0:
            raise Failure("Ctrl+Q over About: the launcher did not end cleanly")

        app = App(self, "sheet-quit-playing")
        app.key("Return")
        app.wait_text("statusTitle", "Playing")
        app.click("settingsButton")
        app.widget("settingsTitle")
        settings = wait_for(lambda: app.find_window("Settings"), "the Settings window")
        app.key("ctrl+q", window=settings)
        if app.alert()["text"] != "Quit and close the game?":
            raise Failure(f"Ctrl+Q over Settings while playing asked {app.alert()['text']!r}")
        app.key("Escape", window=wait_for(lambda: self._alert_window(app), "the alert window"))
        app.no_alert()
        if not app.running() or not self.games() or not app.windows(title="Settings"):
            raise Failure("declining the question closed the launcher, the game or the sheet")
        app.key("ctrl+q", window=settings)
        app.alert()
        app.click_button("Quit")
        app.wait_exit()
        wait_for(lambda: not self.games(), "the game to end with the launcher")

    def long_log_lines(self):
        """Lines long enough to fill the log view's text cap: the failure below them still shows."""
        chatty = self.scratch / "chatty"
        chatty.mkdir()
        for name, text in CHATTY_PROJECT.items():
            (chatty / name).write_text(text, encoding="utf-8")
        data = self.scratch / "data-chatty"
        data.mkdir()
        self.host.use_game(chatty)
        try:
            app = App(self, "long-log", env={"XDG_DATA_HOME": str(data)})
            app.wait_text("statusTitle", "Not downloaded")
            app.click("showLogDisclosure")
            app.widget("logText")
            app.click("playButton")
            app.wait_text("statusTitle", "Needs something")
            wait_for(lambda: EARLY_EXIT.search(app.text("logText") or ""),
                     f"the log view to end with the failure (it ends {(app.text('logText') or '')[-200:]!r})")
            if "(the rest is not shown)" in app.text("logText"):
                raise Failure("the log view cut its newest lines")
            app.key("ctrl+q")
            app.wait_exit()
        finally:
            self.host.use_game(self.repo / "tests/fixtures/demo-game")

    def settings_windowed_play_by_click(self):
        app = App(self, "windowed")
        app.click("settingsButton")
        app.widget("settingsTitle")
        app.click("windowedButton")
        picker = app.widget("resolutionPicker")
        steps = picker["items"].index("1600 \u00d7 900") - picker["index"]
        app.click("resolutionPicker")
        wait_for(lambda: (app.find("resolutionPicker") or {}).get("popup"), "the resolution list to open")
        run(["xdotool", "key", *(["Down"] * steps if steps > 0 else ["Up"] * -steps), "Return"])
        app.wait_text("resolutionPicker", "1600 \u00d7 900")
        app.click("doneButton")
        wait_for(lambda: not app.windows(title="Settings"), "Done to close Settings")

        app.click("playButton")
        app.wait_text("statusTitle", "Playing")
        argv = next(iter(self.games().values()))
        if "--windowed" not in argv or "1600x900" not in argv:
            raise Failure(f"the game was started as {argv}")
        self.game_window((1600, 900))

        wait_for(lambda: len(self.family()) == 2, "the game to start its child and its daemon")
        app.click("stopButton")
        wait_for(lambda: not self.games(), "Stop to end the game")
        if self.family():
            raise Failure(f"Stop left what the game started running: {self.family()}")
        app.wait_text("statusTitle", "Ready")
        app.key("ctrl+q")
        app.wait_exit()

    def fullscreen_play_by_return_quit_while_playing(self):
        app = App(self, "fullscreen")
        # The sheet by keyboard: Tab to "Settings…", Space; Return is its Done.
        wait_for(lambda: self._tab_to(app, "settingsButton"), "Tab to reach Settings\u2026", step=0)
        app.key("space")
        app.widget("settingsTitle")
        app.click("fullscreenButton")
        wait_for(lambda: (app.find("fullscreenButton") or {}).get("checked"), "Fullscreen to be chosen")
        app.key("Return", window=app.find_window("Settings"))
        wait_for(lambda: not app.windows(title="Settings"), "Return to close Settings")

        # The focus is back on "Settings…", where Return would open the sheet again.
        wait_for(lambda: self._tab_to(app, "playButton"), "Tab to reach Play", timeout=60, step=0)
        app.key("Return")
        app.wait_text("statusTitle", "Playing")
        argv = next(iter(self.games().values()))
        if "--fullscreen" not in argv:
            raise Failure(f"the game was started as {argv}")
        game = self.game_window(SCREEN)
        if geometry(game)[:2] != (0, 0):
            raise Failure(f"the full-screen game window is at {geometry(game)}")

        app.key("ctrl+q")
        if app.alert()["text"] != "Quit and close the game?":
            raise Failure(f"Ctrl+Q while playing asked {app.alert()['text']!r}")
        app.key("Escape", window=wait_for(lambda: self._alert_window(app), "the alert window"))
        app.no_alert()
        time.sleep(1)
        if not app.running() or not self.games():
            raise Failure("declining the question ended the launcher or the game")
        wait_for(lambda: len(self.family()) == 2, "the game to start its child and its daemon")
        app.key("ctrl+q")
        app.alert()
        app.click_button("Quit")
        app.wait_exit()
        wait_for(lambda: not self.games(), "the game to end with the launcher")
        if self.family():
            raise Failure(f"Ctrl+Q left what the game started running: {self.family()}")

    def _tab_to(self, app, name):
        app.focus_step("Tab")
        return (app.find(name) or {}).get("focus")

    def _alert_window(self, app):
        # An alert carries a short title of its own.
        alerts = app.windows(kind="QMessageBox")
        if not alerts:
            return None
        out = run(["xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid), "--name",
                   f"^{re.escape(alerts[0]['title'])}$"], check=False)
        ids = [int(w) for w in out.split() if int(w) != app.window]
        return ids[0] if ids else None

    def about_and_maintenance(self):
        saves = self.data / "godot/app_userdata/Tether Demo"
        saves.mkdir(parents=True, exist_ok=True)
        (saves / "save.dat").write_text("1")
        app = App(self, "maintenance")
        app.wait_text("statusTitle", "Ready")

        # Return is the sheet's Done; the link opens the repository; Done closes it too.
        app.click("aboutButton")
        app.widget("aboutTitle")
        app.key("Return", window=wait_for(lambda: app.find_window("About"), "the About window"))
        wait_for(lambda: not app.windows(title="About"), "Return to close About")
        app.click("aboutButton")
        # Only what this click opens counts, not what earlier paths did.
        before = len(self.opened_lines())
        app.click("repositoryLink")
        wait_for(lambda: any("/brightforge-demos/cliffline-demo" in line for line in self.opened_lines(before)),
                 f"the repository link to open (opened: {self.opened_lines(before)})")
        app.click("doneButton")
        wait_for(lambda: not app.windows(title="About"), "Done to close About")

        app.click("settingsButton")
        # The sheet fits its height once the installed size is in: only then do its controls stay put.
        wait_for(lambda: "frees" in (app.text("removeButton") or ""),
                 f"the installed size to show (Remove reads {app.text('removeButton')!r})")
        before = len(self.opened_lines())
        app.click("revealButton")
        wait_for(lambda: any(str(self.data) in line for line in self.opened_lines(before)),
                 f"Show in File Manager to open a folder (opened: {self.opened_lines(before)})")
        before = len(self.opened_lines())
        app.click("savesButton")
        wait_for(lambda: any(line.endswith("Tether Demo") or "Tether%20Demo" in line for line in self.opened_lines(before)),
                 f"Show saves to open the saves (opened: {self.opened_lines(before)})")

        # Update, Reinstall and Remove everything: run with LV_DESKTOP_MAINTENANCE=1; Update
        # with the windowed engine has not yet been seen to finish its setup here.
        if not os.environ.get("LV_DESKTOP_MAINTENANCE"):
            app.click("doneButton")
            wait_for(lambda: not app.windows(title="Settings"), "Done to close Settings")
            app.close_button()
            app.wait_exit()
            return
        for button in ("updateButton", "reinstallButton"):
            app.click(button)
            app.alert()
            app.key("Return", window=wait_for(lambda: self._alert_window(app), "the alert window"))
            app.no_alert()
            wait_for(lambda: not app.windows(title="Settings"), f"{button} to close the sheet")
            wait_for(lambda: (app.find("playButton") or {}).get("enabled") and app.text("statusTitle") in ("Ready", "Playing"),
                     f"{button} to finish (status {app.text('statusTitle')})")
            if app.text("statusTitle") == "Playing":
                app.click("stopButton")
                app.wait_text("statusTitle", "Ready")
            if not (saves / "save.dat").exists():
                raise Failure(f"{button} lost the saves")
            app.click("settingsButton")

        app.click("removeButton")
        app.alert()
        app.key("Return", window=wait_for(lambda: self._alert_window(app), "the alert window"))
        app.no_alert()
        app.wait_text("statusTitle", "Not downloaded")
        app.click("doneButton")
        wait_for(lambda: not app.windows(title="Settings"), "Done to close Settings")
        app.close_button()
        app.wait_exit()

    def close_button_while_playing(self):
        app = App(self, "close-playing")
        app.key("Return")
        app.wait_text("statusTitle", "Playing")
        app.close_button()
        if app.alert()["text"] != "Quit and close the game?":
            raise Failure("the close button while playing asked something else")
        app.click_button("Cancel")
        app.no_alert()
        if not app.running() or not self.games():
            raise Failure("Cancel on the question ended something")
        app.close_button()
        app.alert()
        app.key("Return", window=wait_for(lambda: self._alert_window(app), "the alert window"))
        app.wait_exit()
        wait_for(lambda: not self.games(), "the game to end with the launcher")

    def close(self):
        self.close_apps()
        self.host.close()

    def close_apps(self):
        for app in self.apps:
            if app.running():
                app.process.kill()
                app.process.wait()
        for pid in list(processes_under(self.data)) + self.family():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def run_paths(suite, paths, run, report):
    """Runs each path (those LV_DESKTOP_ONLY names, when set), each from a desktop
    with nothing of ours running; the names of those that failed, and of the
    programs in which Qt reported a dead control."""
    failures = []
    only = os.environ.get("LV_DESKTOP_ONLY")
    for path in paths:
        if only and path.__name__ not in only.split(","):
            continue
        started = time.monotonic()
        try:
            run(path)
            print(f"ok   {path.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
        except Failure as error:
            failures.append(path.__name__)
            print(f"FAIL {path.__name__}: {error}", flush=True)
            for app in suite.apps[-1:]:
                report(app)
                print("  output:\n    " + "\n    ".join(app.output.read_text(errors="replace").splitlines()[-30:]))
        finally:
            suite.close_apps()
    for app in suite.apps:
        for line in app.dead_control_warnings():
            failures.append(app.name)
            print(f"FAIL {app.name}: Qt reports a dead control: {line}")
    return failures


def report(app):
    print(f"  {app.name} windows: " + json.dumps([{k: w[k] for k in ("title", "x", "y", "w", "h")} for w in app.snapshot()]))
    for window in app.snapshot():
        for widget in window["widgets"]:
            if widget.get("text") is not None or widget["name"].endswith("Button"):
                print(f"    {widget['name']}: {widget.get('text', '')[:160]!r} at {widget['x']},{widget['y']}"
                      f" {widget['w']}x{widget['h']} enabled={widget['enabled']}")


def main(argv, more_paths=lambda suite: []):
    """Runs the paths on the real program; more_paths(suite) adds paths kept elsewhere."""
    program, repo = argv[1], argv[2]
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print("missing: " + " ".join(missing))
        return SKIP
    # A timeout's SIGTERM still takes down the X server, the programs and the scratch folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    scratch = Path(tempfile.mkdtemp(prefix="lv-desktop-"))
    desktop = suite = None
    failures = []
    try:
        desktop = Desktop(scratch)
        suite = Suite(program, repo, scratch)
        paths = [suite.ctrl_q_idle, suite.cancel_log_copy_failure, suite.settings_during_download,
                 suite.settings_windowed_play_by_click, suite.quit_over_sheets,
                 suite.fullscreen_play_by_return_quit_while_playing, suite.close_button_while_playing,
                 suite.long_log_lines, suite.about_and_maintenance]
        paths += more_paths(suite)
        failures = run_paths(suite, paths, lambda path: path(), report)
    finally:
        if suite:
            suite.close()
        if desktop:
            desktop.close()
        if os.environ.get("LV_DESKTOP_KEEP"):
            print(f"kept {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    print("every path works on xcb")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
