#!/usr/bin/env python3
"""What the desktop suites share: the local code host, the X server with its
window manager (Xvfb, openbox), the program driven through its UI probe
(src/ui/UiProbe.h) and xdotool, waits with a generous deadline, and the runner
that walks a suite's paths and reports each. The suites are check_desktop_xcb.py,
desktop_manners_xcb.py, desktop_a11y_xcb.py (gathered by desktop_suite_xcb.py),
check_desktop_wayland.py and check_desktop_sessions.py.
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
        stop(self.wm, self.xvfb)


def stop(*processes):
    """Ends each process, killing one that outlives a short grace."""
    for process in processes:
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

    def tab_to(self, name):
        """One Tab; whether name has the focus after it."""
        self.focus_step("Tab")
        return (self.find(name) or {}).get("focus")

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
        """Clicks the button of that text in a window of kind (an alert's buttons have
        no names), once its window is active and the button has kept its place."""
        def button():
            for window in self.windows(kind=kind):
                for widget in window["widgets"]:
                    if widget.get("text") == text and widget["visible"]:
                        return window, widget
            return None

        if button() is None:
            raise Failure(f'no button "{text}" in a {kind}')
        title = button()[0]["title"]
        out = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                   f"^{re.escape(title)}$"], check=False)
        ids = [int(w) for w in out.split() if int(w) != self.window]
        if ids:
            run(["xdotool", "windowactivate", "--sync", str(ids[0])], check=False)
            wait_for(lambda: any(w["active"] and w["title"] == title and w["class"] == kind for w in self.snapshot()),
                     f"the window {title!r} to be active")
        last, since = None, None

        def still():
            nonlocal last, since
            found = button()
            if found is None:
                raise Failure(f'the button "{text}" went away before it was clicked')
            place = tuple(found[1][k] for k in ("x", "y", "w", "h"))
            if place != last:
                last, since = place, time.monotonic()
                return None
            return found[1] if time.monotonic() - since >= SETTLE else None
        widget = wait_for(still, f'the button "{text}" to stay in its place')
        x, y = widget["x"] + widget["w"] // 2, widget["y"] + widget["h"] // 2
        run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])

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

    def full_screen_game(self):
        """The running game was started full screen and its window covers the screen."""
        argv = next(iter(self.games().values()))
        if "--fullscreen" not in argv:
            raise Failure(f"the game was started as {argv}")
        game = self.game_window(SCREEN)
        if geometry(game)[:2] != (0, 0):
            raise Failure(f"the full-screen game window is at {geometry(game)}")
        return game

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
    """Runs each path (those LV_DESKTOP_ONLY names, when set, but those LV_DESKTOP_SKIP
    names), each from a desktop with nothing of ours running; the names of those that
    failed, and of the programs in which Qt reported a dead control."""
    failures = []
    only = [name for name in os.environ.get("LV_DESKTOP_ONLY", "").split(",") if name]
    skip = [name for name in os.environ.get("LV_DESKTOP_SKIP", "").split(",") if name]
    # A misspelt name would quietly leave a path out.
    unknown = set(only + skip) - {path.__name__ for path in paths}
    if unknown:
        raise Failure("no such path: " + ", ".join(sorted(unknown)))
    for path in paths:
        if (only and path.__name__ not in only) or path.__name__ in skip:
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

def main(argv, paths):
    """Runs paths(suite), the paths of a suite, on the real program on an X11 desktop."""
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
        failures = run_paths(suite, paths(suite), lambda path: path(), report)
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
