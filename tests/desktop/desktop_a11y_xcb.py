"""The launcher through the keyboard and a screen reader's eyes on X11, as paths for
desktop_kit.main: Return presses the focused button and Play from the window's
rest; the accessibility tree is read and driven over AT-SPI as a screen reader
does (a private session bus with its own accessibility bus): Fullscreen chosen by
its own action is stored and the game starts full screen; a bad checksum moves the
focus to the failure report, and the reader hears it.
"""

import os
import re
import subprocess
import sys
import time
from pathlib import Path

from desktop_kit import App, Failure, stop, wait_for

try:
    import gi
except ImportError:  # another interpreter than Debian's: its python3-gi
    sys.path.append("/usr/lib/python3/dist-packages")
    import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

import mirror  # noqa: E402

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


class AccessibilityBus:
    """A session bus of its own with the accessibility bus launcher on it."""

    def __init__(self, scratch):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=open(scratch / "a11y-dbus.log", "wb"))
        self.address = self.daemon.stdout.readline().decode().strip()
        if not self.address:
            raise Failure("the private session bus did not start")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=open(scratch / "a11y-bus.log", "wb"))
        # This process reads the tree over the same buses.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        Atspi.init()
        self.events = []
        self.listener = Atspi.EventListener.new(lambda event: self.events.append(
            (event.type, event.detail1, _name(event.source), _role(event.source))))
        for kind in ("object:state-changed:focused", "focus:"):
            self.listener.register(kind)

    def app_env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "QT_ACCESSIBILITY": "1"}

    def pump(self):
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def close(self):
        Atspi.exit()
        stop(self.launcher, self.daemon)


def _name(accessible):
    try:
        return accessible.get_name() or ""
    except GLib.Error:
        return ""


def _role(accessible):
    try:
        return accessible.get_role_name() or ""
    except GLib.Error:
        return ""


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        try:
            if child is not None and child.get_process_id() == pid:
                return child
        except GLib.Error:
            continue
    return None


def find(root, name, role=None, depth=0):
    """The first object under root with that name (and role name)."""
    if root is None or depth > 40:
        return None
    if _name(root) == name and (role is None or _role(root) == role):
        return root
    try:
        count = root.get_child_count()
    except GLib.Error:
        return None
    for i in range(count):
        try:
            found = find(root.get_child_at_index(i), name, role, depth + 1)
        except GLib.Error:
            continue
        if found is not None:
            return found
    return None


def do_action(accessible, wanted):
    """Runs the object's action of that name (case as AT-SPI gives it), as a screen reader does."""
    names = [accessible.get_action_name(i) for i in range(accessible.get_n_actions())]
    for i, name in enumerate(names):
        if name.lower() == wanted.lower():
            if not accessible.do_action(i):
                raise Failure(f"the {wanted} action of {_name(accessible)} failed")
            return
    raise Failure(f"{_name(accessible)} has no {wanted} action, only {names}")


def states(accessible):
    state_set = accessible.get_state_set()
    return {state for state in (Atspi.StateType.FOCUSED, Atspi.StateType.CHECKED, Atspi.StateType.EXPANDED,
                                Atspi.StateType.EXPANDABLE, Atspi.StateType.SHOWING) if state_set.contains(state)}


class Paths:
    def __init__(self, suite):
        self.suite = suite
        self.bus = None

    def _bus(self):
        if self.bus is None:
            self.bus = AccessibilityBus(self.suite.scratch)
        return self.bus

    def _app(self, name, env=None):
        return App(self.suite, name, env=dict(self._bus().app_env(), **(env or {})))

    def _settings_file(self):
        return self.suite.scratch / "config/Lanternvale/Lanternvale Platformer.conf"

    def _settings(self):
        try:
            return self._settings_file().read_text()
        except OSError:
            return ""

    def return_presses_the_focused_button(self):
        """Tab to "Settings…" and Return: the sheet opens and nothing downloads. From the
        window's rest Return plays."""
        suite = self.suite
        app = self._app("return-settings")
        before = app.text("statusTitle")
        wait_for(lambda: app.tab_to("settingsButton"), "Tab to reach Settings\u2026", timeout=60, step=0)
        app.key("Return")
        app.widget("settingsTitle")
        time.sleep(0.5)
        if app.text("statusTitle") != before or suite.games():
            raise Failure(f"Return on Settings\u2026 started something (status {app.text('statusTitle')!r})")
        app.key("Escape", window=wait_for(lambda: app.find_window("Settings"), "the Settings window"))
        wait_for(lambda: not app.windows(title="Settings"), "Escape to close Settings")
        app.key("ctrl+q")
        app.wait_exit()

    def fullscreen_by_its_action(self):
        """Fullscreen chosen by its AT-SPI action is stored; Return from rest starts the game full screen."""
        suite = self.suite
        app = self._app("a11y-fullscreen")
        tree = wait_for(lambda: application(app.process.pid), "the launcher on the accessibility bus", timeout=60)
        do_action(wait_for(lambda: find(tree, "Settings\u2026", "push button"), "Settings\u2026 in the tree", timeout=30),
                  "Press")
        app.widget("settingsTitle")
        fullscreen = wait_for(lambda: find(tree, "Fullscreen", "radio button"), "Fullscreen as a radio button", timeout=30)
        do_action(fullscreen, "Toggle")
        wait_for(lambda: Atspi.StateType.CHECKED in states(fullscreen), "Fullscreen to read as checked", timeout=30)
        wait_for(lambda: "fullscreen=true" in self._settings(), f"the choice to be stored ({self._settings()!r})",
                 timeout=30)
        do_action(find(tree, "Done", "push button"), "Press")
        wait_for(lambda: not app.windows(title="Settings"), "Done to close Settings")
        app.key("ctrl+q")
        app.wait_exit()
        try:
            again = self._app("a11y-fullscreen-play")
            wait_for(lambda: again.focused() == ["playButton"], "Play to have the focus at rest", timeout=30)
            again.key("Return")
            again.wait_text("statusTitle", "Playing")
            suite.full_screen_game()
            again.key("ctrl+q")
            again.alert()
            again.click_button("Quit")
            again.wait_exit()
            wait_for(lambda: not suite.games(), "the game to end with the launcher", timeout=60)
        finally:
            if "fullscreen=true" in self._settings():
                self._settings_file().write_text(self._settings().replace("fullscreen=true", "fullscreen=false"))

    def failure_reaches_the_reader(self):
        """A bad checksum: the failure report takes the focus, seen through AT-SPI."""
        suite = self.suite
        sums = mirror.release_folder(suite.host.root) / mirror.SUMS_NAME
        good = sums.read_text()
        data = suite.scratch / "data-a11y"
        data.mkdir(exist_ok=True)
        sums.write_text(re.sub(r"^[0-9a-f]{128}", "0" * 128, good, flags=re.M))
        bus = self._bus()
        try:
            app = self._app("a11y-failure", env={"XDG_DATA_HOME": str(data)})
            app.wait_text("statusTitle", "Not downloaded")
            tree = wait_for(lambda: application(app.process.pid), "the launcher on the accessibility bus", timeout=60)
            bus.pump()
            bus.events.clear()
            app.key("Return")
            app.wait_text("statusTitle", "Needs something")
            report = wait_for(lambda: find(tree, "Failure report"), "the failure report in the tree", timeout=30)

            def heard():
                bus.pump()
                return any(name == "Failure report" and detail == 1 for kind, detail, name, _ in bus.events
                           if kind.startswith("object:state-changed:focused"))
            wait_for(heard, f"a focus event on the failure report (heard {bus.events[-6:]}, "
                            f"its states {states(report)})", timeout=30)
            description = report.get_description()
            if "checksum" not in description:
                raise Failure(f"the report is described as {description!r}")
            app.key("ctrl+q")
            app.wait_exit()
        finally:
            sums.write_text(good)

    def events_counted_through_the_bridge(self):
        """The widget tests that count accessibility events, where Qt has a bridge to count
        through (the offscreen platform has none): the build's test program, on this desktop."""
        tests = Path(self.suite.program).resolve().parents[1] / "tests" / "test_ui"
        if not tests.exists():
            print(f"  (no {tests}: the counts were not checked)")
            return
        env = dict(os.environ, **self._bus().app_env(), QT_QPA_PLATFORM="xcb", LV_ACCESSIBILITY_BRIDGE="1")
        result = subprocess.run([str(tests), "--gtest_filter=UiTest.AFailureTakesTheFocus*:UiTest.ShowLogSays*"], env=env,
                                capture_output=True, timeout=300)
        if result.returncode != 0:
            raise Failure("the counted events differ:\n" + result.stdout.decode(errors="replace")[-3000:])

    def close(self):
        if self.bus:
            self.bus.close()
            self.bus = None
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.suite.scratch}/no-bus"


def paths(suite):
    kit = Paths(suite)

    def bound(case, last=False):
        def path():
            try:
                case()
            finally:
                if last:
                    kit.close()
        path.__name__ = case.__name__
        return path
    return [bound(kit.return_presses_the_focused_button), bound(kit.fullscreen_by_its_action),
            bound(kit.failure_reaches_the_reader), bound(kit.events_counted_through_the_bridge, last=True)]
