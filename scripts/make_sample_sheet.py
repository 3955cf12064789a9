#!/usr/bin/env python3
"""Draws the sample sprite sheet examples/SHEET.PCX: a 320x200, 256-colour PCX
with eight sprites, each inside a one-pixel frame on a background of colour 0.

Usage: scripts/make_sample_sheet.py [output path]
"""
import argparse
import math
import sys


class Parser(argparse.ArgumentParser):
    def error(self, message):  # a usage error is exit 64, as in the project's programs
        self.print_usage(sys.stderr)
        self.exit(64, f"{self.prog}: {message}\n")


ap = Parser(description=__doc__.split("\n\n")[0])
ap.add_argument("out", nargs="?", default="examples/SHEET.PCX", help="where the sheet goes")
out = ap.parse_args().out

W, H = 320, 200
pixels = bytearray(W * H)


def put(x, y, c):
    pixels[y * W + x] = c


def frame(x1, y1, x2, y2, c):
    for x in range(x1, x2 + 1):
        put(x, y1, c)
        put(x, y2, c)
    for y in range(y1, y2 + 1):
        put(x1, y, c)
        put(x2, y, c)


# Palette: 0 black, 1..63 a red ramp, 64..127 green, 128..191 blue, 192..254 grey, 255 white.
palette = bytearray(768)
for i in range(256):
    if i == 0:
        r = g = b = 0
    elif i < 64:
        r, g, b = i * 4, i, 0
    elif i < 128:
        r, g, b = 0, (i - 64) * 4, (i - 64)
    elif i < 192:
        r, g, b = (i - 128), (i - 128) * 2, (i - 128) * 4
    elif i < 255:
        r = g = b = (i - 192) * 4
    else:
        r = g = b = 255
    palette[i * 3:i * 3 + 3] = bytes((min(r, 255), min(g, 255), min(b, 255)))

cells = [(6 + 80 * (k % 4), 12 + 100 * (k // 4)) for k in range(8)]
for k, (x0, y0) in enumerate(cells):
    size = 30 + 5 * k
    x1, y1, x2, y2 = x0, y0, x0 + size + 1, y0 + size + 1
    frame(x1, y1, x2, y2, 255)
    cx, cy, rad = (x1 + x2) / 2, (y1 + y2) / 2, size / 2
    for y in range(y1 + 1, y2):
        for x in range(x1 + 1, x2):
            dx, dy = x - cx, y - cy
            d = math.hypot(dx, dy)
            if k % 2 == 0 and d <= rad - 1:            # shaded balls
                put(x, y, 1 + 64 * (k // 2 % 3) + int(62 * (1 - d / rad)))
            elif k % 2 == 1 and abs(dx) + abs(dy) <= rad - 1:  # diamonds with a hole
                if d > rad / 4:
                    put(x, y, 193 + int(60 * (abs(dx) / rad)))


def encode_row(row):
    out = bytearray()
    x = 0
    while x < len(row):
        c = row[x]
        n = 1
        while x + n < len(row) and n < 63 and row[x + n] == c:
            n += 1
        if n > 1 or c >= 0xC0:
            out.append(0xC0 + n)
        out.append(c)
        x += n
    return out


header = bytearray(128)
header[0:4] = bytes((0x0A, 5, 1, 8))
header[8:12] = (319).to_bytes(2, "little") + (199).to_bytes(2, "little")
header[12:16] = (320).to_bytes(2, "little") + (200).to_bytes(2, "little")
header[65] = 1
header[66:68] = (320).to_bytes(2, "little")
header[68:70] = (1).to_bytes(2, "little")
data = bytearray(header)
for y in range(H):
    data += encode_row(pixels[y * W:(y + 1) * W])
data.append(0x0C)
data += palette
with open(out, "wb") as f:
    f.write(data)
