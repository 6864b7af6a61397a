#!/usr/bin/env python3
"""Tests of tools/mirror.py: what it serves, as the launcher will unpack it, and its command line.

    python3 tests/tools/test_mirror.py
"""

import hashlib
import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.request
from pathlib import Path

sys.dont_write_bytecode = True  # keep tools/ free of __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import mirror  # noqa: E402

GAME_PATH = "/brightforge-demos/cliffline-demo/archive/refs/heads/master.zip"
RELEASE_PATH = "/godotengine/godot/releases/download/3.5.3-stable/"


class MirrorTest(unittest.TestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="lv-mirror-test-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        project = self.scratch / "project"
        (project / "assets").mkdir(parents=True)
        (project / "project.godot").write_text('config_version=4\nconfig/name="Test"\n')
        (project / "assets" / "a.png").write_bytes(b"not really a png")
        (project / "run.sh").write_text("#!/bin/sh\n")
        (project / "run.sh").chmod(0o755)
        for leftover in (".import/a.png-0.stex", ".git/HEAD"):
            (project / leftover).parent.mkdir(parents=True, exist_ok=True)
            (project / leftover).write_text("left out")
        self.project = project
        # Any program will do as the engine; this one tells whether it survived the archive intact.
        self.engine = self.scratch / "engine"
        self.engine.write_text("#!/bin/sh\necho engine ran\n")
        self.engine.chmod(0o644)  # the archive must mark it executable whatever the source says

    def fetch(self, url):
        with urllib.request.urlopen(url, timeout=30) as reply:
            return reply.read()

    def unzip(self, data, name):
        archive = self.scratch / name
        archive.write_bytes(data)
        target = self.scratch / (name + ".d")
        subprocess.run(["unzip", "-q", "-o", str(archive), "-d", str(target)], check=True)
        return target

    def test_serves_the_code_host_layout_as_unzip_unpacks_it(self):
        for redirect in (False, True):
            with self.subTest(redirect=redirect), mirror.Mirror(self.project, self.engine, mono=True,
                                                                redirect=redirect) as served:
                game = self.unzip(self.fetch(served.url + GAME_PATH), f"game-{redirect}.zip")
                top = game / "cliffline-demo-master"
                self.assertEqual(sorted(p.relative_to(game).as_posix() for p in game.rglob("*")),
                                 ["cliffline-demo-master", "cliffline-demo-master/assets",
                                  "cliffline-demo-master/assets/a.png", "cliffline-demo-master/project.godot",
                                  "cliffline-demo-master/run.sh"])
                self.assertEqual((top / "assets" / "a.png").read_bytes(), b"not really a png")
                self.assertTrue(os.access(top / "run.sh", os.X_OK))

                sums = self.fetch(served.url + RELEASE_PATH + "SHA512-SUMS.txt").decode()
                self.assertRegex(sums, r"\A([0-9a-f]{128}  \S+\n)+\Z")
                listed = {name: digest for digest, name in re.findall(r"(\S+)  (\S+)\n", sums)}
                self.assertEqual(set(listed), {mirror.PLAIN_ARCHIVE, mirror.MONO_ARCHIVE})

                layouts = {mirror.PLAIN_ARCHIVE: "Godot_v3.5.3-stable_x11.64",
                           mirror.MONO_ARCHIVE: "Godot_v3.5.3-stable_mono_x11_64/Godot_v3.5.3-stable_mono_x11.64"}
                for name, program in layouts.items():
                    data = self.fetch(served.url + RELEASE_PATH + name)
                    self.assertEqual(hashlib.sha512(data).hexdigest(), listed[name])
                    unpacked = self.unzip(data, f"{redirect}-{name}")
                    result = subprocess.run([str(unpacked / program)], capture_output=True, text=True)
                    self.assertEqual(result.stdout, "engine ran\n")
                mono = self.unzip(self.fetch(served.url + RELEASE_PATH + mirror.MONO_ARCHIVE), "mono.zip")
                self.assertEqual(sorted(p.name for p in (mono / mirror.MONO_FOLDER).iterdir()),
                                 ["GodotSharp", "Godot_v3.5.3-stable_mono_x11.64"])

    def test_redirects_first_when_asked_and_answers_404_for_unknown_paths(self):
        with mirror.Mirror(self.project, self.engine, redirect=True) as served:
            connection = http.client.HTTPConnection("127.0.0.1", served.server.server_address[1], timeout=30)
            connection.request("GET", GAME_PATH)
            reply = connection.getresponse()
            reply.read()
            self.assertEqual((reply.status, reply.getheader("Location")), (302, "/_files" + GAME_PATH))
            connection.close()
            for path in ("/_files/nothing.zip", "/_files/", "/_files" + RELEASE_PATH + mirror.MONO_ARCHIVE):
                with self.subTest(path=path), self.assertRaises(urllib.error.HTTPError) as caught:
                    self.fetch(served.url + path)
                self.assertEqual(caught.exception.code, 404)

    def test_command_line_announces_its_port_and_cleans_up_on_sigterm(self):
        tmp = self.scratch / "tmp"
        tmp.mkdir()
        child = subprocess.Popen(
            [sys.executable, str(Path(mirror.__file__)), "--project", str(self.project),
             "--engine", str(self.engine), "--port", "0", "--quiet"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env={**os.environ, "TMPDIR": str(tmp)})
        try:
            line = child.stdout.readline()
            match = re.fullmatch(r"Mirror ready at (http://127\.0\.0\.1:(\d+))\n", line)
            self.assertIsNotNone(match, line + child.stderr.read() if child.poll() is not None else line)
            self.assertNotEqual(match.group(2), "0")
            self.assertTrue(self.fetch(match.group(1) + GAME_PATH).startswith(b"PK"))
            self.assertEqual(len(list(tmp.iterdir())), 1)  # its scratch work folder
        finally:
            child.send_signal(signal.SIGTERM)
            status = child.wait(timeout=30)
            child.stdout.close()
            child.stderr.close()
        self.assertEqual(status, 0)
        self.assertEqual(list(tmp.iterdir()), [])

    def test_command_line_fails_plainly(self):
        taken = mirror.make_server(self.scratch, 0)
        self.addCleanup(taken.server_close)
        cases = [
            (["--engine", str(self.scratch / "missing")], "is not a file"),
            (["--port", str(taken.server_address[1])], "cannot listen on 127.0.0.1:"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                args = ["--project", str(self.project), "--engine", str(self.engine), "--port", "0"]
                args += extra
                result = subprocess.run([sys.executable, str(Path(mirror.__file__)), *args],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Mirror ready", result.stdout)


if __name__ == "__main__":
    unittest.main()
