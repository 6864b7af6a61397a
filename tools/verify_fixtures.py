#!/usr/bin/env python3
"""Checks the Godot test projects in tests/fixtures against a real engine.

Each project is copied to a scratch folder first, so the engine's import output
(the .import sidecars and the .import/ folder) never lands in the repository.
For every copy it runs the editor's import the way the launcher does
(--editor --no-window, which keeps running, so it is terminated once every
asset has imported data), then starts the game with --windowed:

- demo-game must print TETHER_DEMO_READY and still be running a while later;
- quitting-game must end by itself at once.

    python3 tools/verify_fixtures.py [--engine /usr/bin/godot3-server]

Prints the timings it measured; exits non-zero when a check fails.
"""

import argparse
import os
import selectors
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

FIXTURES = Path(__file__).resolve().parent.parent / "tests" / "fixtures"
ASSET_EXTENSIONS = {"png", "jpg", "jpeg", "svg", "webp", "bmp", "tga", "ogg", "wav", "mp3",
                    "obj", "glb", "gltf", "dds", "hdr", "exr"}
DEADLINE = 120.0


def missing_assets(project):
    """Assets without a sidecar naming an existing res:// file (hidden folders skipped)."""
    missing = []
    for folder, dirs, files in os.walk(project):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in files:
            if name.startswith(".") or name.rsplit(".", 1)[-1].lower() not in ASSET_EXTENSIONS:
                continue
            asset = Path(folder) / name
            try:
                sidecar = Path(str(asset) + ".import").read_text(encoding="utf-8")
            except (OSError, UnicodeDecodeError):
                missing.append(asset)
                continue
            targets = []
            for line in sidecar.split("\n"):
                line = line.strip()
                if line.startswith("path") and "=" in line:
                    value = line.split("=", 1)[1].strip(' "')
                    if value.startswith("res://"):
                        targets.append(project / value[len("res://"):])
            if targets and not any(t.exists() for t in targets):
                missing.append(asset)
    return missing


def import_output(folder):
    return [p for p in folder.rglob("*") if p.name == ".import" or p.suffix == ".import"]


class Engine:
    """One engine run whose output lines are collected with their arrival times."""

    def __init__(self, engine, args):
        self.started = time.monotonic()
        self.lines = []
        self.process = subprocess.Popen([engine, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        os.set_blocking(self.process.stdout.fileno(), False)
        self._pending = b""
        self._selector = selectors.DefaultSelector()
        self._selector.register(self.process.stdout, selectors.EVENT_READ)

    def elapsed(self):
        return time.monotonic() - self.started

    def pump(self, seconds):
        """Reads output for up to the given time; returns early when the engine exits."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            if not self._selector.select(min(left, 0.2)):
                if self.process.poll() is not None:
                    return
                continue
            chunk = self.process.stdout.read()
            if not chunk:
                if self.process.poll() is not None or chunk == b"":
                    self.process.wait()
                    return
                continue
            self._pending += chunk
            *complete, self._pending = self._pending.split(b"\n")
            for line in complete:
                self.lines.append((self.elapsed(), line.decode("utf-8", "replace")))

    def first(self, text):
        return next((at for at, line in self.lines if line == text), None)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._selector.close()
        self.process.stdout.close()
        return self.process.returncode


def run_import(engine, project):
    run = Engine(engine, ["--path", str(project), "--editor", "--no-window"])
    try:
        while missing_assets(project) and run.elapsed() < DEADLINE and run.process.poll() is None:
            run.pump(0.25)
        imported_after = run.elapsed()
        left = missing_assets(project)
        # Give the editor a moment in case it exits on its own after importing.
        run.pump(3.0)
        still_running = run.process.poll() is None
    finally:
        status = run.stop()
    return {"imported_after": imported_after, "missing": left, "kept_running": still_running, "status": status}


def run_game(engine, project, watch):
    run = Engine(engine, ["--path", str(project), "--windowed"])
    try:
        run.pump(watch)
        ended_by_itself = run.process.poll() is not None
        ended_after = run.elapsed() if ended_by_itself else None
    finally:
        status = run.stop()
    return {"lines": run.lines, "ended_by_itself": ended_by_itself, "ended_after": ended_after, "status": status,
            "first": run.first}


def check(name, condition, failures):
    print(("  ok    " if condition else "  FAIL  ") + name)
    if not condition:
        failures.append(name)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", default="/usr/bin/godot3-server")
    parser.add_argument("--watch", type=float, default=12.0, help="seconds to watch the demo game run")
    args = parser.parse_args(argv)

    failures = []
    for name in ("demo-game", "quitting-game"):
        check(f"{name}: no import output in the repository", not import_output(FIXTURES / name), failures)

    with tempfile.TemporaryDirectory(prefix="lv-fixtures-") as scratch:
        for name in ("demo-game", "quitting-game"):
            project = Path(scratch) / name
            shutil.copytree(FIXTURES / name, project)
            print(f"{name}:")
            before = len(missing_assets(project))
            result = run_import(args.engine, project)
            print(f"  import: {before} assets, all imported after {result['imported_after']:.1f} s; "
                  f"editor {'still running, terminated' if result['kept_running'] else 'ended by itself'} "
                  f"(status {result['status']})")
            check(f"{name}: every asset imported", before > 0 and not result["missing"], failures)
            check(f"{name}: .import/ data written", any((project / ".import").iterdir()), failures)

            game = run_game(args.engine, project, args.watch if name == "demo-game" else 30.0)
            if name == "demo-game":
                ready = game["first"]("TETHER_DEMO_READY")
                print(f"  game: ready line after {ready if ready is None else round(ready, 2)} s; "
                      f"{'ended after %.1f s' % game['ended_after'] if game['ended_by_itself'] else 'still running after %.0f s, terminated' % args.watch}"
                      f" (status {game['status']})")
                check("demo-game: prints TETHER_DEMO_READY", ready is not None, failures)
                check("demo-game: keeps running", not game["ended_by_itself"], failures)
                errors = [line for _, line in game["lines"] if "SCRIPT ERROR" in line or "Failed loading" in line]
                check("demo-game: no script or loading errors", not errors, failures)
                for line in errors:
                    print("        " + line)
            else:
                print(f"  game: ended by itself after {game['ended_after'] or 0:.2f} s (status {game['status']})")
                check("quitting-game: ends by itself", game["ended_by_itself"], failures)
                check("quitting-game: exit status 0", game["status"] == 0, failures)

    for name in ("demo-game", "quitting-game"):
        check(f"{name}: repository copy untouched", not import_output(FIXTURES / name), failures)
    print("all checks passed" if not failures else f"{len(failures)} check(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
