#!/usr/bin/python3
"""A GTK 4 window that starts a program the way GTK 4 starts a desktop entry: with
the display's launch context, which asks the compositor for an activation token
tied to the last key press in this window. GLib 2.74 hands that token to the
program only as DESKTOP_STARTUP_ID.

Return in the window starts PROGRAM (with the environment this script has); the
window prints "launched", and "active" or "inactive" when the focus comes or goes.
Usage: gtk4_launch.py TITLE PROGRAM
"""

import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402


def main(argv):
    title, program = argv[1], argv[2]
    app = Gtk.Application(application_id=None, flags=Gio.ApplicationFlags.NON_UNIQUE)

    def launch():
        info = Gio.AppInfo.create_from_commandline(program, "lanternvale", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
        context = Gdk.Display.get_default().get_app_launch_context()
        context.connect("launched", lambda *_: print("launched", flush=True))
        info.launch([], context)

    def activate(app):
        window = Gtk.ApplicationWindow(application=app, title=title)
        window.set_default_size(400, 300)
        keys = Gtk.EventControllerKey()

        def pressed(controller, keyval, keycode, state):
            if keyval == Gdk.KEY_Return:
                launch()
                return True
            return False
        keys.connect("key-pressed", pressed)
        window.add_controller(keys)
        window.connect("notify::is-active", lambda w, _: print("active" if w.is_active() else "inactive", flush=True))
        window.set_child(Gtk.Label(label=title))
        window.present()
        print("shown", flush=True)

    app.connect("activate", activate)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: app.quit() or False)
    return app.run([])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
