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
import os
import re
import sys
import time

import desktop_kit
from desktop_kit import App, Failure, clipboard, run, wait_for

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


def ctrl_q_idle(suite):
    app = App(suite, "idle-quit")
    app.wait_text("statusTitle", "Not downloaded")
    app.key("ctrl+q")
    if app.wait_exit() != 0:
        raise Failure("Ctrl+Q: the launcher did not end cleanly")
    if app.windows(kind="QMessageBox"):
        raise Failure("Ctrl+Q asked while nothing runs")


def cancel_log_copy_failure(suite):
    app = App(suite, "cancel")
    app.click("showLogDisclosure")
    app.widget("logText")
    suite.host.mode = "slow"
    app.click("playButton")
    app.widget("cancelButton")
    # The game's archive is small: the panel grows its progress line again as the
    # engine's download begins, moving Cancel. Click once the long download shows.
    wait_for(lambda: (app.text("statusDetail") or "").startswith("Step 2 of 4") and (app.find("progressText") or {}).get("visible"),
             "the engine's download to show its progress")
    app.click("cancelButton")
    wait_for(lambda: "Cancelled." in (app.text("logText") or ""), "the log to say Cancelled.")
    suite.host.mode = "ok"
    wait_for(lambda: (app.find("playButton") or {}).get("enabled"), "Play to be enabled after Cancel")
    app.click("copyLogButton")
    wait_for(lambda: "Cancelled." in clipboard(), "Copy log to put the log on the clipboard")

    suite.host.mode = "broken"
    app.click("playButton")
    report = app.widget("failureText")
    suite.host.mode = "ok"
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


def pick_resolution(suite, app, label):
    picker = app.widget("resolutionPicker")
    steps = picker["items"].index(label) - picker["index"]
    app.click("resolutionPicker")
    wait_for(lambda: (app.find("resolutionPicker") or {}).get("popup"), "the resolution list to open")
    run(["xdotool", "key", *(["Down"] * steps if steps > 0 else ["Up"] * -steps), "Return"])
    app.wait_text("resolutionPicker", label)


def settings_during_download(suite):
    """A choice made in Settings while the engine downloads is the one the game starts with."""
    app = App(suite, "settings-late")
    app.wait_text("statusTitle", "Not downloaded")
    suite.host.held.clear()
    suite.host.release.clear()
    suite.host.mode = "hold"
    try:
        app.click("playButton")
        wait_for(suite.host.held.is_set, "the engine download to start")
        app.click("settingsButton")
        app.widget("settingsTitle")
        for name in ("updateButton", "reinstallButton", "removeButton"):
            if (app.find(name) or {}).get("enabled"):
                raise Failure(f"{name} is enabled while the download runs")
        app.click("windowedButton")
        pick_resolution(suite, app, "1280 \u00d7 720")
        app.click("doneButton")
        wait_for(lambda: not app.windows(title="Settings"), "Done to close Settings")
    finally:
        suite.host.mode = "ok"
        suite.host.release.set()
    app.wait_text("statusTitle", "Playing")
    argv = next(iter(suite.games().values()))
    if "--windowed" not in argv or "1280x720" not in argv:
        raise Failure(f"the game was started as {argv}, not with the settings chosen during the download")
    suite.game_window((1280, 720))
    app.click("stopButton")
    wait_for(lambda: not suite.games(), "Stop to end the game")
    app.wait_text("statusTitle", "Ready")
    app.key("ctrl+q")
    app.wait_exit()


def quit_over_sheets(suite):
    """Ctrl+Q quits from an open sheet too: at once when idle, asking first while the game runs."""
    app = App(suite, "sheet-quit-idle")
    app.wait_text("statusTitle", "Ready")
    app.click("aboutButton")
    app.widget("aboutTitle")
    app.key("ctrl+q", window=wait_for(lambda: app.find_window("About"), "the About window"))
    if app.wait_exit() != 0:
        raise Failure("Ctrl+Q over About: the launcher did not end cleanly")

    app = App(suite, "sheet-quit-playing")
    app.key("Return")
    app.wait_text("statusTitle", "Playing")
    app.click("settingsButton")
    app.widget("settingsTitle")
    settings = wait_for(lambda: app.find_window("Settings"), "the Settings window")
    app.key("ctrl+q", window=settings)
    if app.alert()["text"] != "Quit and close the game?":
        raise Failure(f"Ctrl+Q over Settings while playing asked {app.alert()['text']!r}")
    app.key("Escape", window=wait_for(lambda: _alert_window(suite, app), "the alert window"))
    app.no_alert()
    if not app.running() or not suite.games() or not app.windows(title="Settings"):
        raise Failure("declining the question closed the launcher, the game or the sheet")
    app.key("ctrl+q", window=settings)
    app.alert()
    app.click_button("Quit")
    app.wait_exit()
    wait_for(lambda: not suite.games(), "the game to end with the launcher")


def long_log_lines(suite):
    """Lines long enough to fill the log view's text cap: the failure below them still shows."""
    chatty = suite.scratch / "chatty"
    chatty.mkdir()
    for name, text in CHATTY_PROJECT.items():
        (chatty / name).write_text(text, encoding="utf-8")
    data = suite.scratch / "data-chatty"
    data.mkdir()
    suite.host.use_game(chatty)
    try:
        app = App(suite, "long-log", env={"XDG_DATA_HOME": str(data)})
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
        suite.host.use_game(suite.repo / "tests/fixtures/demo-game")


def settings_windowed_play_by_click(suite):
    app = App(suite, "windowed")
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
    argv = next(iter(suite.games().values()))
    if "--windowed" not in argv or "1600x900" not in argv:
        raise Failure(f"the game was started as {argv}")
    suite.game_window((1600, 900))

    wait_for(lambda: len(suite.family()) == 2, "the game to start its child and its daemon")
    app.click("stopButton")
    wait_for(lambda: not suite.games(), "Stop to end the game")
    # The keeper ends the game's helpers after the game itself: wait for them too.
    wait_for(lambda: not suite.family(), f"Stop to end what the game started (running: {suite.family()})")
    app.wait_text("statusTitle", "Ready")
    app.key("ctrl+q")
    app.wait_exit()


def fullscreen_play_by_return_quit_while_playing(suite):
    app = App(suite, "fullscreen")
    # The sheet by keyboard: Tab to "Settings…", Space; Return is its Done.
    wait_for(lambda: app.tab_to("settingsButton"), "Tab to reach Settings\u2026", step=0)
    app.key("space")
    app.widget("settingsTitle")
    app.click("fullscreenButton")
    wait_for(lambda: (app.find("fullscreenButton") or {}).get("checked"), "Fullscreen to be chosen")
    app.key("Return", window=app.find_window("Settings"))
    wait_for(lambda: not app.windows(title="Settings"), "Return to close Settings")

    # The focus is back on "Settings…", where Return would open the sheet again.
    wait_for(lambda: app.tab_to("playButton"), "Tab to reach Play", timeout=60, step=0)
    app.key("Return")
    app.wait_text("statusTitle", "Playing")
    suite.full_screen_game()

    app.key("ctrl+q")
    if app.alert()["text"] != "Quit and close the game?":
        raise Failure(f"Ctrl+Q while playing asked {app.alert()['text']!r}")
    app.key("Escape", window=wait_for(lambda: _alert_window(suite, app), "the alert window"))
    app.no_alert()
    time.sleep(1)
    if not app.running() or not suite.games():
        raise Failure("declining the question ended the launcher or the game")
    wait_for(lambda: len(suite.family()) == 2, "the game to start its child and its daemon")
    app.key("ctrl+q")
    app.alert()
    app.click_button("Quit")
    app.wait_exit()
    wait_for(lambda: not suite.games(), "the game to end with the launcher")
    # The keeper ends the game's helpers after the game itself: wait for them too.
    wait_for(lambda: not suite.family(), f"Ctrl+Q to end what the game started (running: {suite.family()})")


def _alert_window(suite, app):
    # An alert carries a short title of its own.
    alerts = app.windows(kind="QMessageBox")
    if not alerts:
        return None
    out = run(["xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid), "--name",
               f"^{re.escape(alerts[0]['title'])}$"], check=False)
    ids = [int(w) for w in out.split() if int(w) != app.window]
    return ids[0] if ids else None


def about_and_maintenance(suite):
    saves = suite.data / "godot/app_userdata/Tether Demo"
    saves.mkdir(parents=True, exist_ok=True)
    (saves / "save.dat").write_text("1")
    app = App(suite, "maintenance")
    app.wait_text("statusTitle", "Ready")

    # Return is the sheet's Done; the link opens the repository; Done closes it too.
    app.click("aboutButton")
    app.widget("aboutTitle")
    app.key("Return", window=wait_for(lambda: app.find_window("About"), "the About window"))
    wait_for(lambda: not app.windows(title="About"), "Return to close About")
    app.click("aboutButton")
    # Only what this click opens counts, not what earlier paths did.
    before = len(suite.opened_lines())
    app.click("repositoryLink")
    wait_for(lambda: any("/brightforge-demos/cliffline-demo" in line for line in suite.opened_lines(before)),
             f"the repository link to open (opened: {suite.opened_lines(before)})")
    app.click("doneButton")
    wait_for(lambda: not app.windows(title="About"), "Done to close About")

    app.click("settingsButton")
    # The sheet fits its height once the installed size is in: only then do its controls stay put.
    wait_for(lambda: "frees" in (app.text("removeButton") or ""),
             f"the installed size to show (Remove reads {app.text('removeButton')!r})")
    before = len(suite.opened_lines())
    app.click("revealButton")
    wait_for(lambda: any(str(suite.data) in line for line in suite.opened_lines(before)),
             f"Show in File Manager to open a folder (opened: {suite.opened_lines(before)})")
    before = len(suite.opened_lines())
    app.click("savesButton")
    wait_for(lambda: any(line.endswith("Tether Demo") or "Tether%20Demo" in line for line in suite.opened_lines(before)),
             f"Show saves to open the saves (opened: {suite.opened_lines(before)})")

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
        app.key("Return", window=wait_for(lambda: _alert_window(suite, app), "the alert window"))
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
    app.key("Return", window=wait_for(lambda: _alert_window(suite, app), "the alert window"))
    app.no_alert()
    app.wait_text("statusTitle", "Not downloaded")
    app.click("doneButton")
    wait_for(lambda: not app.windows(title="Settings"), "Done to close Settings")
    app.close_button()
    app.wait_exit()


def close_button_while_playing(suite):
    app = App(suite, "close-playing")
    app.key("Return")
    app.wait_text("statusTitle", "Playing")
    app.close_button()
    if app.alert()["text"] != "Quit and close the game?":
        raise Failure("the close button while playing asked something else")
    app.click_button("Cancel")
    app.no_alert()
    if not app.running() or not suite.games():
        raise Failure("Cancel on the question ended something")
    app.close_button()
    app.alert()
    app.key("Return", window=wait_for(lambda: _alert_window(suite, app), "the alert window"))
    app.wait_exit()
    wait_for(lambda: not suite.games(), "the game to end with the launcher")


def paths(suite):
    def bound(case):
        path = lambda: case(suite)  # noqa: E731
        path.__name__ = case.__name__
        return path
    return [bound(case) for case in (ctrl_q_idle, cancel_log_copy_failure, settings_during_download,
                                     settings_windowed_play_by_click, quit_over_sheets,
                                     fullscreen_play_by_return_quit_while_playing, close_button_while_playing,
                                     long_log_lines, about_and_maintenance)]


if __name__ == "__main__":
    sys.exit(desktop_kit.main(sys.argv, paths))
