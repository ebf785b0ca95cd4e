#!/usr/bin/env python3
"""Generates the application's small static assets into public/.

logo.png and favicon.ico are drawn here (a rounded square with a "K" mark),
buzz.mp3 is a short two-tone alert synthesised as WAV and encoded with lame,
and the Arabic font is copied from Debian's fonts-kacst package.
Run once when an asset changes; the outputs are committed.
"""
import math
import os
import shutil
import struct
import subprocess
import tempfile
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLIC = os.path.join(HERE, "..", "public")

TOP = (37, 99, 235)      # #2563eb
BOTTOM = (30, 64, 175)   # #1e40af
WHITE = (255, 255, 255)


def png_bytes(width, height, rgba_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def inside_rounded_square(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_polygon(x, y, pts):
    hit = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def k_shapes(size):
    s = size / 100.0
    stem = [(28, 22), (42, 22), (42, 78), (28, 78)]
    upper = [(42, 50), (64, 22), (80, 22), (54, 54), (44, 58)]
    lower = [(44, 50), (54, 46), (82, 78), (65, 78)]
    return [[(px * s, py * s) for px, py in poly] for poly in (stem, upper, lower)]


def draw_logo(size, samples=4):
    radius = size * 0.22
    shapes = k_shapes(size)
    rows = []
    for py in range(size):
        t = py / max(size - 1, 1)
        bg = tuple(round(TOP[i] + (BOTTOM[i] - TOP[i]) * t) for i in range(3))
        row = []
        for px in range(size):
            cover = 0
            mark = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = px + (sx + 0.5) / samples
                    y = py + (sy + 0.5) / samples
                    if inside_rounded_square(x, y, size, radius):
                        cover += 1
                        if any(inside_polygon(x, y, p) for p in shapes):
                            mark += 1
            n = samples * samples
            if cover == 0:
                row += [0, 0, 0, 0]
                continue
            f = mark / cover
            rgb = [round(bg[i] * (1 - f) + WHITE[i] * f) for i in range(3)]
            row += rgb + [round(255 * cover / n)]
        rows.append(row)
    return png_bytes(size, size, rows)


def ico_bytes(pngs):
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries = b""
    body = b""
    for size, data in pngs:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return header + entries + body


def buzz_mp3(path):
    rate = 44100
    frames = bytearray()
    # Two short beeps, 880 Hz then 660 Hz, with soft edges.
    for freq, dur in ((880, 0.18), (0, 0.06), (660, 0.24)):
        n = int(rate * dur)
        for i in range(n):
            env = min(1.0, i / (rate * 0.01), (n - i) / (rate * 0.02)) if freq else 0.0
            v = int(0.6 * 32767 * env * math.sin(2 * math.pi * freq * i / rate))
            frames += struct.pack("<h", v)
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "buzz.wav")
        with wave.open(wav, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(bytes(frames))
        subprocess.run(["lame", "--quiet", "-b", "64", wav, path], check=True)


def main():
    os.makedirs(os.path.join(PUBLIC, "fonts"), exist_ok=True)
    with open(os.path.join(PUBLIC, "logo.png"), "wb") as f:
        f.write(draw_logo(192))
    with open(os.path.join(PUBLIC, "favicon.ico"), "wb") as f:
        f.write(ico_bytes([(16, draw_logo(16)), (32, draw_logo(32)), (48, draw_logo(48))]))
    buzz_mp3(os.path.join(PUBLIC, "buzz.mp3"))
    shutil.copyfile("/usr/share/fonts/truetype/kacst/KacstNaskh.ttf",
                    os.path.join(PUBLIC, "fonts", "Traditional_Arabic.ttf"))
    shutil.copyfile("/usr/share/doc/fonts-kacst/copyright",
                    os.path.join(PUBLIC, "fonts", "Traditional_Arabic.LICENSE.txt"))
    shutil.copyfile("/usr/share/common-licenses/GPL-2",
                    os.path.join(PUBLIC, "fonts", "Traditional_Arabic.GPL-2.txt"))


if __name__ == "__main__":
    main()
