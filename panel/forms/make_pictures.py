#!/usr/bin/env python3
"""Draws the main window's small pictures (PNG) and the test-area animation (GIF).

Run from this folder: python3 make_pictures.py  (writes pictures/*). Standard library only.
"""
import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent / "pictures"

CLEAR = (0, 0, 0, 0)
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
GREY = (128, 128, 128, 255)
LIGHT = (192, 192, 192, 255)
NAVY = (0, 0, 128, 255)
RED = (200, 0, 0, 255)
TEAL = (0, 128, 128, 255)
YELLOW = (255, 255, 0, 255)


class Canvas:
    def __init__(self, w, h, fill=CLEAR):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):  # inclusive, filled
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c); self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c); self.set(x1, y, c)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.set(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def ring(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x - cx, y - cy)
                if r - 0.6 <= d <= r + 0.6:
                    self.set(x, y, c)

    def png(self, name):
        raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in self.px)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        (OUT / name).write_bytes(data)


def arrow_cursor(outline, fill):
    """The classic 11x19 arrow pointer."""
    c = Canvas(11, 19)
    rows = [  # B outline, W fill, per row
        "B", "BB", "BWB", "BWWB", "BWWWB", "BWWWWB", "BWWWWWB", "BWWWWWWB", "BWWWWWWWB",
        "BWWWWWWWWB", "BWWWWWBBBBB", "BWWBWWB", "BWB BWWB", "BB  BWWB", "B    BWWB",
        "     BWWB", "      BWWB", "      BWWB", "       BB",
    ]
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            if ch == "B":
                c.set(x, y, outline)
            elif ch == "W":
                c.set(x, y, fill)
    return c


def triangle(direction):
    c = Canvas(9, 9)
    for i in range(5):  # rows of a triangle pointing up, widest at the bottom
        for x in range(4 - i, 5 + i):
            y = 2 + i
            px, py = {"up": (x, y), "down": (x, 8 - y), "left": (y, x), "right": (8 - y, x)}[direction]
            c.set(px, py, BLACK)
    return c


def monitor(c, screen=WHITE):
    c.rect(6, 4, 41, 33, LIGHT)
    c.frame(6, 4, 41, 33, BLACK)
    c.rect(9, 7, 38, 30, screen)
    c.frame(9, 7, 38, 30, GREY)
    c.rect(20, 34, 27, 38, LIGHT)
    c.rect(12, 39, 35, 42, LIGHT)
    c.frame(12, 39, 35, 42, BLACK)


def initial_picture():
    c = Canvas(48, 48)
    monitor(c, NAVY)
    # a circular "restart" arrow on the screen
    for a in range(40, 330, 4):
        t = math.radians(a)
        c.set(round(24 + 7 * math.cos(t)), round(18 - 7 * math.sin(t)), YELLOW)
        c.set(round(24 + 6 * math.cos(t)), round(18 - 6 * math.sin(t)), YELLOW)
    c.line(29, 12, 32, 14, YELLOW)
    c.line(29, 12, 29, 16, YELLOW)
    return c


def calibration_picture():
    c = Canvas(48, 48)
    monitor(c)
    for (x, y) in ((24, 10), (35, 18), (24, 27), (12, 18)):
        c.line(x - 2, y, x + 2, y, RED)
        c.line(x, y - 2, x, y + 2, RED)
    c.disc(24, 18, 1.5, RED)
    return c


def draw_picture():
    c = Canvas(48, 48)
    monitor(c)
    pts = [(11, 26), (15, 14), (19, 24), (24, 11), (29, 25), (33, 15), (36, 22)]
    for (a, b) in zip(pts, pts[1:]):
        c.line(a[0], a[1], b[0], b[1], TEAL)
    return c


def gif(name, frames, palette, delay_cs):
    """Writes an animated GIF that plays once (no looping extension)."""
    w, h = frames[0].w, frames[0].h
    pal = palette + [(0, 0, 0)] * (16 - len(palette))
    index = {col: i for i, col in enumerate(palette)}
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF3, 0, 0))
    for col in pal:
        out += bytes(col)
    for f in frames:
        pixels = [index[p[:3]] for row in f.px for p in row]
        out += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x04, delay_cs, 0, 0)  # keep the frame
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        out += bytes([8]) + sub_blocks(lzw_literals(pixels, 8))
    out += b"\x3B"
    (OUT / name).write_bytes(bytes(out))


def lzw_literals(pixels, min_size):
    """LZW data made of literal codes only, with a clear code often enough to stay at 9 bits."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    codes = [clear]
    since_clear = 0
    for p in pixels:
        if since_clear == 250:
            codes.append(clear)
            since_clear = 0
        codes.append(p)
        since_clear += 1
    codes.append(end)
    bits, nbits, data = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += min_size + 1
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    return bytes(data)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out += bytes([len(part)]) + part
    return bytes(out + b"\x00")


def test_area_frames():
    """A ball that drops, bounces twice and comes to rest: 40x30, scaled up by the window."""
    white, ball, shadow, floor = (255, 255, 255), (200, 0, 0), (160, 160, 160), (0, 0, 128)
    frames = []
    heights = [2, 6, 12, 19, 12, 7, 5, 7, 12, 19, 15, 19, 19]
    for i, top in enumerate(heights):
        c = Canvas(40, 30, white + (255,))
        c.rect(0, 27, 39, 29, floor + (255,))
        cx = 8 + i * 2
        c.disc(cx, top + 3, 3.2, ball + (255,))
        c.set(cx - 1, top + 2, white + (255,))
        c.line(cx - 2, 26, cx + 2, 26, shadow + (255,))
        frames.append(c)
    return frames, [white, ball, shadow, floor]


def app_icon():
    """The programs' icon (install/korvalen-tapdesk.svg drawn in pixels, for desktops and trays
    without an SVG reader): a touch screen with a calibration target, on its stand. 64x64."""
    frame, screen, red = (0x2B, 0x3A, 0x4A, 255), (0xDF, 0xE9, 0xF3, 255), (0xC0, 0x39, 0x2B, 255)
    c = Canvas(64, 64)
    c.rect(4, 6, 59, 45, frame)
    c.rect(8, 10, 55, 41, screen)
    c.ring(32, 26, 9, red)
    c.ring(32, 26, 8.5, red)
    c.rect(31, 13, 32, 39, red)
    c.rect(19, 25, 45, 26, red)
    c.rect(26, 46, 37, 51, frame)
    c.rect(18, 52, 45, 55, frame)
    return c


def main():
    OUT.mkdir(exist_ok=True)
    app_icon().png("korvalen-tapdesk.png")
    arrow_cursor(BLACK, WHITE).png("movecur.png")
    arrow_cursor(GREY, LIGHT).png("backcur.png")
    for d in ("up", "right", "down", "left"):
        triangle(d).png(f"arrow_{d}.png")
    initial_picture().png("initial.png")
    calibration_picture().png("calibration.png")
    draw_picture().png("draw.png")
    frames, palette = test_area_frames()
    gif("testarea.gif", frames, palette, 12)


if __name__ == "__main__":
    main()
