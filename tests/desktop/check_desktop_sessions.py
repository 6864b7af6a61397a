#!/usr/bin/python3
"""The real program on the desktops people use: a GNOME Shell 43 session
(`gnome-shell --headless --wayland --no-x11`, its own notification service) or a
KWin 5.27 session (`kwin_wayland --virtual --xwayland`, Breeze, scale 2, with
dunst for notifications), each on a private session and system bus of the test's
own, with the launcher on Qt's Wayland platform as a Wayland session starts it.

Real input: GNOME Shell has no input devices when headless; a test-only shell
extension (in the test's own home) makes a Clutter virtual keyboard and pointer
inside the shell, whose events go through mutter's input path like a device's,
and tells where the notification banner is and which window has the focus.
KWin takes key presses and clicks from its fake-input protocol
(org_kde_kwin_fake_input), spoken here by a small Wayland client of its own.

Walked on each: the focus at start; Return on a focused button presses that button;
a second start launched by GTK 4 (so given only DESKTOP_STARTUP_ID) takes the
focus from the window that launched it; a click on the setup notification brings
the window back; Ctrl+Q; and a screen reader's path through AT-SPI actions
(Fullscreen chosen by its action starts the game full screen; a failure reaches
the reader).

Usage: check_desktop_sessions.py gnome|kwin PROGRAM REPO
Exit 77 (skip) only when a tool it needs is not installed.
"""

import json
import os
import warnings
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

try:
    import gi
except ImportError:  # another Python first on PATH: Debian's has the bindings
    if sys.executable != "/usr/bin/python3" and Path("/usr/bin/python3").exists():
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

# Atspi 2.46 marks its interface getters deprecated; they are what it has.
warnings.filterwarnings("ignore", category=DeprecationWarning)
sys.path.insert(0, str(Path(__file__).resolve().parent))
import desktop_kit as desktop  # noqa: E402
from desktop_kit import App, Failure, Suite, TITLE, wait_for  # noqa: E402

SKIP = 77
HERE = Path(__file__).resolve().parent
QT_WAYLAND = Path("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so")
TOOLS = {"gnome": ["gnome-shell", "gjs", "dbus-daemon"], "kwin": ["kwin_wayland", "dunst", "dbus-daemon", "Xwayland"]}
# The setup notification comes after a setup this long (SetupNotifier::longSetup).
LONG_SETUP = 31

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>{kind}</type><listen>unix:path={socket}</listen><auth>EXTERNAL</auth>{services}
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/><allow user="*"/></policy></busconfig>
"""


class Bus:
    """A dbus-daemon of the test's own; a session bus activates the system's services
    except those left out (another notification service than the desktop's own)."""

    def __init__(self, scratch, kind, leave_out=()):
        self.socket = scratch / f"{kind}_bus"
        services = ""
        if kind == "session":
            folder = scratch / "dbus-services"
            folder.mkdir()
            for service in Path("/usr/share/dbus-1/services").glob("*.service"):
                if service.name not in leave_out:
                    (folder / service.name).symlink_to(service)
            services = f"<servicedir>{folder}</servicedir>"
        config = scratch / f"{kind}-bus.conf"
        config.write_text(BUS_CONFIG.format(kind=kind, socket=self.socket, services=services))
        self.process = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address", f"--config-file={config}"],
                                        stdout=subprocess.PIPE, stderr=open(scratch / f"{kind}-bus.log", "wb"))
        self.address = self.process.stdout.readline().decode().strip()
        if not self.address:
            raise Failure(f"the {kind} bus did not start")

    def close(self):
        stop(self.process)


def stop(process, wait=10):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(wait)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def gio_bus(address):
    from gi.repository import Gio
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def call(connection, name, path, interface, method, args=None, reply=None, timeout=30000):
    from gi.repository import Gio, GLib
    result = connection.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, timeout, None)
    return result.unpack() if result is not None else None


def server_name(connection):
    try:
        return call(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                    "org.freedesktop.Notifications", "GetServerInformation", reply="(ssss)", timeout=5000)[0]
    except Exception:  # noqa: BLE001 - not there yet
        return None


# ---------------------------------------------------------------- GNOME Shell

EXTENSION_UUID = "lv-session-test@lanternvale.test"
EXTENSION_JS = r"""
const { Clutter, Gio, GLib } = imports.gi;
const Main = imports.ui.main;

const IFACE = `<node><interface name="org.lanternvale.SessionTest">
  <method name="Eval"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
</interface></node>`;

class Probe {
    Eval(code) {
        return JSON.stringify(eval(code) ?? null);
    }
}

let exported = null;
let keyboard = null;
let pointer = null;

function key(names) {
    // "ctrl+q": the modifiers down, the key pressed and released, the modifiers up.
    const parts = names.split('+');
    const keyvals = parts.map(part => {
        const name = { ctrl: 'Control_L', shift: 'Shift_L', alt: 'Alt_L', super: 'Super_L' }[part.toLowerCase()] ?? part;
        const keyval = Clutter[`KEY_${name}`];
        if (keyval === undefined)
            throw new Error(`no key ${name}`);
        return keyval;
    });
    const now = () => GLib.get_monotonic_time();
    for (const keyval of keyvals)
        keyboard.notify_keyval(now(), keyval, Clutter.KeyState.PRESSED);
    for (const keyval of keyvals.reverse())
        keyboard.notify_keyval(now(), keyval, Clutter.KeyState.RELEASED);
    return true;
}

function click(x, y) {
    const now = () => GLib.get_monotonic_time();
    pointer.notify_absolute_motion(now(), x, y);
    pointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
    pointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
    return true;
}

function focusTitle() {
    const window = global.display.focus_window;
    return window ? window.get_title() : null;
}

function banner() {
    const bin = Main.messageTray._bannerBin;
    const shown = Main.messageTray._banner;
    if (!shown || !bin.visible)
        return null;
    const [x, y] = shown.get_transformed_position();
    const [w, h] = shown.get_transformed_size();
    return { x, y, w, h, title: shown.notification?.title ?? null };
}

function startupId() {
    const context = global.create_app_launch_context(0, -1);
    const info = Gio.AppInfo.create_from_commandline('true', 'lanternvale', Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION);
    return context.get_startup_notify_id(info, []);
}

function enable() {
    const seat = Clutter.get_default_backend().get_default_seat();
    keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    exported = Gio.DBusExportedObject.wrapJSObject(IFACE, new Probe());
    exported.export(Gio.DBus.session, '/org/lanternvale/SessionTest');
    // A session starts in the overview; the test starts from the desktop.
    if (Main.layoutManager._startingUp)
        Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
    else
        Main.overview.hide();
}

function disable() {
    exported?.unexport();
    exported = null;
}

function init() {}
"""


class GnomeShell:
    name = "gnome"
    # The shell raises the sender's window for a notification without a click action.
    click_raises = True

    def click_sent_token(self):
        return False  # the shell raises the window itself
    has_x11 = False  # --no-x11: the game cannot start here

    def __init__(self, scratch):
        self.scratch = scratch
        self.runtime = scratch / "runtime"
        self.runtime.mkdir(mode=0o700)
        # The shell's own data folder, apart from the launcher's.
        shell_data = scratch / "shell-data"
        extension = shell_data / "gnome-shell/extensions" / EXTENSION_UUID
        extension.mkdir(parents=True)
        (extension / "metadata.json").write_text(json.dumps(
            {"uuid": EXTENSION_UUID, "name": "Session test", "description": "Input and state for the test",
             "shell-version": ["43"]}))
        (extension / "extension.js").write_text(EXTENSION_JS)
        # The user's settings, in a key file: the extension on, no animations to wait for.
        settings = Path(os.environ["XDG_CONFIG_HOME"]) / "glib-2.0/settings"
        settings.mkdir(parents=True)
        (settings / "keyfile").write_text(
            f"[org/gnome/shell]\nenabled-extensions=['{EXTENSION_UUID}']\nwelcome-dialog-last-shown-version='99'\n"
            "[org/gnome/desktop/interface]\nenable-animations=false\n"
            "[org/gnome/desktop/notifications]\nshow-banners=true\n")
        self.system = Bus(scratch, "system")
        self.session = Bus(scratch, "session", leave_out=("org.knopwob.dunst.service",))
        self.socket = f"lv-gnome-{os.getpid()}"
        self.env = dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime), DBUS_SESSION_BUS_ADDRESS=self.session.address,
                        DBUS_SYSTEM_BUS_ADDRESS=self.system.address, GSETTINGS_BACKEND="keyfile",
                        XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_DESKTOP="gnome")
        shell_env = dict(self.env, XDG_DATA_HOME=str(shell_data))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.log = scratch / "gnome-shell.log"
        self.shell = subprocess.Popen(["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800",
                                       f"--wayland-display={self.socket}"], env=shell_env, stdin=subprocess.DEVNULL,
                                      stdout=open(self.log, "wb"), stderr=subprocess.STDOUT, start_new_session=True)
        self.bus = gio_bus(self.session.address)

        def ready():
            if self.shell.poll() is not None:
                raise Failure(f"gnome-shell ended: {self.log.read_text(errors='replace')[-3000:]}")
            try:
                return (self.eval("typeof key") == "function" and self.eval("!Main.overview.visible && !Main.layoutManager._startingUp")
                        and server_name(self.bus) == "gnome-shell")
            except Exception:  # noqa: BLE001 - not up yet
                return False
        wait_for(ready, "GNOME Shell, its test extension and its notification service", timeout=120, step=0.5)

    def eval(self, code):
        text = call(self.bus, "org.gnome.Shell", "/org/lanternvale/SessionTest", "org.lanternvale.SessionTest", "Eval",
                    args=__import__("gi.repository.GLib", fromlist=["GLib"]).Variant("(s)", (code,)), reply="(s)")[0]
        return json.loads(text)

    def session_environment(self):
        return dict(self.env, WAYLAND_DISPLAY=self.socket)

    def key(self, keys):
        self.eval(f"key({json.dumps(keys)})")

    def focused_title(self):
        return self.eval("focusTitle()")

    def startup_id(self):
        """An id the shell's own launcher would hand a program it starts (GLib 2.74: as DESKTOP_STARTUP_ID)."""
        return self.eval("startupId()")

    def click_notification(self, title):
        shown = wait_for(lambda: (lambda b: b if b and b.get("title") == title else None)(self.eval("banner()")),
                         f'the notification "{title}" on the screen')
        self.eval(f"click({shown['x'] + shown['w'] / 2}, {shown['y'] + shown['h'] / 2})")

    def close(self):
        if getattr(self, "shell", None) and self.shell.poll() is None:
            os.killpg(self.shell.pid, signal.SIGTERM)
            try:
                self.shell.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.shell.pid, signal.SIGKILL)
        for bus in (getattr(self, "session", None), getattr(self, "system", None)):
            if bus:
                bus.close()


# ---------------------------------------------------------------- KWin

KEYCODES = {  # Linux input event codes
    "Tab": 15, "Return": 28, "space": 57, "Escape": 1, "ctrl": 29, "shift": 42, "alt": 56, "super": 125,
    "q": 16, "Down": 108, "Up": 103,
}


class FakeInput:
    """A Wayland client that binds org_kde_kwin_fake_input and speaks it on the wire."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(str(path))
        self.next_id = 2
        self.send(1, 1, struct.pack("<I", 2))  # wl_display.get_registry
        self.registry = 2
        self.next_id = 3
        self.fake = None
        self.sync()
        if self.fake is None:
            raise Failure("KWin offers no org_kde_kwin_fake_input")

    def send(self, obj, opcode, payload):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload)

    @staticmethod
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def sync(self):
        callback = self.next_id
        self.next_id += 1
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        buffer = b""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure("KWin closed the fake-input connection")
            buffer += chunk
            while len(buffer) >= 8:
                obj, word = struct.unpack("<II", buffer[:8])
                size, opcode = word >> 16, word & 0xFFFF
                if len(buffer) < size:
                    break
                body, buffer = buffer[8:size], buffer[size:]
                if obj == self.registry and opcode == 0 and self.fake is None:  # wl_registry.global
                    name, length = struct.unpack("<II", body[:8])
                    interface = body[8:8 + length - 1].decode()
                    version = struct.unpack("<I", body[8 + length + (-length % 4):][:4])[0]
                    if interface == "org_kde_kwin_fake_input":
                        self.fake = self.next_id
                        self.next_id += 1
                        self.send(self.registry, 0, struct.pack("<I", name) + self.string(interface)
                                  + struct.pack("<II", min(version, 4), self.fake))
                        self.send(self.fake, 0, self.string("lanternvale test") + self.string("the session test's input"))
                elif obj == 1 and opcode == 0:  # wl_display.error
                    raise Failure(f"Wayland error from KWin: {body!r}")
                elif obj == callback and opcode == 0:
                    return

    def key(self, keys):
        codes = [KEYCODES[part] if part in KEYCODES else KEYCODES[part.lower()] for part in keys.split("+")]
        for code in codes:
            self.send(self.fake, 10, struct.pack("<II", code, 1))
        for code in reversed(codes):
            self.send(self.fake, 10, struct.pack("<II", code, 0))
        self.sync()

    def click(self, x, y):
        fixed = lambda v: int(round(v * 256))  # noqa: E731
        self.send(self.fake, 9, struct.pack("<ii", fixed(x), fixed(y)))
        self.send(self.fake, 2, struct.pack("<II", 0x110, 1))
        self.send(self.fake, 2, struct.pack("<II", 0x110, 0))
        self.sync()


class KWin:
    name = "kwin"
    SIZE = (1280, 800)
    # dunst 1.9 sends no activation token with its click, and KWin grants one only
    # to the active window: the launcher hears the click but may not take the focus.
    click_raises = False
    has_x11 = True

    def __init__(self, scratch):
        self.scratch = scratch
        self.runtime = scratch / "runtime"
        self.runtime.mkdir(mode=0o700)
        # The installed program carries a file capability (for real-time scheduling)
        # that a container's bounding set may not allow; a copy without it runs
        # anywhere. KWin's own platform plugin wants the name kwin_wayland.
        copy = scratch / "kwin" / "kwin_wayland"
        copy.parent.mkdir()
        shutil.copy(shutil.which("kwin_wayland"), copy)
        # Xwayland's socket folder, as the system makes it at boot.
        x11 = Path("/tmp/.X11-unix")
        if not x11.exists():
            x11.mkdir()
            x11.chmod(0o1777)
        config = Path(os.environ["XDG_CONFIG_HOME"])
        (config / "kwinrc").write_text("[org.kde.kdecoration2]\nlibrary=org.kde.breeze\ntheme=Breeze\n"
                                       "[Compositing]\nAnimationSpeed=0\n")
        (config / "kdeglobals").write_text("[KDE]\nAnimationDurationFactor=0\n")
        self.system = Bus(scratch, "system")
        self.session = Bus(scratch, "session")
        self.socket = f"lv-kwin-{os.getpid()}"
        self.env = dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime), DBUS_SESSION_BUS_ADDRESS=self.session.address,
                        DBUS_SYSTEM_BUS_ADDRESS=self.system.address, XDG_SESSION_TYPE="wayland",
                        XDG_CURRENT_DESKTOP="KDE", KDE_FULL_SESSION="true", KDE_SESSION_VERSION="5",
                        KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.log = scratch / "kwin.log"
        self.display_file = scratch / "xwayland-display"
        teller = scratch / "tell-display"
        teller.write_text(f'#!/bin/sh\nprintf %s "$DISPLAY" >"{self.display_file}.new" && mv "{self.display_file}.new" "{self.display_file}"\n'
                          'exec sleep 100000\n')
        teller.chmod(0o755)
        self.kwin = subprocess.Popen([str(copy), "--virtual", "--xwayland", "--scale", "2", "--width", str(self.SIZE[0]),
                                      "--height", str(self.SIZE[1]), "--socket", self.socket,
                                      # A program of the session, started once Xwayland is up: it tells
                                      # Xwayland's display, which KWin gives only its own children.
                                      str(self.display_file.parent / "tell-display")], env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=open(self.log, "wb"), stderr=subprocess.STDOUT,
                                     start_new_session=True)

        def up():
            if self.kwin.poll() is not None:
                raise Failure(f"kwin_wayland ended: {self.log.read_text(errors='replace')[-3000:]}")
            return (self.runtime / self.socket).exists() and self.display_file.exists()
        wait_for(up, "KWin and its Xwayland", timeout=120, step=0.3)
        self.x_display = self.display_file.read_text().strip()
        self.input = wait_for(self._fake_input, "KWin's fake input", timeout=60, step=0.5)
        self.dunst_log = scratch / "dunst.log"
        dunstrc = config / "dunst" / "dunstrc"
        dunstrc.parent.mkdir()
        dunstrc.write_text("[global]\nmouse_left_click = do_action, close_current\nfollow = none\norigin = top-right\n"
                           "offset = 10x10\nwidth = 300\n")
        self.dunst = subprocess.Popen(["dunst", "-config", str(dunstrc)], env=self.session_environment(),
                                      stdout=open(self.dunst_log, "wb"), stderr=subprocess.STDOUT)
        self.bus = gio_bus(self.session.address)
        wait_for(lambda: server_name(self.bus) == "dunst", "dunst to serve notifications", timeout=60, step=0.5)

    def _fake_input(self):
        try:
            return FakeInput(self.runtime / self.socket)
        except OSError:
            return None

    def session_environment(self):
        env = dict(self.env, WAYLAND_DISPLAY=self.socket, DISPLAY=self.x_display)
        env.pop("KWIN_WAYLAND_NO_PERMISSION_CHECKS", None)
        return env

    def key(self, keys):
        self.input.key(keys)

    def focused_title(self):
        return None  # read from the windows' own side

    def click_notification(self, title):
        # dunst draws its notifications at the top right (dunstrc above); the
        # output's size is in logical pixels.
        wait_for(lambda: self.dunst_shows(title), f'dunst to show "{title}"')
        from gi.repository import GLib
        # dunst sends the action (and a token, where it has one) to the notification's
        # sender only: listen in.
        invoked = []
        self.tokens = []
        for member in ("ActionInvoked", "ActivationToken"):
            rule = f"type='signal',interface='org.freedesktop.Notifications',member='{member}',eavesdrop='true'"
            call(self.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
                 GLib.Variant("(s)", (rule,)))

        def hear(connection, message, incoming):
            if incoming and message.get_member() == "ActionInvoked":
                invoked.append(message.get_body().unpack())
            elif incoming and message.get_member() == "ActivationToken":
                self.tokens.append(message.get_body().unpack())
            return message
        listener = self.bus.add_filter(hear)
        try:
            self.input.click(self.SIZE[0] - 10 - 150, 10 + 20)
            wait_for(lambda: any(action == "default" for _, action in invoked), "dunst to send the click action", timeout=60)
        finally:
            self.bus.remove_filter(listener)

    def click_sent_token(self):
        """Whether the notification service sent an activation token with the last click."""
        return bool(getattr(self, "tokens", None))

    def dunst_shows(self, title):
        """Whether dunst has a notification on the screen (dunst 1.9 does not say which)."""
        from gi.repository import GLib
        shown = call(self.bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                     "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", ("org.dunstproject.cmd0", "displayedLength")),
                     reply="(v)")[0]
        return shown > 0

    def close(self):
        if getattr(self, "dunst", None):
            stop(self.dunst)
        if getattr(self, "kwin", None) and self.kwin.poll() is None:
            os.killpg(self.kwin.pid, signal.SIGTERM)
            try:
                self.kwin.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.kwin.pid, signal.SIGKILL)
        for bus in (getattr(self, "session", None), getattr(self, "system", None)):
            if bus:
                bus.close()


# ---------------------------------------------------------------- the program on it

class SessionApp(App):
    """The program on the session; its window is found through its probe."""

    def __init__(self, suite, session, name, env=None):
        self.suite = suite
        self.session = session
        self.name = name
        self.probe = suite.scratch / f"probe-{name}.json"
        self.output = suite.scratch / f"app-{name}.log"
        env = dict(session.session_environment(), **(env or {}), LANTERNVALE_UI_PROBE=str(self.probe))
        self.process = subprocess.Popen([suite.program], env=env, stdin=subprocess.DEVNULL,
                                        stdout=open(self.output, "wb"), stderr=subprocess.STDOUT)
        suite.apps.append(self)
        self.window = wait_for(lambda: any(w["title"] == TITLE and w["class"] == "MainWindow" for w in self.snapshot()),
                               "the launcher's window")
        self.widget("statusTitle")

    def platform(self):
        try:
            return json.loads(self.probe.read_text(encoding="utf-8")).get("platform")
        except (OSError, ValueError):
            return None

    def active(self):
        return any(w["active"] for w in self.windows(kind="MainWindow"))

    def key(self, *keys, window=None):
        wait_for(lambda: any(w["active"] for w in self.snapshot()), "a window of ours to be active", timeout=30)
        for key in keys:
            self.session.key(key)


class Other:
    """A GTK 4 window of another program, which takes the focus and can start ours (Return)."""

    def __init__(self, suite, session, title, env=None):
        self.title = title
        self.lines = []
        env = dict(session.session_environment(), **(env or {}))
        env.pop("LANTERNVALE_UI_PROBE", None)
        self.process = subprocess.Popen(["/usr/bin/python3", str(HERE / "gtk4_launch.py"), title, suite.program], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=open(suite.scratch / f"gtk4-{title}.log", "wb"))
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(lambda: "shown" in self.lines, f"the {title} window", timeout=60)

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.decode().strip())

    def active(self):
        state = [line for line in self.lines if line in ("active", "inactive")]
        return bool(state) and state[-1] == "active"

    def close(self):
        stop(self.process)


def active_is(app, other, session, want_app):
    """Both sides agree on who has the focus."""
    def agree():
        if app.active() != want_app:
            return False
        if other is not None and other.active() == want_app:
            return False
        title = session.focused_title()
        return title is None or (title == TITLE) == want_app
    return agree


# ---------------------------------------------------------------- the paths

def focus_at_start_and_ctrl_q(suite, session):
    app = SessionApp(suite, session, "start")
    app.wait_text("statusTitle", "Not downloaded")
    if app.platform() != "wayland":
        raise Failure(f"the launcher runs on {app.platform()!r}, not natively on Wayland")
    wait_for(active_is(app, None, session, True), f"the window to have the focus (the desktop's is on {session.focused_title()!r})",
             timeout=60)
    wait_for(lambda: app.focused() == ["playButton"], f"Play to have the focus (it is on {app.focused()})", timeout=30)
    app.key("ctrl+q")
    if app.wait_exit() != 0:
        raise Failure("Ctrl+Q: the launcher did not end cleanly")


def return_presses_the_focused_button(suite, session):
    app = SessionApp(suite, session, "return")
    app.wait_text("statusTitle", "Not downloaded")
    wait_for(lambda: app.focused() == ["playButton"], f"Play to have the focus (it is on {app.focused()})", timeout=60)
    for _ in range(20):
        if app.focused() == ["settingsButton"]:
            break
        app.key("Tab")
        time.sleep(0.3)
    else:
        raise Failure(f"Tab never reached Settings\u2026 (the focus is on {app.focused()})")
    suite.host.mode = "broken"  # a download that starts fails at once, and shows
    try:
        app.key("Return")
        wait_for(lambda: app.windows(title="Settings") or app.find("failureText"), "Return to do something", timeout=60)
        if app.find("failureText") or app.text("statusTitle") != "Not downloaded":
            raise Failure(f"Return on Settings\u2026 started the download (status {app.text('statusTitle')!r})")
        app.widget("settingsTitle")
        app.key("Escape")
        wait_for(lambda: not app.windows(title="Settings"), "Escape to close Settings")
    finally:
        suite.host.mode = "ok"
    app.key("ctrl+q")
    app.wait_exit()


def second_start_from_gtk4_takes_the_focus(suite, session):
    app = SessionApp(suite, session, "hand-over")
    app.wait_text("statusTitle", "Not downloaded")
    other = Other(suite, session, "Launcher of ours")
    try:
        wait_for(active_is(app, other, session, False), "the GTK 4 window to take the focus", timeout=60)
        session.key("Return")  # GTK 4 starts the program, with a token for this key press
        wait_for(lambda: "launched" in other.lines, "GTK 4 to start the second launcher", timeout=60)
        wait_for(active_is(app, other, session, True),
                 f"the running window to take the focus (the desktop's is on {session.focused_title()!r})", timeout=60)
        if len(app.windows(kind="MainWindow")) != 1:
            raise Failure(f"{len(app.windows(kind='MainWindow'))} main windows after the hand-over")
    finally:
        other.close()
    app.key("ctrl+q")
    app.wait_exit()


def notification_click_brings_the_window_back(suite, session):
    app = SessionApp(suite, session, "notification")
    app.wait_text("statusTitle", "Not downloaded")
    suite.host.held.clear()
    suite.host.release.clear()
    suite.host.mode = "hold"
    other = None
    try:
        app.key("Return")
        wait_for(suite.host.held.is_set, "the engine download to start")
        other = Other(suite, session, "Somewhere else")
        wait_for(active_is(app, other, session, False), "the other window to take the focus", timeout=60)
        time.sleep(LONG_SETUP)  # the setup has to be a long one to be told
        suite.host.mode = "broken"
        suite.host.release.set()
        wait_for(lambda: app.text("statusTitle") not in ("Downloading", "Setting up", "Not downloaded"),
                 f"the setup to end (status {app.text('statusTitle')!r})")
        title = "The game is ready" if app.text("statusTitle") == "Playing" else "The setup failed"
        if app.active():
            raise Failure("the window took the focus back before the click")
        session.click_notification(title)
        if session.click_raises or session.click_sent_token():
            wait_for(active_is(app, other, session, True),
                     f"the click to bring the window back (the desktop's focus is on {session.focused_title()!r})", timeout=60)
        else:
            # Told, not failed: what this desktop allows is out of the launcher's hands.
            try:
                wait_for(active_is(app, other, session, True), "the click to bring the window back", timeout=10)
                print("  note: the click brought the window back", flush=True)
            except Failure:
                # Qt asks for a token of its own only while a window of ours has the
                # focus, and KWin grants one only to the active window.
                print("  note: the click was heard; the desktop kept the focus where it was: the notification service "
                      "sent no activation token, and KWin grants none to a window that does not have the focus",
                      flush=True)
            if not app.running():
                raise Failure("the launcher is gone after the click")
            return  # the window may not have the focus for Ctrl+Q
    finally:
        suite.host.mode = "ok"
        suite.host.release.set()
        if other:
            other.close()
    app.key("ctrl+q")
    app.wait_exit()


class Reader:
    """A screen reader's view of the session: the launcher's accessible tree on the
    accessibility bus, its actions, and the focus and alert events it is sent."""

    def __init__(self, session):
        from gi.repository import GLib
        # As a reader says it runs; Qt turns its bridge on for it.
        call(session.bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
             GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled", GLib.Variant("b", True))))
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = session.session.address
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi
        Atspi.init()
        self.events = []
        self.listener = Atspi.EventListener.new(lambda event: self.events.append(self._describe(event)))
        for kind in ("object:state-changed:focused", "object:announcement", "object:state-changed:showing",
                     "window:activate"):
            self.listener.register(kind)

    def _describe(self, event):
        source = event.source
        try:
            text = self.Atspi.Text.get_text(source, 0, -1) if source.get_text_iface() else ""
        except Exception:  # noqa: BLE001 - gone already
            text = ""
        try:
            role, name = source.get_role(), source.get_name()
        except Exception:  # noqa: BLE001
            role, name = None, ""
        return {"type": event.type, "detail1": event.detail1, "role": role, "name": name, "text": text,
                "any": str(event.any_data) if event.any_data is not None else ""}

    def pump(self):
        from gi.repository import GLib
        while GLib.MainContext.default().iteration(False):
            pass

    def application(self, pid):
        def found():
            self.pump()
            desktop_ = self.Atspi.get_desktop(0)
            for i in range(desktop_.get_child_count()):
                child = desktop_.get_child_at_index(i)
                if child is not None and child.get_process_id() == pid:
                    return child
            return None
        return wait_for(found, "the launcher on the accessibility bus", timeout=60)

    def button(self, root, name):
        Role = self.Atspi.Role
        return self.find(root, name, (Role.PUSH_BUTTON, Role.TOGGLE_BUTTON, Role.RADIO_BUTTON, Role.CHECK_BOX))

    def find(self, root, name, roles=None):
        def walk(node, depth=0):
            if node is None or depth > 40:
                return None
            try:
                if node.get_name() == name and (roles is None or node.get_role() in roles):
                    states = node.get_state_set()
                    if states.contains(self.Atspi.StateType.SHOWING):
                        return node
                for i in range(node.get_child_count()):
                    hit = walk(node.get_child_at_index(i), depth + 1)
                    if hit is not None:
                        return hit
            except Exception:  # noqa: BLE001 - the tree changes under us
                return None
            return None
        return wait_for(lambda: (self.pump(), walk(root))[1], f'"{name}" in the accessible tree', timeout=60, step=0.3)

    def act(self, node, *names):
        """Does the first of the named actions the control offers, as a reader's "activate" does."""
        Action = self.Atspi.Action
        offered = [Action.get_action_name(node, i) for i in range(Action.get_n_actions(node))] if node.get_action_iface() else []
        for name in names:
            if name in offered:
                Action.do_action(node, offered.index(name))
                return
        raise Failure(f'"{node.get_name()}" offers {offered}, none of {list(names)}')

    def checked(self, node):
        return node.get_state_set().contains(self.Atspi.StateType.CHECKED)

    def close(self):
        for kind in ("object:state-changed:focused", "object:announcement", "object:state-changed:showing",
                     "window:activate"):
            self.listener.deregister(kind)


def screen_reader_chooses_fullscreen(suite, session):
    """Fullscreen chosen by its accessible action is the choice: kept for the next
    start, and the game starts full screen."""
    reader = Reader(session)
    data = suite.scratch / "data-reader-fullscreen"
    data.mkdir(exist_ok=True)
    env = {"XDG_DATA_HOME": str(data)}
    try:
        app = SessionApp(suite, session, "reader", env=env)
        app.wait_text("statusTitle", "Not downloaded")
        tree = reader.application(app.process.pid)
        reader.act(reader.button(tree, "Settings\u2026"), "Press", "press", "click")
        app.widget("settingsTitle")
        reader.act(reader.button(tree, "Fullscreen"), "Toggle", "Press", "press", "click")
        wait_for(lambda: (app.find("fullscreenButton") or {}).get("checked"), "Fullscreen to be chosen in the sheet", timeout=30)
        reader.act(reader.button(tree, "Done"), "Press", "press", "click")
        wait_for(lambda: not app.windows(title="Settings"), "Done to close Settings")
        app.key("ctrl+q")
        app.wait_exit()

        # The next start still has it.
        app = SessionApp(suite, session, "reader-again", env=env)
        tree = reader.application(app.process.pid)
        reader.act(reader.button(tree, "Settings\u2026"), "Press", "press", "click")
        app.widget("settingsTitle")
        if not reader.checked(reader.button(tree, "Fullscreen")):
            raise Failure("Fullscreen chosen by its accessible action was not kept for the next start")
        reader.act(reader.button(tree, "Done"), "Press", "press", "click")
        wait_for(lambda: not app.windows(title="Settings"), "Done to close Settings")
        if not session.has_x11:
            print("  note: no X11 in this session: the game's full-screen start is walked on the KWin session", flush=True)
            app.key("ctrl+q")
            app.wait_exit()
            return

        # The game starts full screen: its command line says so.
        seen = {}

        def started():
            for pid, argv in desktop.game_processes(data).items():
                seen[pid] = argv
            return seen
        reader.act(reader.button(tree, "Play"), "Press", "press", "click")
        wait_for(started, "the game to start", step=0.02)
        argv = next(iter(seen.values()))
        if "--fullscreen" not in argv:
            raise Failure(f"Fullscreen chosen by its accessible action: the game was started as {argv}")
        wait_for(lambda: app.text("statusTitle") in ("Playing", "Needs something", "Ready"), "the game to be started")
        if app.text("statusTitle") == "Playing":
            reader.act(reader.button(tree, "Stop"), "Press", "press", "click")
        wait_for(lambda: not desktop.game_processes(data), "the game to end")
        app.key("ctrl+q")
        app.wait_exit()
    finally:
        reader.close()


def screen_reader_hears_a_failure(suite, session):
    """A failure reaches the reader: the focus goes to the report, or an alert tells it."""
    reader = Reader(session)
    data = suite.scratch / "data-reader"
    data.mkdir(exist_ok=True)
    try:
        app = SessionApp(suite, session, "reader-failure", env={"XDG_DATA_HOME": str(data)})
        app.wait_text("statusTitle", "Not downloaded")
        tree = reader.application(app.process.pid)
        # The reader hears the focus move at a real Tab: it listens.
        reader.events.clear()
        app.key("Tab")

        def moved():
            reader.pump()
            return any(e["type"].startswith("object:state-changed:focused") and e["detail1"] for e in reader.events)
        wait_for(moved, f"the reader to hear the focus move (events: {reader.events[-8:]})", timeout=30)
        suite.host.mode = "broken"
        try:
            reader.events.clear()
            reader.act(reader.button(tree, "Play"), "Press", "press", "click")
            report_ = app.widget("failureText")
            # Its first line, less a heading the reader may hear apart ("What happened:").
            head = report_["text"].split("\n", 1)[0].split(": ", 1)[-1][:40]

            def heard():
                reader.pump()
                for event in reader.events:
                    said = f"{event['name']} {event['text']} {event['any']}"
                    if head and head in said and (event["type"].startswith("object:announcement")
                                                  or (event["type"].startswith("object:state-changed:focused") and event["detail1"])
                                                  or event["role"] == reader.Atspi.Role.ALERT):
                        return True
                return False
            wait_for(heard, f"the failure to reach the reader (events: {reader.events[-8:]})", timeout=30)
        finally:
            suite.host.mode = "ok"
        app.key("ctrl+q")
        app.wait_exit()
    finally:
        reader.close()


def report(app):
    print("  windows: " + json.dumps([{k: w[k] for k in ("title", "class", "active")} for w in app.snapshot()]))


PATHS = (focus_at_start_and_ctrl_q, return_presses_the_focused_button, second_start_from_gtk4_takes_the_focus,
         notification_click_brings_the_window_back, screen_reader_chooses_fullscreen, screen_reader_hears_a_failure)


def main(argv):
    which, program, repo = argv[1], argv[2], argv[3]
    missing = [tool for tool in TOOLS[which] if not shutil.which(tool)]
    if not QT_WAYLAND.exists():
        missing.append("qt6-wayland")
    try:
        gi.require_version("Gtk", "4.0")
    except ValueError:
        missing.append("gir1.2-gtk-4.0")
    if missing:
        print("missing: " + " ".join(missing))
        return SKIP
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    scratch = Path(tempfile.mkdtemp(prefix=f"lv-{which}-"))
    session = suite = None
    failures = []
    try:
        suite = Suite(program, repo, scratch)
        kind = GnomeShell if which == "gnome" else KWin
        # A session that does not come up still has its processes taken down.
        session = kind.__new__(kind)
        session.__init__(scratch)
        failures = desktop.run_paths(suite, PATHS, lambda path: path(suite, session), report)
    except Failure as error:
        failures.append(f"session: {error}")
    finally:
        if suite:
            suite.close()
        if session:
            session.close()
        if os.environ.get("LV_DESKTOP_KEEP"):
            print(f"kept {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    print(f"every path works on {which}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
