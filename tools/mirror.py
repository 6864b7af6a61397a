#!/usr/bin/env python3
"""A local stand-in for the code host, so the launcher can be tried without the internet.

Builds, in a work folder, the files the launcher downloads, laid out under the
same paths as on the code host, and serves them on 127.0.0.1:

    brightforge-demos/cliffline-demo/archive/refs/heads/master.zip
        the given Godot project under "cliffline-demo-master/"
    godotengine/godot/releases/download/3.5.3-stable/Godot_v3.5.3-stable_x11.64.zip
        the given engine program, renamed "Godot_v3.5.3-stable_x11.64", executable
    godotengine/godot/releases/download/3.5.3-stable/Godot_v3.5.3-stable_mono_x11_64.zip   (--mono)
        "Godot_v3.5.3-stable_mono_x11_64/" with the program and an empty "GodotSharp/"
    godotengine/godot/releases/download/3.5.3-stable/SHA512-SUMS.txt
        "<hex>  <name>" lines for the archives above

Usage:

    python3 tools/mirror.py --project tests/fixtures/demo-game --engine /usr/bin/godot3-server &
    LANTERNVALE_CODE_HOST=http://127.0.0.1:8123 scripts/run.sh

Once it serves, it prints one line "Mirror ready at http://127.0.0.1:PORT" on
standard output (--port 0 picks a free port, and this line tells which), so a
test that starts it as a child process can wait for that line. SIGTERM or
Ctrl+C stops it; a work folder it made itself is removed then.

From Python:

    with Mirror(project, engine) as mirror:
        ... mirror.url ...

Standard library only.
"""

import argparse
import functools
import hashlib
import http.server
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import zipfile
from pathlib import Path

GAME_OWNER_REPO = "brightforge-demos/cliffline-demo"
GAME_BRANCH = "master"
GAME_TOP_FOLDER = "cliffline-demo-" + GAME_BRANCH
ENGINE_TAG = "3.5.3-stable"
PLAIN_ARCHIVE = "Godot_v3.5.3-stable_x11.64.zip"
PLAIN_PROGRAM = "Godot_v3.5.3-stable_x11.64"
MONO_ARCHIVE = "Godot_v3.5.3-stable_mono_x11_64.zip"
MONO_FOLDER = "Godot_v3.5.3-stable_mono_x11_64"
MONO_PROGRAM = "Godot_v3.5.3-stable_mono_x11.64"
SUMS_NAME = "SHA512-SUMS.txt"
DEFAULT_PORT = 8123

# Left out of the game archive: version control, and the engine's imported data,
# which Godot 3 projects keep out of their repositories.
SKIPPED_FOLDERS = {".git", ".import"}


class MirrorError(Exception):
    pass


def game_archive_path(root):
    return Path(root) / GAME_OWNER_REPO / "archive" / "refs" / "heads" / (GAME_BRANCH + ".zip")


def release_folder(root):
    return Path(root) / "godotengine" / "godot" / "releases" / "download" / ENGINE_TAG


def sha512(path):
    digest = hashlib.sha512()
    with open(path, "rb") as f:
        for block in iter(functools.partial(f.read, 4 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _folder_entry(name, source):
    stamp = max(os.stat(source).st_mtime, 315532800)  # zip dates start in 1980
    info = zipfile.ZipInfo(name.rstrip("/") + "/", time.localtime(stamp)[:6])
    info.external_attr = (0o40755 << 16) | 0x10  # Unix mode, MS-DOS directory flag
    return info


def write_game_archive(project, target):
    """Zips the project under GAME_TOP_FOLDER, keeping file modes, in a stable order."""
    project = Path(project)
    target.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(_folder_entry(GAME_TOP_FOLDER, project), b"")
        for folder, dirs, files in os.walk(project):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS)
            relative = Path(folder).relative_to(project)
            for name in dirs:
                entry = f"{GAME_TOP_FOLDER}/{(relative / name).as_posix()}"
                archive.writestr(_folder_entry(entry, Path(folder) / name), b"")
            for name in sorted(files):
                source = Path(folder) / name
                info = zipfile.ZipInfo.from_file(source, f"{GAME_TOP_FOLDER}/{(relative / name).as_posix()}",
                                                 strict_timestamps=False)
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(source, "rb") as data, archive.open(info, "w") as entry:
                    shutil.copyfileobj(data, entry, 1 << 20)


def write_engine_archive(engine, target, program_name, folders=()):
    """Zips the engine program as program_name with mode 755; folders become empty folder entries."""
    target.parent.mkdir(parents=True, exist_ok=True)
    info = zipfile.ZipInfo.from_file(engine, program_name, strict_timestamps=False)
    info.external_attr = 0o100755 << 16  # regular file, rwxr-xr-x: unzip restores it
    info.compress_type = zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for folder in folders:
            archive.writestr(_folder_entry(folder, engine), b"")
        with open(engine, "rb") as data, archive.open(info, "w") as entry:
            shutil.copyfileobj(data, entry, 1 << 20)


def build(project, engine, root, mono=False):
    """Writes the mirror's files below root and returns {URL path: file}."""
    project, engine, root = Path(project), Path(engine), Path(root)
    if not engine.is_file():
        raise MirrorError(f"the engine program {engine} is not a file")
    if not project.is_dir():
        raise MirrorError(f"the project folder {project} does not exist")
    if not (project / "project.godot").is_file():
        # Still served: a game archive without a project is a case worth trying too.
        print(f"mirror: warning: {project} holds no project.godot", file=sys.stderr, flush=True)

    # Only the folders this script writes are cleared, so a reused work folder holds no stale archives.
    shutil.rmtree(root / GAME_OWNER_REPO, ignore_errors=True)
    shutil.rmtree(release_folder(root), ignore_errors=True)

    game = game_archive_path(root)
    write_game_archive(project, game)

    releases = release_folder(root)
    archives = [releases / PLAIN_ARCHIVE]
    write_engine_archive(engine, archives[0], PLAIN_PROGRAM)
    if mono:
        archives.append(releases / MONO_ARCHIVE)
        write_engine_archive(engine, archives[1], f"{MONO_FOLDER}/{MONO_PROGRAM}",
                             folders=[MONO_FOLDER, f"{MONO_FOLDER}/GodotSharp"])

    sums = releases / SUMS_NAME
    sums.write_text("".join(f"{sha512(a)}  {a.name}\n" for a in sorted(archives)), encoding="utf-8")

    files = [game, *archives, sums]
    return {"/" + f.relative_to(root).as_posix(): f for f in files}


class _Handler(http.server.SimpleHTTPRequestHandler):
    """Serves the work folder; with redirects on, every file is answered by a 302 first, as the code host does."""

    redirect = False
    quiet = False

    def do_GET(self):
        if self._redirected():
            return
        super().do_GET()

    def do_HEAD(self):
        if self._redirected():
            return
        super().do_HEAD()

    def _redirected(self):
        if self.path.startswith("/_files/"):
            self.path = self.path[len("/_files"):]
            return False
        if not self.redirect:
            return False
        self.send_response(302)
        self.send_header("Location", "/_files" + self.path)
        self.send_header("Content-Length", "0")
        self.end_headers()
        return True

    def list_directory(self, path):
        self.send_error(404, "Not Found")
        return None

    def log_message(self, format, *args):
        if not self.quiet:
            super().log_message(format, *args)


def make_server(root, port=DEFAULT_PORT, redirect=False, quiet=False):
    handler = type("MirrorHandler", (_Handler,), {"redirect": redirect, "quiet": quiet})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(handler, directory=str(root)))
    server.daemon_threads = True
    return server


class Mirror:
    """Builds the mirror in a scratch folder and serves it from a background thread while in a with block."""

    def __init__(self, project, engine, mono=False, port=0, redirect=False, quiet=True):
        self._args = (project, engine, mono, port, redirect, quiet)
        self.root = None
        self.files = {}
        self.server = None
        self._thread = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def __enter__(self):
        project, engine, mono, port, redirect, quiet = self._args
        self.root = Path(tempfile.mkdtemp(prefix="lanternvale-mirror-"))
        try:
            self.files = build(project, engine, self.root, mono)
            self.server = make_server(self.root, port, redirect, quiet)
        except BaseException:
            shutil.rmtree(self.root, ignore_errors=True)
            raise
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self._thread.join()
        shutil.rmtree(self.root, ignore_errors=True)


def _stop(signum, frame):
    raise KeyboardInterrupt


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Serves a Godot project and an engine program on 127.0.0.1 the way the code host would.")
    parser.add_argument("--project", required=True, help="the Godot 3 project folder to serve as the game")
    parser.add_argument("--engine", required=True, help="the engine program to serve, e.g. /usr/bin/godot3-server")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT,
                        help=f"port on 127.0.0.1 (default {DEFAULT_PORT}; 0 picks a free one)")
    parser.add_argument("--work", help="folder to build the files in (kept); default: a scratch folder removed at exit")
    parser.add_argument("--mono", action="store_true", help="also serve the C# engine archive")
    parser.add_argument("--redirect", action="store_true",
                        help="answer every file with a redirect first, as the real code host does")
    parser.add_argument("--quiet", action="store_true", help="do not log requests on standard error")
    args = parser.parse_args(argv)

    signal.signal(signal.SIGTERM, _stop)
    scratch = None
    if args.work:
        root = Path(args.work)
        root.mkdir(parents=True, exist_ok=True)
    else:
        root = scratch = Path(tempfile.mkdtemp(prefix="lanternvale-mirror-"))
    server = None
    try:
        try:
            files = build(args.project, args.engine, root, args.mono)
        except (MirrorError, OSError) as error:
            print(f"mirror: {error}", file=sys.stderr)
            return 2
        try:
            server = make_server(root, args.port, args.redirect, args.quiet)
        except OSError as error:
            print(f"mirror: cannot listen on 127.0.0.1:{args.port}: {error.strerror}", file=sys.stderr)
            return 2
        url = f"http://127.0.0.1:{server.server_address[1]}"
        for path in files:
            print(f"mirror: serving {url}{path}", file=sys.stderr)
        print(f"Mirror ready at {url}", flush=True)
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        if server is not None:
            server.server_close()
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
