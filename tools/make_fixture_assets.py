#!/usr/bin/env python3
"""Draws the images and the sound of the Godot test projects in tests/fixtures.

Standard library only, and deterministic: running it again rewrites the same
bytes, so the committed files only change when this script does.

    python3 tools/make_fixture_assets.py
"""

import math
import struct
import sys
import wave
import zlib
from pathlib import Path

FIXTURES = Path(__file__).resolve().parent.parent / "tests" / "fixtures"


class Canvas:
    """An RGBA pixel grid with the few drawing operations the sprites need."""

    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(fill) for _ in range(width * height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = list(colour)

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, colour)

    def disc(self, cx, cy, radius, colour):
        for y in range(int(cy - radius), int(cy + radius) + 1):
            for x in range(int(cx - radius), int(cx + radius) + 1):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= radius * radius:
                    self.put(x, y, colour)

    def png(self):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)  # filter type None
            for x in range(self.width):
                rows.extend(self.pixels[y * self.width + x])

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)  # 8-bit RGBA
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def lerp(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(len(a)))


def icon():
    """A lantern on a dusk-coloured tile."""
    c = Canvas(64, 64)
    top, bottom = (26, 31, 89, 255), (242, 128, 89, 255)
    for y in range(64):
        c.rect(0, y, 64, y + 1, lerp(top, bottom, y / 63))
    glow = (255, 214, 120, 255)
    c.disc(32, 36, 13, (255, 236, 170, 255))
    c.rect(24, 26, 40, 48, glow)
    c.rect(22, 22, 42, 26, (60, 40, 70, 255))   # lid
    c.rect(22, 48, 42, 52, (60, 40, 70, 255))   # base
    c.rect(30, 14, 34, 22, (60, 40, 70, 255))   # hook
    c.rect(28, 30, 36, 44, (255, 250, 225, 255))  # flame
    return c


def player():
    """The grappling hero, 32 by 48."""
    c = Canvas(32, 48)
    skin, coat, boots, rope = (245, 200, 160, 255), (115, 50, 160, 255), (40, 30, 50, 255), (230, 170, 70, 255)
    c.disc(16, 10, 8, skin)
    c.rect(10, 6, 22, 8, (40, 30, 50, 255))    # hair band
    c.put(13, 11, boots)
    c.put(19, 11, boots)
    c.rect(8, 18, 24, 36, coat)
    c.rect(4, 20, 8, 32, coat)                 # arms
    c.rect(24, 20, 28, 32, coat)
    c.rect(10, 36, 15, 46, boots)
    c.rect(17, 36, 22, 46, boots)
    for i in range(10):                        # coiled hook rope across the chest
        c.put(9 + i + (i // 3), 20 + i, rope)
    return c


def ground():
    """One strip of grassy ground, 256 by 32, tiled under the level."""
    c = Canvas(256, 32)
    for y in range(32):
        for x in range(256):
            if y < 6:
                shade = 20 * ((x // 4 + y) % 2)
                c.put(x, y, (70 + shade, 160, 80, 255))
            else:
                speck = 18 if (x * 7 + y * 13) % 23 == 0 else 0
                c.put(x, y, (110 - speck, 72 - speck // 2, 48, 255))
    return c


def hook_sound(path):
    """A short rising chirp: the hook firing."""
    rate, seconds = 22050, 0.15
    frames = bytearray()
    phase = 0.0
    count = int(rate * seconds)
    for n in range(count):
        t = n / count
        phase += 2 * math.pi * (440 + 880 * t) / rate
        envelope = min(1.0, n / 200) * (1 - t)
        frames += struct.pack("<h", int(12000 * envelope * math.sin(phase)))
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def main():
    demo = FIXTURES / "demo-game"
    quitting = FIXTURES / "quitting-game"
    (demo / "assets").mkdir(parents=True, exist_ok=True)
    quitting.mkdir(parents=True, exist_ok=True)

    outputs = {
        demo / "icon.png": icon(),
        demo / "assets" / "player.png": player(),
        demo / "assets" / "ground.png": ground(),
        quitting / "icon.png": icon(),
    }
    for path, canvas in outputs.items():
        path.write_bytes(canvas.png())
    hook_sound(demo / "assets" / "hook.wav")

    for path in sorted(list(outputs) + [demo / "assets" / "hook.wav"]):
        print(f"{path.relative_to(FIXTURES)}: {path.stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
